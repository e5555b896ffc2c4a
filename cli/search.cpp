// `vorna search QUERY [DB]`: the tracks whose title or artist matches a
// migemo query (romaji finds kana and kanji: `vorna search kaze` finds
// 風の歌 and カゼノウタ), or, with --regexp, a slash pattern. Without DB it
// searches the built-in sample library. Matches are printed as an aligned
// table. Text is compared in NFC, whatever form the query or the tags
// came in; case and width do not matter, accents do (Café is not cafe).
// Exit code 0 when something matched, 1 when nothing did, 2 for bad
// usage (a pattern RE2 rejects among it) or a database it could not search.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <re2/re2.h>
#include <sqlite3.h>

#include "cli/commands.h"
#include "cli/romaji_functions.h"
#include "cli/sample_library.h"
#include "cli/text_table.h"
#include "host/vorna_helper.h"
#include "library/library_schema.h"
#include "library/text_form.h"

namespace Tormel::Vorna::Core::Cli {

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

constexpr const char *kUsage =
    "usage: vorna search QUERY [DB]\n"
    "       vorna search --regexp PATTERN [DB]\n"
    "\n"
    "Lists the tracks of DB (a SQLite file with a table tracks(title, artist),\n"
    "such as a library vorna scan makes), or of the built-in sample library,\n"
    "whose title or artist matches.\n"
    "\n"
    "  QUERY             found literally, or as romaji for kana and kanji\n"
    "                    (kaze finds 風の歌 and カゼノウタ), through migemo()\n"
    "  --regexp PATTERN  an RE2 pattern between slashes, /body/ or /body/i\n"
    "  --                ends the options (for a QUERY starting with -)\n"
    "\n"
    "The migemo dictionary is VORNA_MIGEMO_DICT, else Debian's UTF-8 one.\n"
    "Exit status: 0 matches found, 1 none, 2 usage error (a PATTERN RE2\n"
    "rejects among them) or database error.\n";

int UsageError(const char *message) {
  std::fprintf(stderr, "vorna search: %s\nTry 'vorna search --help'.\n", message);
  return 2;
}

// A pattern RE2 cannot compile would match nothing, row after row, with
// RE2 logging each attempt; refuse it up front instead, with RE2's message
// on the body as written (regexp adds its multi-line flag to what it
// compiles, which the user never typed). Options as regexp sets them,
// except the logging.
bool PatternCompiles(std::string_view pattern, std::string &error) {
  const bool caseless = pattern.back() == 'i';
  const std::string_view body = pattern.substr(1, pattern.size() - (caseless ? 3 : 2));
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!caseless);
  const RE2 re(re2::StringPiece(body.data(), body.size()), options);
  if (re.ok()) return true;
  error = re.error();
  return false;
}

// '/body/' or '/body/i', as regexp takes them.
bool IsSlashPattern(std::string_view p) {
  if (p.size() < 2 || p.front() != '/') return false;
  return p.back() == '/' || (p.size() >= 3 && p.back() == 'i' && p[p.size() - 2] == '/');
}

struct Request {
  const char *query = nullptr;
  bool regexp = false;
  const char *db = nullptr;
};

// Returns -1 when the request is complete, otherwise the exit code.
int Parse(int argc, char **argv, Request &r) {
  bool options = true;
  int positional = 0;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    if (options && (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"))) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (options && !std::strcmp(arg, "--")) {
      options = false;
    } else if (options && !std::strcmp(arg, "--regexp")) {
      if (r.regexp) return UsageError("--regexp given twice");
      if (i + 1 == argc) return UsageError("--regexp needs a PATTERN");
      r.regexp = true;
      r.query = argv[++i];
    } else if (options && arg[0] == '-' && arg[1] != '\0') {
      return UsageError((std::string("unknown option ") + arg).c_str());
    } else if (positional == 0 && !r.regexp) {
      r.query = arg;
      ++positional;
    } else if (r.db == nullptr) {
      r.db = arg;
      ++positional;
    } else {
      return UsageError("too many arguments");
    }
  }
  if (r.query == nullptr) return UsageError("a QUERY is needed");
  if (r.regexp && !IsSlashPattern(r.query))
    return UsageError("--regexp wants a pattern between slashes, such as /^love/i");
  if (std::string error; r.regexp && !PatternCompiles(r.query, error)) {
    std::fprintf(stderr, "vorna search: bad pattern %s: %s\n", r.query, error.c_str());
    return 2;
  }
  return -1;
}

