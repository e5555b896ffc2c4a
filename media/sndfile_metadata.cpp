#include "media/sndfile_metadata.h"

#include <cstdint>
#include <memory>

namespace vorna_media {
namespace {

// Room for a coding history or cart tag text: libsndfile takes structures
// up to, not including, its 16 KiB variants.
constexpr size_t kHistoryRoom = 16000;
typedef SF_BROADCAST_INFO_VAR(kHistoryRoom) BroadcastInfo;
typedef SF_CART_INFO_VAR(kHistoryRoom) CartInfo;

template <typename T>
bool Get(SNDFILE *f, int command, T *value) {
  return sf_command(f, command, value, sizeof *value) == SF_TRUE;
}

template <typename T>
bool Set(SNDFILE *f, int command, T *value) {
  return sf_command(f, command, value, sizeof *value) == SF_TRUE;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 1, cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2, cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

std::vector<std::string> CopySndfileMetadata(SNDFILE *in, SNDFILE *out) {
  std::vector<std::string> refused;
  for (int s = SF_STR_FIRST; s <= SF_STR_LAST; ++s)
    if (const char *text = sf_get_string(in, s))
      if (IsValidUtf8(text)) sf_set_string(out, s, text);

  auto bext = std::make_unique<BroadcastInfo>();
  if (Get(in, SFC_GET_BROADCAST_INFO, bext.get()) && !Set(out, SFC_SET_BROADCAST_INFO, bext.get()))
    refused.push_back("bext chunk");
  auto cart = std::make_unique<CartInfo>();
  if (Get(in, SFC_GET_CART_INFO, cart.get()) && !Set(out, SFC_SET_CART_INFO, cart.get()))
    refused.push_back("cart chunk");

  uint32_t cue_count = 0;
  if (sf_command(in, SFC_GET_CUE_COUNT, &cue_count, sizeof cue_count) == SF_TRUE && cue_count > 0) {
    // SF_CUES holds 100 points; the variable form holds the file's count.
    const size_t bytes = sizeof(uint32_t) + cue_count * sizeof(SF_CUE_POINT);
    std::unique_ptr<char[]> cues(new char[bytes]());
    if (sf_command(in, SFC_GET_CUE, cues.get(), static_cast<int>(bytes)) != SF_TRUE ||
        sf_command(out, SFC_SET_CUE, cues.get(), static_cast<int>(bytes)) != SF_TRUE)
      refused.push_back(std::to_string(cue_count) + (cue_count == 1 ? " cue point" : " cue points"));
  }
  SF_INSTRUMENT instrument{};
  if (Get(in, SFC_GET_INSTRUMENT, &instrument) && !Set(out, SFC_SET_INSTRUMENT, &instrument))
    refused.push_back("instrument (sampler) chunk");
  return refused;
}

}  // namespace vorna_media
