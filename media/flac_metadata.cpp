/*
 * Parses the chain of blocks at the head of a FLAC stream and writes a replacement for it in a
 * single insert. The bounds check and the reader walk the chain alike, by the last-block flag and
 * 24-bit size in a block's header, but the check loads no bodies while the reader keeps them. The
 * start and end offsets that ReadFlacMetadata finds tell WriteFlacMetadata which bytes to replace,
 * so the head of the stream must not change between the two calls.
 */
#include "media/flac_metadata.h"

#include <taglib/tbytevector.h>
#include <taglib/tfilestream.h>

#include <cstdint>

namespace Tormel::Vorna::Core::Media {
namespace {

// The largest length that a block header's 24-bit size field can state.
constexpr size_t kMaxBlock = (size_t{1} << 24) - 1;
constexpr size_t kPaddingForEdits = 4096;

std::string Bytes(const TagLib::ByteVector &v) { return std::string(v.data(), v.size()); }

// The size of an ID3v2 tag at the start of `head`, or 0.
long Id3v2Size(const TagLib::ByteVector &head) {
  if (head.size() < 10 || !head.startsWith("ID3")) return 0;
  long size = 0;
  // The size bytes carry 7 bits each: 00 00 02 01 gives 2 * 128 + 1 = 257, so the tag takes 267
  // bytes with its 10-byte header, or 277 when flag 0x10 announces a footer.
  for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<uint8_t>(head[i]) & 0x7f);
  return 10 + size + ((static_cast<uint8_t>(head[5]) & 0x10) ? 10 : 0);
}

void PutHeader(std::string *out, int type, bool last, size_t size) {
  *out += static_cast<char>((last ? 0x80 : 0) | type);
  *out += static_cast<char>((size >> 16) & 0xff);
  *out += static_cast<char>((size >> 8) & 0xff);
  *out += static_cast<char>(size & 0xff);
}

// FlacMetadataOutOfBounds, the stream left anywhere.
std::string FlacBlocksOutOfBounds(TagLib::IOStream *s) {
  s->seek(0);
  const long start = Id3v2Size(s->readBlock(10));
  s->seek(start);
  if (s->readBlock(4) != TagLib::ByteVector("fLaC", 4)) return "";
  const long length = s->length();
  long at = start + 4;
  for (size_t n = 0;; ++n) {
    if (n == kMaxFlacBlocks)
      return "has over " + std::to_string(kMaxFlacBlocks) +
             " FLAC metadata blocks, more than vorna reads (a damaged file)";
    s->seek(at);
    const TagLib::ByteVector header = s->readBlock(4);
    if (header.size() != 4) return "";  // cut short: the decoder says so
    const long size = static_cast<long>(header.toUInt(1, 3, true));
    // A comment body is a little-endian vendor length, the vendor text and then the field count,
    // so one under 8 bytes cannot hold both numbers.
    if ((static_cast<uint8_t>(header[0]) & 0x7f) == kFlacVorbisComment && size >= 8) {
      const TagLib::ByteVector vendor = s->readBlock(4);
      const long vendor_size = vendor.size() == 4 ? static_cast<long>(vendor.toUInt(false)) : 0;
      // Keeps the count inside this block; a vendor length that runs further would have bytes of
      // something else read as the count.
      if (vendor_size <= size - 8) {
        s->seek(at + 8 + vendor_size);
        const TagLib::ByteVector count = s->readBlock(4);
        if (count.size() == 4 && count.toUInt(false) > kMaxFlacCommentFields)
          return "has a FLAC comment of over " + std::to_string(kMaxFlacCommentFields) +
                 " fields, more than vorna reads (a damaged file)";
      }
    }
    at += 4 + size;
    if (at > length) return "";
    if (static_cast<uint8_t>(header[0]) & 0x80) return "";
  }
}

}  // namespace

std::string FlacMetadataOutOfBounds(TagLib::IOStream *s) {
  const long was = s->tell();
  const std::string why = FlacBlocksOutOfBounds(s);
  // Reading up to the end can leave an end-of-file state on the stream, so it is cleared before
  // the caller's position is put back.
  s->clear();
  s->seek(was);
  return why;
}

