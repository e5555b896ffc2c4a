#include "media/ogg_comment.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Tormel::Vorna::Core::Media {
namespace {

// What comes before the comment in the packet, for the codecs whose
// prefix is fixed.
std::string_view Magic(TagFormat format) {
  if (format == TagFormat::kOpus) return std::string_view("OpusTags", 8);
  if (format == TagFormat::kOggVorbis) return std::string_view("\x03vorbis", 7);
  return {};
}

constexpr uint8_t kFlacCommentType = 4;
constexpr uint8_t kFlacLastBlock = 0x80;
constexpr size_t kFlacBlockMax = 0xFFFFFF;

}  // namespace

std::optional<XiphComment> ReadOggComment(TagLib::Ogg::File *file, TagFormat format) {
  const TagLib::ByteVector packet = file->packet(1);
  const std::string_view bytes(packet.data(), packet.size());
  if (format == TagFormat::kOggFlac) {
    // The block's stated length must be what the packet holds: one block
    // to a packet, as the mapping has it.
    if (bytes.size() < 4 || (static_cast<uint8_t>(bytes[0]) & 0x7f) != kFlacCommentType)
      return std::nullopt;
    const size_t length = size_t{static_cast<uint8_t>(bytes[1])} << 16 |
                          size_t{static_cast<uint8_t>(bytes[2])} << 8 | static_cast<uint8_t>(bytes[3]);
    if (length != bytes.size() - 4) return std::nullopt;
    return XiphComment::Parse(bytes.substr(4));
  }
  const std::string_view magic = Magic(format);
  if (bytes.substr(0, magic.size()) != magic) return std::nullopt;
  return XiphComment::Parse(bytes.substr(magic.size()));
}

bool WriteOggComment(TagLib::Ogg::File *file, TagFormat format, const XiphComment &comment) {
  const std::string body = comment.Render();
  std::string packet;
  if (format == TagFormat::kOggFlac) {
    if (body.size() > kFlacBlockMax) return false;
    // The last-block flag stays as it was: whether header packets follow
    // is not the comment's to change.
    const TagLib::ByteVector old = file->packet(1);
    const uint8_t last = old.isEmpty() ? 0 : static_cast<uint8_t>(old[0]) & kFlacLastBlock;
    packet += static_cast<char>(last | kFlacCommentType);
    packet += static_cast<char>(body.size() >> 16 & 0xff);
    packet += static_cast<char>(body.size() >> 8 & 0xff);
    packet += static_cast<char>(body.size() & 0xff);
  } else {
    packet += Magic(format);
  }
  packet += body;
  if (format == TagFormat::kOggVorbis) packet += '\x01';
  file->setPacket(1, TagLib::ByteVector(packet.data(), static_cast<unsigned int>(packet.size())));
  // The base class's save writes the packets as set; the codec classes'
  // own would render TagLib's comment over ours.
  return file->TagLib::Ogg::File::save();
}

}  // namespace Tormel::Vorna::Core::Media