sqlite3 *OpenLibrary(const Request &r) {
  sqlite3 *db = nullptr;
  // Read-only, and never created: a mistyped path is an error, not a new
  // empty file.
  int rc = r.db ? sqlite3_open_v2(r.db, &db, SQLITE_OPEN_READONLY, nullptr)
                : sqlite3_open(":memory:", &db);
  if (rc == SQLITE_OK && r.db == nullptr) rc = LoadSampleLibrary(db);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "vorna search: cannot open %s: %s\n", r.db ? r.db : "the sample library",
                 db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

bool Compiles(sqlite3 *db, const char *sql) {
  sqlite3_stmt *stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
  return rc == SQLITE_OK;
}

// The search over a library vorna scan made also looks at every artist
// value and, for a query, at the folded title key (so ｶｾﾞ, カゼ, かぜ and
// ＫＡＺＥ answer alike); over any other tracks(title, artist) it looks at
// those two columns.
std::string SearchSql(sqlite3 *db, bool regexp) {
  const char *match = regexp ? "regexp(?1, %s)" : "migemo(?1, %s)";
  auto m = [&](const char *column) {
    char buf[64];
    std::snprintf(buf, sizeof buf, match, column);
    return std::string(buf);
  };
  std::string where = m("title") + " OR " + m("artist");
  if (!regexp && Compiles(db, "SELECT title_key FROM tracks LIMIT 0"))
    where += " OR migemo(?1, title_key) OR migemo(?2, title_key)";
  if (Compiles(db, "SELECT track_id, artist FROM track_artists LIMIT 0"))
    where += " OR EXISTS (SELECT 1 FROM track_artists a WHERE a.track_id = tracks.id AND " +
             std::string(regexp ? "regexp(?1, a.artist)" : "migemo(?1, a.artist)") + ")";
  return "SELECT title, artist FROM tracks WHERE " + where;
}

std::string Column(sqlite3_stmt *stmt, int i) {
  const unsigned char *v = sqlite3_column_text(stmt, i);
  return v ? std::string(reinterpret_cast<const char *>(v),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
           : std::string();
}

}  // namespace

int RunSearch(int argc, char **argv) {
  Request request;
  if (int code = Parse(argc, argv, request); code >= 0) return code;
  sqlite3 *db = OpenLibrary(request);
  if (db == nullptr) return 2;
  // A slash pattern needs no dictionary; only migemo queries open it.
  if (request.regexp)
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), nullptr);
  else
    InstallFunctions(db);

  // The library holds NFC; so does what it is compared with.
  const std::string query = Library::Nfc(request.query);
  const std::string key = request.regexp ? "" : Library::TitleKey(db, query);
  const std::string sql = SearchSql(db, request.regexp);
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "vorna search: cannot search %s: %s\n",
                 request.db ? request.db : "the sample library", sqlite3_errmsg(db));
    sqlite3_close(db);
    return 2;
  }
  sqlite3_bind_text(stmt, 1, query.c_str(), -1, SQLITE_STATIC);
  if (!key.empty()) sqlite3_bind_text(stmt, 2, key.c_str(), -1, SQLITE_STATIC);

  TextTable table({"title", "artist"});
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) table.AddRow({Column(stmt, 0), Column(stmt, 1)});
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "vorna search: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return 2;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  if (table.rows() == 0) {
    std::fprintf(stderr, "vorna search: no track matches %s\n", request.query);
    return 1;
  }
  table.Print(stdout);
  std::printf("(%zu track%s)\n", table.rows(), table.rows() == 1 ? "" : "s");
  return 0;
}

}  // namespace Tormel::Vorna::Core::Cli
