// RomajiGenerator: a migemo generator backed by a migemo dictionary
// (libmigemo). It turns a query typed in romaji, kana or ASCII into an RE2
// expression that also finds the query's hiragana, katakana, kanji and
// full-width spellings:
//
//   kaze  ->  (?:風|果然|カゼ|苛税|寡勢|課税|かぜ|ｋａｚｅ|kaze)
//
// It is how the extension and the CLI give migemo(query, text) a real
// generator; the core library has none of its own (the host brings it).
//
//   auto romaji = RomajiGenerator::Open(RomajiGenerator::kDefaultDictionary);
//   if (romaji) VornaHelper::RegisterSQLiteUserFunctions(db, romaji->AsMigemoGenerator());
//
// The expressions are RE2 syntax: groups are non-capturing, and every ASCII
// punctuation character of the query comes out escaped, so a query such as
// "(x" or "+" yields a pattern that compiles and means the characters typed.
//
// Threads: one dictionary serves one thread at a time; the library calls
// generators one at a time, whichever thread asks. Open maps the
// dictionary's compiled form when it lies beside the text
// (romaji/compiled_dictionary.h: well under a millisecond) and otherwise
// reads the text (about 5 MB, a tenth of a second); both give the same
// expressions.
#ifndef VORNA_ROMAJI_ROMAJI_GENERATOR_H_
#define VORNA_ROMAJI_ROMAJI_GENERATOR_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/vorna_helper.h"

struct _migemo;

namespace Tormel::Vorna::Core::Romaji {

class MappedDictionary;

class RomajiGenerator {
 public:
  // Debian's UTF-8 dictionary. Its directory also holds the romaji, kana
  // and width tables the dictionary is read with.
  static constexpr const char *kDefaultDictionary = "/usr/share/cmigemo/utf-8/migemo-dict";

  // Opens the dictionary at `path` and the tables beside it; nullptr when
  // it is missing or is not a readable regular file (a compiled form that
  // is not valid or not this text's is passed over for the text). Raises
  // std::bad_alloc when memory is exhausted, ours or libmigemo's (once the
  // files are there to read, libmigemo fails only for want of memory): a
  // generator is returned only when it opened completely, so a later Open
  // may succeed.
  static std::unique_ptr<RomajiGenerator> Open(const std::string &path);

  ~RomajiGenerator();
  RomajiGenerator(const RomajiGenerator &) = delete;
  RomajiGenerator &operator=(const RomajiGenerator &) = delete;

  // Queries longer than this many bytes get no expression: libmigemo's
  // stack use grows with the query.
  static constexpr size_t kMaxQueryBytes = 1024;

  // The expression for `query` (its bytes up to the first 0), or nothing
  // when the query is longer than kMaxQueryBytes, is not well-formed UTF-8,
  // or the compiled dictionary proved damaged on the way or was cut short
  // in place since it was opened. Raises
  // std::bad_alloc when memory ran out making it. The empty query gives the empty expression.
  std::optional<std::string> Expression(std::string_view query);

  // The generator's answer for a query's bytes: the expression handed over
  // on the global heap (Marshal::AllocHGlobal) for the caller to release;
  // zero when there is none.
  Core::Runtime::IntPtr Generate(Core::Runtime::IntPtr utf8_src, int32_t length);

  // Generate as the host delegate. The delegate refers to this object,
  // which must outlive every use of it.
  Core::VornaHelper::MigemoGenerator AsMigemoGenerator();

 private:
  explicit RomajiGenerator(_migemo *dictionary);
  // libmigemo's dictionary look-up over the compiled form.
  static void LookUp(void *data, const unsigned char *key,
                     int (*add)(void *sink, const unsigned char *word), void *sink);

  _migemo *dictionary_;
  std::unique_ptr<MappedDictionary> compiled_;
  bool damaged_ = false;
};

}  // namespace Tormel::Vorna::Core::Romaji

#endif  // VORNA_ROMAJI_ROMAJI_GENERATOR_H_
