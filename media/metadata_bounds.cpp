#include "media/metadata_bounds.h"

#include <taglib/tbytevector.h>
#include <taglib/tfilestream.h>

#include <algorithm>

#include "media/flac_metadata.h"

namespace Tormel::Vorna::Core::Media {
namespace {

// A comment packet spread over more pages than this is refused too:
// TagLib keeps an object per page while it reads one. 16384 pages hold
// 64 MiB even as the 4 KiB pages encoders write.
constexpr uint32_t kMaxCommentPages = 16384;
// TagLib keeps an object per chunk of a WAV or AIFF, and per atom of an
// MP4, which it reads nested by recursion.
constexpr uint32_t kMaxChunks = 65536;
constexpr uint32_t kMaxAtoms = 65536;
constexpr int kMaxAtomDepth = 32;

std::string Over(uint32_t n, const char *what) {
  return "has " + std::string(what) + " of over " + std::to_string(n) +
         ", more than vorna reads (a damaged file)";
}

uint32_t SyncSafe(const TagLib::ByteVector &v, unsigned at) {
  uint32_t n = 0;
  for (unsigned i = at; i < at + 4; ++i) n = n << 7 | (static_cast<uint8_t>(v[i]) & 0x7f);
  return n;
}

// The ID3v2 tag at `at` (its "ID3"), its frames counted from their headers.
std::string Id3v2(TagLib::IOStream *s, long at, long end) {
  s->seek(at);
  const TagLib::ByteVector head = s->readBlock(10);
  if (head.size() != 10 || !head.startsWith("ID3")) return "";
  const int major = static_cast<uint8_t>(head[3]);
  if (major < 2 || major > 4) return "";
  end = std::min(end, at + 10 + static_cast<long>(SyncSafe(head, 6)));
  long pos = at + 10;
  if (major >= 3 && (static_cast<uint8_t>(head[5]) & 0x40)) {
    s->seek(pos);
    const TagLib::ByteVector ext = s->readBlock(4);
    if (ext.size() != 4) return "";
    pos += major == 3 ? 4 + static_cast<long>(ext.toUInt(true)) : static_cast<long>(SyncSafe(ext, 0));
  }
  const long header = major == 2 ? 6 : 10;
  for (uint32_t frames = 0; pos + header <= end; ++frames) {
    if (frames == kMaxId3Frames) return Over(kMaxId3Frames, "an ID3v2 tag with a frame count");
    s->seek(pos);
    const TagLib::ByteVector h = s->readBlock(static_cast<unsigned long>(header));
    if (h.size() != static_cast<unsigned>(header) || h[0] == 0) return "";  // padding
    const long size = major == 2   ? static_cast<long>(h.toUInt(3, 3, true))
                      : major == 3 ? static_cast<long>(h.toUInt(4, 4, true))
                                   : static_cast<long>(SyncSafe(h, 4));
    pos += header + size;
  }
  return "";
}

// The chunks of a WAV ("RIFF", little-endian sizes) or AIFF ("FORM",
// big-endian), and the ID3v2 tag in an "id3 " or "ID3 " chunk.
std::string Chunks(TagLib::IOStream *s, bool big_endian, long length) {
  long pos = 12;
  for (uint32_t chunks = 0; pos + 8 <= length; ++chunks) {
    if (chunks == kMaxChunks) return Over(kMaxChunks, "a chunk count");
    s->seek(pos);
    const TagLib::ByteVector h = s->readBlock(8);
    if (h.size() != 8) return "";
    const long size = static_cast<long>(h.toUInt(4, 4, big_endian));
    const TagLib::ByteVector id = h.mid(0, 4);
    if (id == "id3 " || id == "ID3 ") {
      if (std::string why = Id3v2(s, pos + 8, std::min(length, pos + 8 + size)); !why.empty())
        return why;
    }
    pos += 8 + size + (size & 1);
  }
  return "";
}

// The atoms of an MP4 (M4A) in [at, end), and those inside the ones TagLib
// reads into (with `in_ilst`, each tag item's own children too), counted
// into *atoms.
std::string Atoms(TagLib::IOStream *s, long at, long end, int depth, bool in_ilst,
                  uint32_t *atoms) {
  if (depth > kMaxAtomDepth) return Over(kMaxAtomDepth, "MP4 atoms nested to a depth");
  while (at + 8 <= end) {
    if (++*atoms > kMaxAtoms) return Over(kMaxAtoms, "an MP4 atom count");
    s->seek(at);
    const TagLib::ByteVector h = s->readBlock(8);
    if (h.size() != 8) return "";
    long size = static_cast<long>(h.toUInt(0, 4, true)), header = 8;
    if (size == 1) {
      const TagLib::ByteVector large = s->readBlock(8);
      if (large.size() != 8) return "";
      const long long big = large.toLongLong(true);
      if (big < 16 || big > end - at) return "";
      size = static_cast<long>(big), header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return "";  // TagLib stops there too
    const TagLib::ByteVector type = h.mid(4, 4);
    long skip = -1;  // where the children start, for a container
    if (type == "moov" || type == "udta" || type == "mdia" || type == "ilst" ||
        type == "stbl" || type == "minf" || type == "moof" || type == "traf" ||
        type == "trak" || in_ilst) {
      skip = 0;
    } else if (type == "meta") {
      skip = 4;
    } else if (type == "stsd") {
      skip = 8;
    }
    if (skip >= 0)
      if (std::string why = Atoms(s, at + header + skip, at + size, depth + 1, type == "ilst", atoms);
          !why.empty())
        return why;
    at += size;
  }
  return "";
}

// The comment header of an Ogg Vorbis, Opus, FLAC or Speex stream: its
// second packet, followed page by page (of the first stream only) far
// enough to read its field count.
std::string OggComment(TagLib::IOStream *s, long length) {
  long pos = 0;
  uint32_t serial = 0, pages = 0;
  uint32_t packet = 0;   // packets of the stream completed so far
  long in_packet = 0;    // bytes of packet 1 before the current segment
  TagLib::ByteVector head, count;  // packet 1 to the vendor's length; its field count
  long count_at = -1;    // where the count is in packet 1, once known
  // What precedes the comment in packet 1, told by packet 0's start:
  // "\x03vorbis", "OpusTags", a FLAC block header, nothing for Speex.
  long magic = 7;
  // Appends to `buf` the bytes of packet 1's [from, to) that the segment
  // at `file_at`, holding its bytes from `in_packet` on for `lace`, has.
  auto take = [&](TagLib::ByteVector *buf, long from, long to, long file_at, long lace) {
    const long lo = std::max(from + static_cast<long>(buf->size()), in_packet);
    const long hi = std::min(to, in_packet + lace);
    if (hi <= lo) return;
    s->seek(file_at + (lo - in_packet));
    buf->append(s->readBlock(static_cast<unsigned long>(hi - lo)));
  };
  while (packet < 2 && pos + 27 <= length) {
    s->seek(pos);
    const TagLib::ByteVector h = s->readBlock(27);
    if (h.size() != 27 || !h.startsWith("OggS")) return "";
    const unsigned segments = static_cast<uint8_t>(h[26]);
    const TagLib::ByteVector lacing = s->readBlock(segments);
    if (lacing.size() != segments) return "";
    const uint32_t page_serial = h.toUInt(14, 4, false);
    if (pos == 0) {
      serial = page_serial;
      s->seek(27 + segments);
      const TagLib::ByteVector first = s->readBlock(8);
      if (first.startsWith("OpusHead")) magic = 8;
      else if (first.startsWith(TagLib::ByteVector("\x7f" "FLAC", 5))) magic = 4;
      else if (first.startsWith("Speex   ")) magic = 0;
    }
    long body = 0;
    for (unsigned i = 0; i < segments; ++i) body += static_cast<uint8_t>(lacing[i]);
    long at = pos + 27 + segments;  // the current segment in the file
    pos = at + body;
    if (page_serial != serial) continue;
    if (packet == 1 && ++pages > kMaxCommentPages)
      return Over(kMaxCommentPages, "a comment header with a page count");
    for (unsigned i = 0; i < segments && packet < 2; ++i) {
      const long lace = static_cast<uint8_t>(lacing[i]);
      if (packet == 1) {
        take(&head, 0, magic + 4, at, lace);
        if (count_at < 0 && head.size() == static_cast<unsigned>(magic + 4)) {
          // The vendor's length and text, then the count.
          count_at = magic + 4 + static_cast<long>(head.toUInt(static_cast<unsigned>(magic), 4, false));
        }
        if (count_at >= 0) take(&count, count_at, count_at + 4, at, lace);
        if (count.size() == 4) {
          if (count.toUInt(false) > kMaxCommentFields)
            return Over(kMaxCommentFields, "a comment with a field count");
          return "";
        }
        in_packet += lace;
      }
      if (lace < 255) ++packet;
      at += lace;
    }
  }
  return "";
}

}  // namespace

std::string MetadataOutOfBounds(TagLib::IOStream *s) {
  // Left where it stood: TagLib's RIFF readers start there.
  const long was = s->tell();
  const long length = s->length();
  s->seek(0);
  const TagLib::ByteVector head = s->readBlock(12);
  std::string why;
  if (head.startsWith("ID3")) {
    why = Id3v2(s, 0, length);
  } else if (head.startsWith("OggS")) {
    why = OggComment(s, length);
  } else if (head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") {
    why = Chunks(s, false, length);
  } else if (head.size() == 12 && head.startsWith("FORM") &&
             (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC")) {
    why = Chunks(s, true, length);
  }
  const TagLib::ByteVector box = head.mid(4, 4);
  if (head.size() == 12 && (box == "ftyp" || box == "moov" || box == "mdat" || box == "free" ||
                            box == "skip" || box == "wide")) {
    uint32_t atoms = 0;
    why = Atoms(s, 0, length, 0, false, &atoms);
  }
  if (why.empty()) why = FlacMetadataOutOfBounds(s);
  s->clear();
  s->seek(was);
  return why;
}

std::string MetadataOutOfBounds(const char *path) {
  TagLib::FileStream stream(path, true);
  return stream.isOpen() ? MetadataOutOfBounds(&stream) : "";
}

}  // namespace Tormel::Vorna::Core::Media
