/*
 * Copies the metadata that libsndfile exposes from one open file to another: strings first, then
 * the broadcast, cart, cue and instrument data. Each of these four is fetched from `in` and set on
 * `out`, and a set that fails adds its name to the returned list. What `in` does not have is
 * passed over without a name.
 */
#include "media/sndfile_metadata.h"

#include <utf8proc.h>

#include <memory>

namespace Tormel::Vorna::Core::Media {
namespace {

// Room for a coding history or cart tag text: libsndfile takes structures
// up to, not including, its 16 KiB variants.
constexpr size_t kHistoryRoom = 16000;
typedef SF_BROADCAST_INFO_VAR(kHistoryRoom) BroadcastInfo;
typedef SF_CART_INFO_VAR(kHistoryRoom) CartInfo;

// `sizeof *value` tells libsndfile how much room there is, so T must be the full structure, not a
// header or a pointer to one.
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
  auto *p = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
  // Each step moves on by the bytes of one code point, 2 for "é". Empty text never enters the loop
  // and counts as valid.
  for (auto n = static_cast<utf8proc_ssize_t>(text.size()); n > 0;) {
    utf8proc_int32_t c;
    const utf8proc_ssize_t k = utf8proc_iterate(p, n, &c);
    if (k <= 0) return false;  // overlong, surrogate, cut short, past U+10FFFF
    p += k, n -= k;
  }
  return true;
}

std::vector<std::string> CopySndfileMetadata(SNDFILE *in, SNDFILE *out) {
  std::vector<std::string> refused;
  // sf_get_string gives null for a string that `in` does not have.
  for (int s = SF_STR_FIRST; s <= SF_STR_LAST; ++s)
    if (const char *text = sf_get_string(in, s))
      if (IsValidUtf8(text)) sf_set_string(out, s, text);

  // On the heap because of its 16,000-byte history, and zeroed by make_unique.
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
    // Laid out as the count followed by the points, so 3 cues need 4 bytes plus three
    // SF_CUE_POINTs. The same buffer serves the get and the set.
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

}  // namespace Tormel::Vorna::Core::Media
