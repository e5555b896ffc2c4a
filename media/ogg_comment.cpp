#include "media/ogg_comment.h"

#include <string>
#include <string_view>

namespace Tormel::Vorna::Core::Media {
namespace {

// Vorbis's comment header starts with packet type 3 and "vorbis" and ends
// with a framing bit; Opus's starts with "OpusTags" and has none.
std::string_view Magic(bool opus) {
  return opus ? std::string_view("OpusTags", 8) : std::string_view("\x03vorbis", 7);
}

}  // namespace

std::optional<XiphComment> ReadOggComment(TagLib::Ogg::File *file, bool opus) {
  const TagLib::ByteVector packet = file->packet(1);
  const std::string_view bytes(packet.data(), packet.size());
  const std::string_view magic = Magic(opus);
  if (bytes.substr(0, magic.size()) != magic) return std::nullopt;
  return XiphComment::Parse(bytes.substr(magic.size()));
}

bool WriteOggComment(TagLib::Ogg::File *file, bool opus, const XiphComment &comment) {
  std::string packet(Magic(opus));
  packet += comment.Render();
  if (!opus) packet += '\x01';
  file->setPacket(1, TagLib::ByteVector(packet.data(), static_cast<unsigned int>(packet.size())));
  // The base class's save writes the packets as set; the codec classes'
  // own would render TagLib's comment over ours.
  return file->TagLib::Ogg::File::save();
}

}  // namespace Tormel::Vorna::Core::Media
