// Base64 (RFC 4648, with padding), for the pictures Ogg files carry as
// METADATA_BLOCK_PICTURE comments.
#ifndef VORNA_MEDIA_BASE64_H_
#define VORNA_MEDIA_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace Tormel::Vorna::Core::Media {

std::string Base64Encode(std::string_view bytes);

// The bytes `text` encodes; nothing when it is not base64 (whitespace is
// skipped, as some writers wrap lines).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_BASE64_H_
