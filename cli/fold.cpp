// `vorna fold TEXT...`: what LCMapUpper makes of each TEXT, with the code
// points before and after, for checking the sort and search keys a library
// will hold:
//
//   $ vorna fold 'ガール'
//   ガール -> がｰる
//     before  U+30AC U+30FC U+30EB
//     after   U+304C U+FF70 U+308B
//
// The text goes through the SQL function itself, on an in-memory
// connection, so the answer is the one a query gets. --plain prints only
// the folded texts, one a line, for scripts.
//
// Exit status: 0 every TEXT folded; 1 some non-empty TEXT folded to the
// empty text (the folding failed for it); 2 bad usage, or a TEXT that is
// not UTF-8 (named by its position).
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/vorna_helper.h"

namespace Tormel::Vorna::Core::Cli {
namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

constexpr char kUsage[] =
    "usage: vorna fold [--plain] TEXT...\n"
    "\n"
    "Prints each TEXT folded by LCMapUpper: upper case, full-width forms made\n"
    "half-width, full-width katakana made hiragana (ＡＢＣ -> ABC, カナ -> かな,\n"
    "ガー -> がｰ; half-width ｶﾅ stays), with the Unicode code points before\n"
    "and after.\n"
    "\n"
    "  --plain   print only the folded texts, one a line\n"
    "  --        ends the options (for a TEXT starting with -)\n"
    "  --help    show this text\n"
    "\n"
    "Exit status: 0 every TEXT folded; 1 some TEXT could not be folded (its\n"
    "answer is the empty text); 2 bad usage or a TEXT that is not UTF-8.\n";

int UsageError(const char *what, const char *arg) {
  std::fprintf(stderr, "vorna fold: %s%s%s\nTry 'vorna fold --help'.\n", what, arg ? " " : "",
               arg ? arg : "");
  return 2;
}

// The code points of well-formed UTF-8 (no overlongs, no surrogates, at
// most U+10FFFF); false for anything else.
bool DecodeUtf8(const std::string &text, std::vector<char32_t> *out) {
  out->clear();
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const unsigned char *end = p + text.size();
  while (p < end) {
    unsigned char b = *p++;
    if (b < 0x80) {
      out->push_back(b);
      continue;
    }
    int extra;
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (end - p < extra) return false;
    for (int i = 0; i < extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(cp);
  }
  return true;
}

// A text that is not UTF-8, printable: ASCII as it is, other bytes as \xNN.
std::string Escaped(const char *text) {
  std::string out;
  for (const char *p = text; *p; ++p) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

void PrintCodePoints(const char *label, const std::vector<char32_t> &cps) {
  std::printf("  %-7s", label);
  if (cps.empty()) std::printf(" (empty)");
  for (char32_t cp : cps) std::printf(" U+%04X", static_cast<unsigned>(cp));
  std::printf("\n");
}

}  // namespace

int RunFold(int argc, char **argv) {
  bool plain = false;
  bool options = true;
  std::vector<const char *> texts;
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i];
    if (options && (!std::strcmp(a, "--help") || !std::strcmp(a, "-h"))) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (options && !std::strcmp(a, "--")) {
      options = false;
    } else if (options && !std::strcmp(a, "--plain")) {
      plain = true;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("unknown option", a);
    } else {
      texts.push_back(a);
    }
  }
  if (texts.empty()) return UsageError("no TEXT to fold", nullptr);

  // Every TEXT is checked before anything is printed, so a bad one does not
  // leave half an answer.
  std::vector<std::vector<char32_t>> before(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!DecodeUtf8(texts[i], &before[i])) {
      std::string what = "TEXT " + std::to_string(i + 1) + " is not UTF-8:";
      return UsageError(what.c_str(), Escaped(texts[i]).c_str());
    }
  }

  sqlite3 *db = nullptr;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    std::fprintf(stderr, "vorna fold: cannot open an in-memory database\n");
    sqlite3_close(db);
    return 2;
  }
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), nullptr);
  if (sqlite3_prepare_v2(db, "SELECT LCMapUpper(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "vorna fold: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return 2;
  }

  int status = 0;
  std::vector<char32_t> after;
  for (size_t i = 0; i < texts.size(); ++i) {
    sqlite3_bind_text(stmt, 1, texts[i], -1, SQLITE_STATIC);
    std::string folded;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char *t = sqlite3_column_text(stmt, 0);
      if (t != nullptr) folded.assign(reinterpret_cast<const char *>(t));
    }
    sqlite3_reset(stmt);
    if (folded.empty() && !before[i].empty()) {
      std::fprintf(stderr, "vorna fold: TEXT %zu could not be folded: %s\n", i + 1, texts[i]);
      status = 1;
    }
    if (plain) {
      std::printf("%s\n", folded.c_str());
      continue;
    }
    DecodeUtf8(folded, &after);  // SQLite's UTF-16 to UTF-8 conversion is well formed
    std::printf("%s -> %s\n", texts[i], folded.c_str());
    PrintCodePoints("before", before[i]);
    PrintCodePoints("after", after);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return status;
}

}  // namespace Tormel::Vorna::Core::Cli
