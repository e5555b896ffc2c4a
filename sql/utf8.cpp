#include "sql/utf8.h"

namespace Tormel::Vorna::Core {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// How many continuation bytes follow `lead`, and the range the first of
// them must fall in (which rules out overlong forms, surrogates and code
// points past U+10FFFF); 0 continuations for a byte that cannot lead.
struct Lead {
  int continuations;
  unsigned char first_low, first_high;
};

Lead LeadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

int32_t Utf8ToUtf16(const char *in, int32_t bytes, char16_t *out) {
  const auto *s = reinterpret_cast<const unsigned char *>(in);
  int32_t i = 0, o = 0;
  while (i < bytes) {
    unsigned char b = s[i++];
    if (b < 0x80) {
      out[o++] = b;
      continue;
    }
    Lead lead = LeadOf(b);
    if (lead.continuations == 0) {
      out[o++] = kReplacement;
      continue;
    }
    char32_t c = b & (0x3F >> lead.continuations);
    int k = 0;
    for (; k < lead.continuations && i < bytes; ++k) {
      unsigned char low = k == 0 ? lead.first_low : 0x80, high = k == 0 ? lead.first_high : 0xBF;
      if (s[i] < low || s[i] > high) break;
      c = (c << 6) | (s[i++] & 0x3F);
    }
    if (k < lead.continuations) {
      // The byte that broke the sequence, if any, starts the next one.
      out[o++] = kReplacement;
    } else if (c >= 0x10000) {
      out[o++] = static_cast<char16_t>(0xD7C0 + (c >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(c);
    }
  }
  return o;
}

int32_t Utf16ToUtf8(const char16_t *in, int32_t units, char *out) {
  int32_t o = 0;
  auto put = [&](unsigned v) { out[o++] = static_cast<char>(v); };
  for (int32_t i = 0; i < units; ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = kReplacement;
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6)), put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18)), put(0x80 | ((c >> 12) & 0x3F)), put(0x80 | ((c >> 6) & 0x3F)),
          put(0x80 | (c & 0x3F));
    }
  }
  return o;
}

}  // namespace Tormel::Vorna::Core
