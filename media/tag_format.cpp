/*
 * Two routes lead to a TagFormat: TagFormatOf translates libsndfile's format code, and
 * TagFormatOfContent compares a file's leading bytes with known signatures. OpenTagFile then turns
 * the format into the matching TagLib file object, or null. AsfOutOfBounds walks the objects of an
 * ASF header and reports sizes or counts that cannot fit, an empty string meaning that no fault
 * was found. These probes read with pread and leave the descriptor's offset alone, whereas Rewound
 * moves it.
 */
#include "media/tag_format.h"

#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "media/metadata_bounds.h"

namespace Tormel::Vorna::Core::Media {

// Container and codec bits are masked apart, since only Ogg needs the codec to decide. Ogg with
// another codec, FLAC for instance, gives kNone here and is told by TagFormatOfContent.
TagFormat TagFormatOf(int sf_format) {
  const int sub = sf_format & SF_FORMAT_SUBMASK;
  switch (sf_format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
      return TagFormat::kFlac;
    case SF_FORMAT_OGG:
      if (sub == SF_FORMAT_VORBIS) return TagFormat::kOggVorbis;
      if (sub == SF_FORMAT_OPUS) return TagFormat::kOpus;
      return TagFormat::kNone;
    case SF_FORMAT_MPEG:
      return TagFormat::kMp3;
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return TagFormat::kWav;
    case SF_FORMAT_AIFF:
      return TagFormat::kAiff;
    default:
      return TagFormat::kNone;
  }
}

namespace {

// The ASF Header Object's GUID, which every ASF file starts with.
constexpr unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// A short read counts as failure, so a true result means all n bytes were read; a range that
// crosses the file's end gives false.
bool ReadAt(int fd, off_t at, unsigned char *to, size_t n) {
  return pread(fd, to, n, at) == static_cast<ssize_t>(n);
}

// Goes from the last byte down, so the first ends up lowest: bytes 0x34 0x12 give 0x1234. With n
// above 8 the top bytes would be shifted out.
uint64_t Le(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// ASF objects whose records TagLib reads one by one: the GUID's first four
// bytes (little-endian as stored), where the 16-bit count is, and the
// fewest bytes a record takes.
struct AsfRecords {
  uint32_t guid_head;
  int count_at;
  uint64_t min_record;
};
constexpr AsfRecords kAsfRecords[] = {
    {0xD2D0A440, 24, 6},   // Extended Content Description: name, type, value lengths
    {0xC5F8CBEA, 24, 12},  // Metadata: language, stream, name and data lengths, type
    {0x44231C94, 24, 12},  // Metadata Library, the same
};
constexpr uint32_t kAsfHeaderExtension = 0x5FBF03B5;

// Checks the objects in [from, to) of the file, the header extension's
// nested ones too (one level: the standard nests no deeper).
std::string AsfObjectsOutOfBounds(int fd, uint64_t from, uint64_t to, uint64_t count, bool nested) {
  uint64_t at = from;
  for (uint64_t i = 0; i < count && at + 24 <= to; ++i) {
    unsigned char head[24 + 22];
    if (!ReadAt(fd, static_cast<off_t>(at), head, 24)) return "";
    const uint64_t size = Le(head + 16, 8);
    // The size includes the object's own 24 bytes. Refusing less keeps the walk moving forward (a
    // size of 0 would stay on the same object), and comparing with to - at avoids an addition that
    // a huge size could wrap.
    if (size < 24 || size > to - at) return "has an ASF header object larger than its header";
    const uint32_t guid = static_cast<uint32_t>(Le(head, 4));
    for (const AsfRecords &r : kAsfRecords) {
      if (guid != r.guid_head) continue;
      unsigned char n[2];
      if (size < 26 || !ReadAt(fd, static_cast<off_t>(at) + r.count_at, n, 2))
        return "has an ASF tag object too small for its record count";
      // The first 26 bytes are the object's header and the count. With 6-byte records an object of
      // 50 bytes has room for 24 / 6 = 4, so a count of 5 (30 bytes) is refused.
      if (Le(n, 2) * r.min_record > size - 26)
        return "has an ASF tag object stating more records than it holds";
    }
    // Nested objects begin 46 bytes in. No count is read for them, so UINT64_MAX leaves the byte
    // range to end the walk, and passing true for nested stops the recursion after one level.
    if (guid == kAsfHeaderExtension && !nested && size >= 46) {
      if (std::string why = AsfObjectsOutOfBounds(fd, at + 46, at + size, UINT64_MAX, true);
          !why.empty())
        return why;
    }
    at += size;
  }
  return "";
}

}  // namespace

std::string AsfOutOfBounds(int fd) {
  unsigned char head[30];
  if (!ReadAt(fd, 0, head, sizeof head) || std::memcmp(head, kAsfHeader, 16) != 0) return "";
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  const uint64_t size = Le(head + 16, 8);
  const uint64_t objects = Le(head + 24, 4);
  if (size < 30 || size > static_cast<uint64_t>(st.st_size))
    return "has an ASF header that runs past the file's end";
  // Each object takes at least 24 bytes after the header's first 30: a header of 102 bytes holds
  // at most 72 / 24 = 3. The size check above keeps the subtraction from wrapping.
  if (objects > (size - 30) / 24) return "has an ASF header stating more objects than it holds";
  return AsfObjectsOutOfBounds(fd, 30, size, objects, false);
}

TagFormat TagFormatOfContent(int fd) {
  unsigned char head[16];
  if (!ReadAt(fd, 0, head, sizeof head)) return TagFormat::kNone;
  if (std::memcmp(head + 4, "ftyp", 4) == 0) return TagFormat::kMp4;
  if (std::memcmp(head, kAsfHeader, 16) == 0) return TagFormat::kAsf;
  if (std::memcmp(head, "wvpk", 4) == 0) return TagFormat::kWavPack;
  // An Ogg page: 27 bytes of header, then as many lacing values as byte
  // 26 says, then the first packet. Vorbis and Opus are libsndfile's to tell.
  if (std::memcmp(head, "OggS", 4) == 0) {
    unsigned char lacing;
    unsigned char packet[8];
    if (!ReadAt(fd, 26, &lacing, 1) || !ReadAt(fd, 27 + off_t{lacing}, packet, sizeof packet))
      return TagFormat::kNone;
    // The literal is split because F is a hex digit: written as one string, the escape would take
    // it in.
    if (std::memcmp(packet, "\x7f" "FLAC", 5) == 0) return TagFormat::kOggFlac;
    if (std::memcmp(packet, "Speex   ", 8) == 0) return TagFormat::kSpeex;
    return TagFormat::kNone;
  }
  off_t at = 0;
  // ID3v2: "ID3", version, flags, a 28-bit size that leaves out the
  // 10-byte header (and the footer, when flag 0x10 says there is one).
  if (std::memcmp(head, "ID3", 3) == 0 && ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0) {
    // Each size byte carries 7 bits: 00 00 02 01 is 2 * 128 + 1 = 257, so the stream starts at
    // 267, or at 277 with a footer.
    at = 10 + ((off_t{head[6]} << 21) | (off_t{head[7]} << 14) | (off_t{head[8]} << 7) | head[9]) +
         ((head[5] & 0x10) ? 10 : 0);
    // Replaces just the four bytes that the signatures below look at; an MP3 behind the tag
    // matches none of them and gives kNone.
    if (!ReadAt(fd, at, head, 4)) return TagFormat::kNone;
  }
  if (std::memcmp(head, "MAC ", 4) == 0) return TagFormat::kApe;
  if (std::memcmp(head, "MPCK", 4) == 0 || std::memcmp(head, "MP+", 3) == 0)
    return TagFormat::kMpc;
  return TagFormat::kNone;
}

const char *TagFormatName(TagFormat format) {
  switch (format) {
    case TagFormat::kFlac: return "FLAC";
    case TagFormat::kOggVorbis: return "Ogg Vorbis";
    case TagFormat::kOpus: return "Opus";
    case TagFormat::kOggFlac: return "Ogg FLAC";
    case TagFormat::kSpeex: return "Speex";
    case TagFormat::kMp3: return "MP3";
    case TagFormat::kWav: return "WAV";
    case TagFormat::kAiff: return "AIFF";
    case TagFormat::kMp4: return "MP4";
    case TagFormat::kAsf: return "WMA";
    case TagFormat::kWavPack: return "WavPack";
    case TagFormat::kApe: return "Monkey's Audio";
    case TagFormat::kMpc: return "Musepack";
    case TagFormat::kNone: break;
  }
  return "this format";
}

bool IsXiph(TagFormat f) { return f == TagFormat::kFlac || IsOgg(f); }

bool IsOgg(TagFormat f) {
  return f == TagFormat::kOggVorbis || f == TagFormat::kOpus || f == TagFormat::kOggFlac ||
         f == TagFormat::kSpeex;
}

bool IsId3(TagFormat f) {
  return f == TagFormat::kMp3 || f == TagFormat::kWav || f == TagFormat::kAiff;
}

bool IsApe(TagFormat f) {
  return f == TagFormat::kWavPack || f == TagFormat::kApe || f == TagFormat::kMpc;
}

std::unique_ptr<TagLib::File> OpenTagFile(TagFormat format, TagLib::IOStream *stream,
                                          bool read_properties) {
  std::unique_ptr<TagLib::File> f;
  // Metadata past the bounds would cost TagLib gigabytes to read.
  if (!MetadataOutOfBounds(stream).empty()) return f;
  TagLib::ID3v2::FrameFactory *frames = TagLib::ID3v2::FrameFactory::instance();
  switch (format) {
    case TagFormat::kFlac:
      f = std::make_unique<TagLib::FLAC::File>(stream, frames, read_properties);
      break;
    case TagFormat::kOggVorbis:
      f = std::make_unique<TagLib::Ogg::Vorbis::File>(stream, read_properties);
      break;
    case TagFormat::kOpus:
      f = std::make_unique<TagLib::Ogg::Opus::File>(stream, read_properties);
      break;
    case TagFormat::kOggFlac:
      f = std::make_unique<TagLib::Ogg::FLAC::File>(stream, read_properties);
      break;
    case TagFormat::kSpeex:
      f = std::make_unique<TagLib::Ogg::Speex::File>(stream, read_properties);
      break;
    case TagFormat::kMp3:
      f = std::make_unique<TagLib::MPEG::File>(stream, frames, read_properties);
      break;
    case TagFormat::kWav:
      f = std::make_unique<TagLib::RIFF::WAV::File>(stream, read_properties);
      break;
    case TagFormat::kAiff:
      f = std::make_unique<TagLib::RIFF::AIFF::File>(stream, read_properties);
      break;
    case TagFormat::kMp4:
      f = std::make_unique<TagLib::MP4::File>(stream, read_properties);
      break;
    case TagFormat::kAsf:
      f = std::make_unique<TagLib::ASF::File>(stream, read_properties);
      break;
    case TagFormat::kWavPack:
      f = std::make_unique<TagLib::WavPack::File>(stream, read_properties);
      break;
    case TagFormat::kApe:
      f = std::make_unique<TagLib::APE::File>(stream, read_properties);
      break;
    case TagFormat::kMpc:
      f = std::make_unique<TagLib::MPC::File>(stream, read_properties);
      break;
    case TagFormat::kNone:
      break;
  }
  // TagLib reports a stream it cannot parse through isValid(), after construction; dropping such a
  // file leaves callers a single null check.
  if (f && !f->isValid()) f.reset();
  return f;
}

int Rewound(int fd) {
  const int copy = dup(fd);
  // Descriptors made by dup share one file offset, so this rewinds the caller's fd too. One that
  // cannot seek, such as a pipe, fails here, and the copy is closed so that it does not leak.
  if (copy >= 0 && lseek(copy, 0, SEEK_SET) != 0) {
    close(copy);
    return -1;
  }
  return copy;
}

}  // namespace Tormel::Vorna::Core::Media
