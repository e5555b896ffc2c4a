// A Vorbis comment block (the tags of FLAC, Ogg Vorbis and Opus) exactly as
// it is stored: the vendor string and every KEY=value field in file order,
// keys in the case the file spells them. TagLib's own XiphComment folds
// keys to upper case and sorts them; copying through this one gives back
// a file's fields byte for byte.
//
//   std::optional<XiphComment> c = XiphComment::Parse(body);
//   c->Remove("REPLAYGAIN_TRACK_GAIN");      // any case: replaygain_track_gain too
//   c->Add("REPLAYGAIN_TRACK_GAIN", "-3.37 dB");
//   std::string bytes = c->Render();
#ifndef VORNA_MEDIA_XIPH_COMMENT_H_
#define VORNA_MEDIA_XIPH_COMMENT_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tormel::Vorna::Core::Media {

// The key under which Ogg files keep pictures, base64 of a FLAC PICTURE block.
inline constexpr char kPictureKey[] = "METADATA_BLOCK_PICTURE";

// Field names compare without regard to ASCII case, as the format says.
bool SameKey(std::string_view a, std::string_view b);

struct XiphComment {
  std::string vendor;
  std::vector<std::pair<std::string, std::string>> fields;  // key, value (UTF-8)

  // The comment in `body` (little-endian lengths, no framing bit); nothing
  // when the lengths run past its end. A field without '=' keeps an empty key.
  static std::optional<XiphComment> Parse(std::string_view body);

  std::string Render() const;

  // Removes every field named `key` (any case); returns how many went.
  size_t Remove(std::string_view key);

  void Add(std::string key, std::string value) {
    fields.emplace_back(std::move(key), std::move(value));
  }
};

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_XIPH_COMMENT_H_
