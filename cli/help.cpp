// `vorna help [COMMAND]`: the manual, laid out like a man page; with a
// COMMAND, that command's own --help.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"

namespace Tormel::Vorna::Core::Cli {
namespace {

// One string literal built from adjacent pieces, so each line of the page needs its own \n and a
// missing one runs two lines together. The columns are spaces typed by hand: section titles at the
// margin, text 7 spaces in, details 14. Nothing derives this text from the commands' option
// parsers or their own usage texts, so a changed option, default or exit status has to be edited
// here as well. The loudness synopsis, for one, repeats the first line of kUsage in
// cli/loudness.cpp.
constexpr char kManual[] =
    "VORNA(1)                      VornaHelper                      VORNA(1)\n"
    "\n"
    "NAME\n"
    "       vorna - VornaHelper's SQL functions, gain and loudness at a shell\n"
    "\n"
    "SYNOPSIS\n"
    "       vorna [tour]\n"
    "       vorna search [--regexp PATTERN | QUERY] [DB]\n"
    "       vorna scan --db LIBRARY [--loudness] DIR...\n"
    "       vorna gain --db X [--volume V] [--format F] IN OUT\n"
    "       vorna gain --normalize [--target LUFS] [--no-clip] [--format F] IN OUT\n"
    "       vorna gain (--db X [--volume V] | --normalize ...) --in-place IN\n"
    "       vorna gain --reencode ... IN OUT    (IN an MP3, Vorbis or Opus file)\n"
    "       vorna loudness [--json] [--tag [--album]] FILE...\n"
    "       vorna fold [--plain] TEXT...\n"
    "       vorna help [COMMAND]\n"
    "       vorna --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "       vorna drives the VornaHelper library: the SQL functions it installs\n"
    "       on a SQLite connection, and its gain on 32-bit float samples.\n"
    "       Every command takes --help; search, scan, gain, loudness and fold\n"
    "       take -- to end their options. vorna help COMMAND shows any\n"
    "       command's usage. A usage error prints one line and where to look.\n"
    "\n"
    "COMMANDS\n"
    "       tour   A short walk through the SQL functions on a built-in sample\n"
    "              library of tracks. The default when no command is given.\n"
    "\n"
    "       search Lists the tracks whose title or artist matches QUERY through\n"
    "              migemo(): literally, or as romaji for kana and kanji (kaze\n"
    "              finds 風の歌 and カゼノウタ). With --regexp, a slash pattern\n"
    "              through REGEXP instead. DB is a SQLite file with a table\n"
    "              tracks(title, artist); without it, the sample library.\n"
    "              A PATTERN RE2 rejects is refused before the search.\n"
    "\n"
    "       scan   Builds or updates the SQLite file LIBRARY from the audio\n"
    "              files under each DIR: one row per file in tracks (path,\n"
    "              title, artist, album, album_artist, track_number,\n"
    "              duration, sample_rate, channels, ReplayGain values),\n"
    "              tags read with TagLib, an index on a folded title_key.\n"
    "              Unchanged files (size and time) are not read again,\n"
    "              vanished ones removed. --loudness measures the files\n"
    "              without ReplayGain values. Unreadable files and folders\n"
    "              are named and skipped, keeping their rows.\n"
    "\n"
    "       gain   Scales every sample of the audio file IN by 10^(X/20) * V\n"
    "              and writes OUT in the format its name says (out.flac is\n"
    "              FLAC; --format overrides), keeping IN's sample encoding\n"
    "              where that format holds it and refusing where not; or\n"
    "              replaces IN in its own format with --in-place (through a\n"
    "              temporary file; owner and mode kept). OUT - is standard\n"
    "              output, as WAV or FLAC. --normalize measures IN and applies the\n"
    "              gain that brings it to --target LUFS (default -18);\n"
    "              --no-clip keeps its true peak at or below -1 dBTP.\n"
    "              IN's tags and pictures go into OUT (across formats as\n"
    "              TagLib maps them; what OUT cannot hold is named), its\n"
    "              ReplayGain tags corrected by the gain. An MP3 or Opus IN\n"
    "              to its own format (or in place) is gained losslessly: MP3\n"
    "              in 1.5 dB steps of every granule's global_gain (the nearest\n"
    "              step; undo recorded in APEv2 MP3GAIN_UNDO, as mp3gain\n"
    "              does), Opus in its header's output gain, exact to 1/256 dB,\n"
    "              its R128 tags with it. Any other lossy IN (Vorbis, which has\n"
    "              no gain field, or a lossy IN to another format) is refused\n"
    "              unless --reencode is given: then OUT is encoded at IN's\n"
    "              bitrate or quality where it can be.\n"
    "\n"
    "       loudness\n"
    "              Per FILE: EBU R128 integrated loudness (LUFS), loudness\n"
    "              range (LU), true peak (dBTP) and ReplayGain 2.0 track\n"
    "              gain (dB); with several files, the album's too. A table,\n"
    "              or JSON with --json. A silent file measures -inf. --tag\n"
    "              writes ReplayGain 2.0 tags into each FILE (R128_* in\n"
    "              Opus, ID3v2 TXXX in MP3, WAV and AIFF), --album the\n"
    "              album's too, leaving the audio as it is.\n"
    "\n"
    "       fold   Prints each TEXT as LCMapUpper folds it (upper case,\n"
    "              full-width to half-width, full-width katakana to\n"
    "              hiragana) with its code points before and after.\n"
    "              --plain prints only the folded texts.\n"
    "\n"
    "       help   This manual, or with COMMAND that command's --help.\n"
    "\n"
    "SQL FUNCTIONS\n"
    "       What the library installs, as the commands use them:\n"
    "\n"
    "       text REGEXP pattern, regexp(pattern, text)\n"
    "              1 or 0. Patterns are RE2 between slashes, /body/ or /body/i\n"
    "              (case-insensitive); ^ and $ match at every line. Anything\n"
    "              else, a NULL and a pattern that does not compile answer 0.\n"
    "\n"
    "       migemo(query, text)\n"
    "              1 or 0: the query found literally, else the expression the\n"
    "              generator derives from it (the romaji dictionary here).\n"
    "\n"
    "       LCMapUpper(text)\n"
    "              The folded text; the empty text when it cannot fold.\n"
    "\n"
    "       current_timestamp64()\n"
    "              Local standard time in whole seconds since 1970.\n"
    "\n"
    "       __x_vorna_count_continuous(value)\n"
    "              NULL; records in the library's counter how many values\n"
    "              right before this one were equal to it.\n"
    "\n"
    "EXIT STATUS\n"
    "       0      Done: written, folded, or something matched.\n"
    "       1      Nothing matched (search); a TEXT could not be folded\n"
    "              (fold); OUT could not be written (gain); a file was\n"
    "              skipped (scan); a FILE could not be tagged (loudness\n"
    "              --tag).\n"
    "       2      Bad usage, or an input that could not be used (a missing,\n"
    "              unreadable, empty, truncated or non-audio file, a silent\n"
    "              one for --normalize, an OUT format that cannot hold IN's\n"
    "              samples, a lossy IN without --reencode, a database it\n"
    "              cannot search, a TEXT that is not UTF-8, a PATTERN RE2\n"
    "              rejects, a LIBRARY it cannot write). The message names\n"
    "              the input.\n"
    "\n"
    "ENVIRONMENT\n"
    "       VORNA_MIGEMO_DICT\n"
    "              The migemo dictionary for search (and for the loadable\n"
    "              extension); default /usr/share/vornahelper/migemo-dict/\n"
    "              migemo-dict (the dictionary's DEB), else Debian's\n"
    "              /usr/share/cmigemo/utf-8/migemo-dict.\n"
    "       TZ     The zone current_timestamp64 takes its standard offset from.\n"
    "\n"
    "FILES\n"
    "       <libdir>/libvornahelper.so.0   the library (C++ class and C ABI)\n"
    "       <libdir>/sqlite3/vornahelper.so\n"
    "              the loadable extension: .load it in sqlite3(1), or\n"
    "              loadExtension() it in better-sqlite3\n"
    "       <includedir>/vornahelper/      headers; pkg-config vornahelper\n"
    "\n"
    "EXAMPLES\n"
    "       vorna search kaze\n"
    "       vorna scan --db library.db ~/Music\n"
    "       vorna search --regexp '/^love/i' library.db\n"
    "       vorna gain --db -3 song.flac quieter.flac\n"
    "       vorna gain --normalize --no-clip live.wav level.flac\n"
    "       vorna loudness --json album/*.flac\n"
    "       vorna loudness --tag --album album/*.mp3\n"
    "       vorna fold 'ガール' 'ＡＢＣ'\n"
    "       sqlite3 library.db '.load /usr/lib/sqlite3/vornahelper' \\\n"
    "           \"SELECT title FROM tracks WHERE title REGEXP '/^love/i'\"\n"
    "\n"
    "SEE ALSO\n"
    "       sqlite3(1), pkg-config(1)\n";

// Pairs a command's name with the function that runs it, so that help can hand over to a command
// instead of holding a second copy of its usage text.
struct Entry {
  // Compared whole and case-sensitively with what the user typed: "loud" or "Gain" finds no entry.
  const char *name;
  // Takes the arguments after the command's name, not the name itself: RunLoudness, for example,
  // reads its first option from argv[0]. The int returned becomes help's own result.
  int (*run)(int, char **);
};

// The commands that `vorna help COMMAND` can reach. A command left out is reported as unknown here
// even if the manual describes it. The names are distinct, so the order of the rows does not
// change which one is found. help has no row, because RunHelp answers for itself before it
// searches the table.
constexpr Entry kWithHelp[] = {
    {"tour", RunTour},
    {"search", RunSearch},
    {"scan", RunScan},
    {"gain", RunGain},
    {"loudness", RunLoudness},
    {"fold", RunFold},
};

}  // namespace

// Settles the cases by argument count first, then by name: no argument gives the manual, more than
// one is refused, and a single one is either help itself or looked up in kWithHelp. Text that was
// asked for goes to stdout; complaints go to stderr with a result of 2. argv starts after the word
// help, so for `vorna help gain` argc is 1 and argv[0] is "gain".
int RunHelp(int argc, char **argv) {
  // Has to come before any look at argv[0], which names a command only when argc is at least 1.
  if (argc == 0) {
    // fputs copies the text as it stands, so a percent sign added to the manual later needs no
    // doubling, as it would in a printf format.
    std::fputs(kManual, stdout);
    return 0;
  }
  // Counted before the name is looked at, so `vorna help --help gain` is a usage error too and not
  // a request for help's usage.
  if (argc > 1) {
    std::fprintf(stderr, "vorna help: one COMMAND at most\nTry 'vorna help --help'.\n");
    return 2;
  }
  // The messages below and above send the user to 'vorna help --help', which is answered here.
  // Without this test "--help" would go on to the table, match no row and be called an unknown
  // command.
  if (!std::strcmp(argv[0], "help") || !std::strcmp(argv[0], "--help") ||
      !std::strcmp(argv[0], "-h")) {
    std::fputs("usage: vorna help [COMMAND]\n\nThe manual, or COMMAND's own --help.\n", stdout);
    return 0;
  }
  for (const Entry &e : kWithHelp) {
    if (!std::strcmp(argv[0], e.name)) {
      // A writable array, since run takes char ** and a string literal does not convert to char *
      // in C++. It lives in this frame, which lasts until run has returned.
      char flag[] = "--help";
      // Laid out like main's argv, with a null pointer after the last argument; the count of 1
      // passed below leaves that null out.
      char *args[] = {flag, nullptr};
      // The command prints its own usage and its result is passed on unchanged. `vorna help
      // loudness` passes over four rows, matches the fifth and calls RunLoudness with "--help"
      // alone, which prints kUsage to stdout and returns 0 before it asks for a FILE.
      return e.run(1, args);
    }
  }
  // Reached by whatever matched no row, options such as "--json" included. The name is passed as
  // an argument to %s, so percent signs typed by the user are printed and not read as a format.
  std::fprintf(stderr, "vorna help: unknown command '%s'\nTry 'vorna help --help'.\n", argv[0]);
  // The status the manual lists for bad usage, the same as for too many arguments, so a script can
  // tell it from 1, which means a command ran but came up short.
  return 2;
}

}  // namespace Tormel::Vorna::Core::Cli
