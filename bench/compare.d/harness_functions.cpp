#include "harness_functions.h"

#include <unicode/parseerr.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

namespace vorna_compare {

namespace {

// Upper case, full-width katakana to hiragana (the filter keeps half-width
// kana and the prolonged sound mark out of the kana transform, as
// LCMapUpper leaves them), then everything narrowed.
std::unique_ptr<icu::Transliterator> MakeFold() {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createFromRules(
      "fold",
      icu::UnicodeString(u":: Any-Upper; :: [\\u30A1-\\u30F6\\u30FD\\u30FE] Katakana-Hiragana;"
                         u" :: Fullwidth-Halfwidth;"),
      UTRANS_FORWARD, parse, status));
  if (U_FAILURE(status)) t.reset();
  return t;
}

void One(sqlite3_context *ctx, int, sqlite3_value **) { sqlite3_result_int(ctx, 1); }

void IcuFold(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const void *p = sqlite3_value_text16(argv[0]);
  if (p == nullptr) return;
  auto *fold = static_cast<icu::Transliterator *>(sqlite3_user_data(ctx));
  icu::UnicodeString s(static_cast<const UChar *>(p), sqlite3_value_bytes16(argv[0]) / 2);
  fold->transliterate(s);
  sqlite3_result_text16(ctx, s.getBuffer(), s.length() * 2, SQLITE_TRANSIENT);
}

void Utf16Copy(sqlite3_context *ctx, int, sqlite3_value **argv) {
  sqlite3_result_text16(ctx, sqlite3_value_text16(argv[0]), sqlite3_value_bytes16(argv[0]),
                        SQLITE_TRANSIENT);
}

}  // namespace

bool RegisterHarnessFunctions(sqlite3 *db) {
  // One transliterator for the process; the harness runs on one thread.
  static std::unique_ptr<icu::Transliterator> fold = MakeFold();
  sqlite3_create_function(db, "one", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, One, nullptr,
                          nullptr);
  sqlite3_create_function(db, "utf16_copy", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                          Utf16Copy, nullptr, nullptr);
  if (!fold) return false;
  sqlite3_create_function(db, "icu_fold", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, fold.get(),
                          IcuFold, nullptr, nullptr);
  return true;
}

}  // namespace vorna_compare
