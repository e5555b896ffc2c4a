// `vorna loudness FILE...`: what a player's loudness scan reports for each
// file: integrated loudness (EBU R128, LUFS), loudness range (LU), true peak
// (dBTP) and the ReplayGain 2.0 track gain (the dB that bring the file to
// -18 LUFS); with several files, the same for the album they make. An
// aligned table, or JSON with --json:
//
//   $ vorna loudness 01.flac 02.flac
//   file     integrated  range  true peak   gain
//   -------  ----------  -----  ---------  -----
//   01.flac  -14.02 LUFS ...
//
// A file with nothing above the -70 LUFS gate is silent: "-inf" in the
// table, null with "silent": true in the JSON, and no gain. Files (and
// spans of long ones) are measured side by side on the machine's cores; a
// progress bar shows on a terminal when that takes a while.
//
// --tag writes what it measured into each FILE as ReplayGain 2.0 tags (see
// media/replaygain_tags.h), --album the album's too; the audio stays as it
// is, so this is the way to level lossy files. Each file is written all or
// nothing (media/staged_commit.h); one that cannot be is named and kept.
//
// Exit status: 0 every file measured (and tagged); 2 bad usage or a FILE it
// could not measure (missing, not audio, empty, truncated), each named on
// stderr while the others are still reported (then without album values);
// 1 a FILE could not be tagged.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/file_loudness.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/text_table.h"
#include "host/music_files.h"

namespace Tormel::Vorna::Core::Cli {
namespace {

namespace files = Tormel::Vorna::Core::Files;
using files::Loudness;
using Tormel::Vorna::Core::Audio::Hundredths;
using Tormel::Vorna::Core::Audio::PeakDb;

constexpr char kUsage[] =
    "usage: vorna loudness [--json] [--tag [--album]] FILE...\n"
    "\n"
    "Measures each audio FILE (WAV, AIFF, FLAC, MP3, Ogg, Opus, M4A, WMA,\n"
    "WavPack, Matroska and the rest vorna reads) as EBU R128 does, each\n"
    "channel weighed by its position (the LFE not counted):\n"
    "integrated loudness in LUFS, loudness range in LU, true peak in dBTP, and\n"
    "the ReplayGain 2.0 track gain in dB that brings it to -18 LUFS. With\n"
    "several files, the album's values too (all files' audio gated together).\n"
    "\n"
    "  --json   one JSON object: {\"tracks\": [...], \"album\": {...}}; a FILE\n"
    "           whose name is not UTF-8 shows U+FFFD for the bytes that are not,\n"
    "           with the exact name in \"path_bytes\", two hex digits a byte\n"
    "  --tag    write the values into each FILE as ReplayGain 2.0 tags:\n"
    "           REPLAYGAIN_TRACK_GAIN, _TRACK_PEAK, _REFERENCE_LOUDNESS (in Opus\n"
    "           R128_TRACK_GAIN), Vorbis comments in FLAC, Ogg Vorbis, Ogg FLAC\n"
    "           and Speex; ID3v2 TXXX frames in MP3, WAV and AIFF, freeform\n"
    "           ----:com.apple.iTunes: atoms in MP4/M4A, attributes in WMA, APEv2\n"
    "           in WavPack, Monkey's Audio and Musepack; other formats are\n"
    "           refused. The audio is not touched. Players apply the gain.\n"
    "           Older gains in other tags (APEv2, RVA2) are updated too. Each\n"
    "           FILE is changed all at once or not at all; a read-only FILE is\n"
    "           refused.\n"
    "  --album  with --tag, the album's gain and peak too (all FILEs one album)\n"
    "  --       ends the options (for a FILE starting with -)\n"
    "  --help   show this text\n"
    "\n"
    "A silent file (nothing above -70 LUFS) measures -inf and has no gain.\n"
    "Exit status: 0 every FILE measured (and tagged); 2 bad usage or a FILE\n"
    "that could not be measured (missing, not audio, empty or truncated); 1 a\n"
    "FILE could not be tagged.\n";

int UsageError(const char *what, const char *arg) {
  std::fprintf(stderr, "vorna loudness: %s%s%s\nTry 'vorna loudness --help'.\n", what,
               arg ? " " : "", arg ? arg : "");
  return 2;
}

std::string Fixed(double v, const char *unit) {
  char text[64];
  if (!std::isfinite(v)) return std::string(v < 0 ? "-inf" : "inf") + (*unit ? " " : "") + unit;
  std::snprintf(text, sizeof text, "%.2f%s%s", Hundredths(v), *unit ? " " : "", unit);
  return text;
}

std::string Signed(double v, const char *unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%+.2f %s", Hundredths(v), unit);
  return text;
}

std::vector<std::string> Row(const std::string &name, const Loudness &l) {
  return {name, l.silent() ? "-inf LUFS (silent)" : Fixed(l.integrated_lufs, "LUFS"),
          Fixed(l.range_lu, "LU"), Fixed(PeakDb(l.true_peak), "dBTP"),
          l.silent() ? "-" : Signed(l.gain_db, "dB")};
}

// The length of the valid UTF-8 sequence at `p` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the bytes there are not one.
size_t Utf8Length(const unsigned char *p) {
  const unsigned char c = p[0];
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i, lo = 0x80, hi = 0xBF)
    if (p[i] < lo || p[i] > hi) return 0;
  return n;
}

bool ValidUtf8(const char *text) {
  for (auto *p = reinterpret_cast<const unsigned char *>(text); *p;) {
    const size_t n = Utf8Length(p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// A JSON string of `text`; bytes that are not UTF-8 become U+FFFD, so the
// output is always valid JSON (the exact name goes in "path_bytes").
std::string JsonString(const char *text) {
  std::string out = "\"";
  for (auto *p = reinterpret_cast<const unsigned char *>(text); *p;) {
    const size_t n = Utf8Length(p);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p++);
    } else if (*p < 0x20 || *p == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", *p++);
      out += esc;
    } else {
      out.append(reinterpret_cast<const char *>(p), n);
      p += n;
    }
  }
  return out + "\"";
}

// The name's bytes in lower-case hex, two digits a byte.
std::string Hex(const char *text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    out += kDigits[*p >> 4];
    out += kDigits[*p & 15];
  }
  return out;
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", Hundredths(v));
  return text;
}

std::string JsonValues(const Loudness &l, const char *gain_name) {
  return "\"integrated_lufs\": " + JsonNumber(l.integrated_lufs) +
         ", \"loudness_range_lu\": " + JsonNumber(l.range_lu) +
         ", \"true_peak_dbtp\": " + JsonNumber(PeakDb(l.true_peak)) + ", \"" + gain_name +
         "\": " + (l.silent() ? "null" : JsonNumber(l.gain_db)) +
         ", \"silent\": " + (l.silent() ? "true" : "false");
}

// Writes each measured file's ReplayGain tags (and the album's), the files
// at once, then names on stderr, in the files' order, each that could not
// be tagged; false when one could not.
bool Tag(const files::LoudnessReport &report, const Loudness *album) {
  std::vector<files::ReplayGainTags> tags;
  // The measured tracks in order: a silent one, or nullptr for the next of tags.
  std::vector<const files::TrackLoudness *> order;
  for (const files::TrackLoudness &t : report.tracks) {
    if (!t.error.empty()) continue;
    if (t.loudness.silent()) {
      order.push_back(&t);
      continue;
    }
    files::ReplayGainTags g{t.path, t.loudness.gain_db, t.loudness.true_peak};
    if (album != nullptr && !album->silent()) {
      g.album = true;
      g.album_gain_db = album->gain_db;
      g.album_peak = album->true_peak;
    }
    tags.push_back(std::move(g));
    order.push_back(nullptr);
  }
  const files::TagReport r = files::WriteReplayGainTags(tags, {});
  bool all = true;
  size_t next = 0;
  for (const files::TrackLoudness *t : order) {
    if (t != nullptr) {
      std::fprintf(stderr, "vorna loudness: '%s' is silent: no gain to tag it with\n", t->path.c_str());
      continue;
    }
    const size_t i = next++;
    if (const std::string &why = r.errors[i]; !why.empty()) {
      std::fprintf(stderr, "vorna loudness: cannot tag '%s': %s\n", tags[i].path.c_str(), why.c_str());
      all = false;
    }
  }
  return all;
}

}  // namespace

