// The one normal form the library stores and compares text in.
//
// Tags and file names come in whatever form their writer used: "Café" as
// é (NFC) or as e and a combining acute (NFD, as macOS file names do), "ｶｾﾞ"
// in half-width katakana. The library stores NFC, and its search key also
// widens half-width katakana (ｶｾﾞ becomes ガ's full-width form, composed),
// so that LCMapUpper, which leaves half-width kana as they are, then folds
// ｶｾﾞ, カゼ and かぜ to the same かぜ.
#ifndef VORNA_LIBRARY_TEXT_FORM_H_
#define VORNA_LIBRARY_TEXT_FORM_H_

#include <string>
#include <string_view>

namespace Tormel::Vorna::Core::Library {

// `text` in NFC (utf8proc). Text that is not valid UTF-8 comes back as it is.
std::string Nfc(std::string_view text);

// Nfc, with half-width katakana and their sound marks made full-width and
// composed: the text LCMapUpper folds into a search key.
std::string SearchForm(std::string_view text);

}  // namespace Tormel::Vorna::Core::Library

#endif  // VORNA_LIBRARY_TEXT_FORM_H_