std::string FlacMetadataOutOfBounds(const char *path) {
  TagLib::FileStream stream(path, true);
  return stream.isOpen() ? FlacMetadataOutOfBounds(&stream) : "";
}

std::optional<FlacMetadata> ReadFlacMetadata(TagLib::IOStream *s) {
  FlacMetadata m;
  s->seek(0);
  m.start = Id3v2Size(s->readBlock(10));
  s->seek(m.start);
  if (s->readBlock(4) != TagLib::ByteVector("fLaC", 4)) return std::nullopt;
  const long length = s->length();
  long at = m.start + 4;
  for (bool last = false; !last;) {
    if (m.blocks.size() == kMaxFlacBlocks) return std::nullopt;
    s->seek(at);
    const TagLib::ByteVector header = s->readBlock(4);
    if (header.size() != 4) return std::nullopt;
    last = (static_cast<uint8_t>(header[0]) & 0x80) != 0;
    const int type = static_cast<uint8_t>(header[0]) & 0x7f;
    const long size = static_cast<long>(header.toUInt(1, 3, true));
    if (at + 4 + size > length) return std::nullopt;
    FlacBlock block{type, Bytes(s->readBlock(static_cast<unsigned long>(size)))};
    if (static_cast<long>(block.data.size()) != size) return std::nullopt;
    // FLAC requires STREAMINFO as the first block, and WriteFlacMetadata relies on finding it in
    // `old`.
    if (m.blocks.empty() && type != kFlacStreamInfo) return std::nullopt;
    m.blocks.push_back(std::move(block));
    at += 4 + size;
  }
  m.end = at;
  return m;
}

bool WriteFlacMetadata(TagLib::IOStream *s, const FlacMetadata &old,
                       const std::vector<FlacBlock> &blocks, std::vector<size_t> *too_big,
                       const std::string &id3_head) {
  // Points into `old` and `blocks` rather than copying, as pictures can run to megabytes.
  std::vector<const FlacBlock *> kept;
  for (const FlacBlock &b : old.blocks)
    if (b.type == kFlacStreamInfo || b.type == kFlacSeekTable) kept.push_back(&b);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].data.size() > kMaxBlock) {
      too_big->push_back(i);
    } else {
      kept.push_back(&blocks[i]);
    }
  }
  // With a new ID3v2 head the replaced range starts at 0 and takes in the old tag; otherwise it
  // starts at "fLaC" and the old tag is left alone.
  const long from = id3_head.empty() ? old.start : 0;
  size_t size = id3_head.size() + 4;
  for (const FlacBlock *b : kept) size += 4 + b->data.size();
  const size_t room = static_cast<size_t>(old.end - from);
  // Fill the old room exactly when the blocks fit with a padding header to
  // spare, so the frames stay where they are; else make new room.
  size_t padding;
  // With 1000 bytes of room, a size of 1000 needs no padding and 900 leaves 96 after the padding
  // header. A size of 998 has no place for that 4-byte header, so the frames move.
  if (size == room) {
    padding = 0;
  } else if (size + 4 <= room && room - size - 4 <= kMaxBlock) {
    padding = room - size - 4;
  } else {
    padding = kPaddingForEdits;
  }
  std::string out = id3_head + "fLaC";
  for (size_t i = 0; i < kept.size(); ++i) {
    // Exactly one block may carry the last flag: the final kept one when it fills the room, else
    // the padding block written below.
    const bool last = i + 1 == kept.size() && size == room;
    PutHeader(&out, kept[i]->type, last, kept[i]->data.size());
    out += kept[i]->data;
  }
  if (size != room) {
    PutHeader(&out, kFlacPadding, true, padding);
    out.append(padding, '\0');
  }
  s->insert(TagLib::ByteVector(out.data(), static_cast<unsigned int>(out.size())),
            static_cast<unsigned long>(from), room);
  return !s->readOnly();
}

}  // namespace Tormel::Vorna::Core::Media