int RunLoudness(int argc, char **argv) {
  bool json = false, options_done = false, tag = false, album_tags = false;
  std::vector<std::string> paths;
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i];
    if (options_done || a[0] != '-' || a[1] == '\0') {
      paths.emplace_back(a);
    } else if (!std::strcmp(a, "--")) {
      options_done = true;
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--json")) {
      json = true;
    } else if (!std::strcmp(a, "--tag")) {
      tag = true;
    } else if (!std::strcmp(a, "--album")) {
      album_tags = true;
    } else {
      return UsageError("unknown option", a);
    }
  }
  if (paths.empty()) return UsageError("at least one FILE is needed", nullptr);
  if (album_tags && !tag) return UsageError("--album goes with --tag", nullptr);

  files::MeasureOptions options;
  options.album = paths.size() > 1 || album_tags;
  files::LoudnessReport report;
  {
    // Gone, and its bar erased, before anything is printed.
    const auto bar = ProgressBar("measuring");
    options.progress = [&bar](files::Stage, uint64_t done, uint64_t total) {
      bar(static_cast<int64_t>(done), static_cast<int64_t>(total));
    };
    report = files::MeasureLoudness(paths, options);
  }
  bool all = true;
  size_t measured = 0;
  for (const files::TrackLoudness &t : report.tracks) {
    if (t.error.empty()) {
      ++measured;
      continue;
    }
    std::fprintf(stderr, "vorna loudness: %s\n", t.error.c_str());
    all = false;
  }
  const bool album = report.album.has_value();
  const Loudness album_values = album ? *report.album : Loudness{};

  if (json) {
    std::string out = "{\"tracks\": [";
    bool first = true;
    for (const files::TrackLoudness &t : report.tracks) {
      if (!t.error.empty()) continue;
      out += first ? "\n  " : ",\n  ";
      first = false;
      const char *path = t.path.c_str();
      out += "{\"file\": " + JsonString(path) + ", ";
      if (!ValidUtf8(path)) out += "\"path_bytes\": \"" + Hex(path) + "\", ";
      out += JsonValues(t.loudness, "track_gain_db") + "}";
    }
    out += "\n]";
    if (album) out += ",\n\"album\": {" + JsonValues(album_values, "album_gain_db") + "}";
    std::printf("%s}\n", out.c_str());
  } else if (measured > 0) {
    TextTable table({"file", "integrated", "range", "true peak", "gain"});
    for (size_t c = 1; c < 5; ++c) table.AlignRight(c);
    for (const files::TrackLoudness &t : report.tracks)
      if (t.error.empty()) table.AddRow(Row(CellText(t.path.c_str()), t.loudness));
    if (album) table.AddRow(Row("(album)", album_values));
    table.Print(stdout);
  }
  if (tag && album_tags && !all)
    std::fprintf(stderr, "vorna loudness: no album tags written: not every FILE was measured\n");
  const bool tagged = !tag || Tag(report, album && album_tags ? &album_values : nullptr);
  return !all ? 2 : (tagged ? 0 : 1);
}

}  // namespace Tormel::Vorna::Core::Cli
