/*
 * Normalises UTF-8 text with utf8proc. Nfc and SearchForm both go through Map, and differ only in
 * the per-character hook: SearchForm's runs before composition, so a widened letter and the sound
 * mark after it can join into one character.
 */
#include "library/text_form.h"

#include <cstdlib>

#include <utf8proc.h>

namespace Tormel::Vorna::Core::Library {

namespace {

// U+FF61..U+FF9F each decompose, as compatibility, to one full-width
// character (the sound marks to the combining U+3099 and U+309A).
utf8proc_int32_t WidenHalfwidthKana(utf8proc_int32_t c, void *) {
  if (c < 0xFF61 || c > 0xFF9F) return c;
  utf8proc_int32_t wide[4];
  int last_boundclass = 0;
  const auto compat = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
  const utf8proc_ssize_t n = utf8proc_decompose_char(c, wide, 4, compat, &last_boundclass);
  // The hook can return just one code point, so an error or a longer result leaves c alone. U+FF76
  // gives U+30AB.
  return n == 1 ? wide[0] : c;
}

std::string Map(std::string_view text, utf8proc_custom_func custom) {
  utf8proc_uint8_t *out = nullptr;
  const utf8proc_ssize_t n = utf8proc_map_custom(
      reinterpret_cast<const utf8proc_uint8_t *>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()),
      &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE), custom, nullptr);
  if (n < 0) return std::string(text);
  std::string result(reinterpret_cast<const char *>(out), static_cast<size_t>(n));
  // utf8proc allocates with malloc, hence free, once the bytes are copied.
  std::free(out);
  return result;
}

}  // namespace

std::string Nfc(std::string_view text) { return Map(text, nullptr); }

std::string SearchForm(std::string_view text) { return Map(text, WidenHalfwidthKana); }

}  // namespace Tormel::Vorna::Core::Library
