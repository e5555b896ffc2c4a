/*
 * Parse splits a comment block into a vendor string and ordered fields, and Render writes them
 * back in the same layout, each text preceded by its length as four little-endian bytes. The read
 * helpers share a cursor that never passes the block's end. Remove matches keys through SameKey,
 * which folds ASCII letters alone.
 */
#include "media/xiph_comment.h"

#include <algorithm>
#include <cstdint>

namespace Tormel::Vorna::Core::Media {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ReadU32(std::string_view body, size_t *at, uint32_t *out) {
  if (body.size() - *at < 4) return false;
  *out = 0;
  // The cast to uint8_t stops a byte above 0x7f from being sign-extended over the higher ones.
  for (int i = 3; i >= 0; --i) *out = *out << 8 | static_cast<uint8_t>(body[*at + i]);
  *at += 4;
  return true;
}

bool ReadText(std::string_view body, size_t *at, std::string_view *out) {
  uint32_t n;
  if (!ReadU32(body, at, &n) || body.size() - *at < n) return false;
  *out = body.substr(*at, n);
  *at += n;
  return true;
}

void PutU32(std::string *out, size_t v) {
  for (int i = 0; i < 4; ++i) *out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::optional<XiphComment> XiphComment::Parse(std::string_view body) {
  XiphComment c;
  size_t at = 0;
  std::string_view vendor;
  uint32_t count;
  if (!ReadText(body, &at, &vendor) || !ReadU32(body, &at, &count)) return std::nullopt;
  c.vendor = vendor;
  // The count comes from the block, so no space is reserved by it: each turn uses up at least four
  // bytes or fails, and too high a count ends in nullopt.
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view field;
    if (!ReadText(body, &at, &field)) return std::nullopt;
    // The first '=' splits, so A=b=c has key A and value b=c.
    const size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      c.fields.emplace_back(std::string(), std::string(field));
    } else {
      c.fields.emplace_back(std::string(field.substr(0, eq)), std::string(field.substr(eq + 1)));
    }
  }
  return c;
}

std::string XiphComment::Render() const {
  std::string out;
  PutU32(&out, vendor.size());
  out += vendor;
  PutU32(&out, fields.size());
  // Key TITLE with value Hi gets the length 5 + 1 + 2 = 8.
  for (const auto &[key, value] : fields) {
    // A field that had no '=' (its key empty) goes back as it came.
    PutU32(&out, key.empty() ? value.size() : key.size() + 1 + value.size());
    if (!key.empty()) out += key + '=';
    out += value;
  }
  return out;
}

size_t XiphComment::Remove(std::string_view key) {
  const size_t before = fields.size();
  std::erase_if(fields, [&](const auto &f) { return SameKey(f.first, key); });
  return before - fields.size();
}

}  // namespace Tormel::Vorna::Core::Media
