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
// table, null with "silent": true in the JSON, and no gain. Files are
// measured side by side, one thread each up to the machine's cores; a
// progress bar shows on a terminal when that takes a while.
//
// Exit status: 0 every file measured; 2 bad usage or a FILE it could not
// measure (missing, not audio, empty, truncated), each named on stderr
// while the others are still reported (then without album values).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/audio_input.h"
#include "cli/commands.h"
#include "cli/loudness_meter.h"
#include "cli/progress.h"
#include "cli/text_table.h"

namespace vorna_cli {
namespace {

constexpr char kUsage[] =
    "usage: vorna loudness [--json] FILE...\n"
    "\n"
    "Measures each audio FILE (any format libsndfile reads) as EBU R128 does:\n"
    "integrated loudness in LUFS, loudness range in LU, true peak in dBTP, and\n"
    "the ReplayGain 2.0 track gain in dB that brings it to -18 LUFS. With\n"
    "several files, the album's values too (all files' audio gated together).\n"
    "\n"
    "  --json   one JSON object: {\"tracks\": [...], \"album\": {...}}\n"
    "  --       ends the options (for a FILE starting with -)\n"
    "  --help   show this text\n"
    "\n"
    "A silent file (nothing above -70 LUFS) measures -inf and has no gain.\n"
    "Exit status: 0 every FILE measured; 2 bad usage or a FILE that could not\n"
    "be measured (missing, not audio, empty or truncated).\n";

int UsageError(const char *what, const char *arg) {
  std::fprintf(stderr, "vorna loudness: %s%s%s\nTry 'vorna loudness --help'.\n", what,
               arg ? " " : "", arg ? arg : "");
  return 2;
}

struct Track {
  const char *path;
  sf_count_t frames = 0;  // as the header says, for the progress bar
  bool opened = false;
  std::string error;
  LoudnessMeter meter;
  Loudness result{};
};

void AddProgress(void *counter, sf_count_t delta) {
  static_cast<std::atomic<int64_t> *>(counter)->fetch_add(delta, std::memory_order_relaxed);
}

// Measures every opened track, up to one thread per core, while this
// thread draws the progress bar.
void MeasureAll(std::vector<std::unique_ptr<Track>> &tracks) {
  int64_t total = 0;
  for (const auto &t : tracks) total += t->opened ? t->frames : 0;
  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < tracks.size();) {
      Track &t = *tracks[i];
      if (!t.opened) continue;
      AudioInput in;
      if (!in.Open(t.path, &t.error)) continue;
      struct Reported {
        std::atomic<int64_t> *done;
        sf_count_t last = 0;
      } reported{&done};
      auto on_block = [](void *arg, sf_count_t so_far) {
        auto *r = static_cast<Reported *>(arg);
        AddProgress(r->done, so_far - r->last);
        r->last = so_far;
      };
      if (MeasureFile(in, &t.meter, &t.error, on_block, &reported)) t.result = t.meter.Result();
    }
  };
  const size_t threads =
      std::min<size_t>(tracks.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<size_t> running{threads};
  std::vector<std::thread> pool;
  for (size_t i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      work();
      running.fetch_sub(1);
    });
  {
    Progress progress(total, "measuring");
    while (running.load() > 0) {
      progress.Update(done.load(std::memory_order_relaxed));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  for (std::thread &t : pool) t.join();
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
  return {name, l.silent() ? "-inf LUFS (silent)" : Fixed(l.integrated, "LUFS"),
          Fixed(l.range, "LU"), Fixed(PeakDb(l.true_peak), "dBTP"),
          l.silent() ? "-" : Signed(kReplayGainReference - l.integrated, "dB")};
}

std::string JsonString(const char *text) {
  std::string out = "\"";
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", *p);
      out += esc;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", Hundredths(v));
  return text;
}

std::string JsonValues(const Loudness &l, const char *gain_name) {
  return "\"integrated_lufs\": " + JsonNumber(l.integrated) +
         ", \"loudness_range_lu\": " + JsonNumber(l.range) +
         ", \"true_peak_dbtp\": " + JsonNumber(PeakDb(l.true_peak)) + ", \"" + gain_name +
         "\": " + (l.silent() ? "null" : JsonNumber(kReplayGainReference - l.integrated)) +
         ", \"silent\": " + (l.silent() ? "true" : "false");
}

}  // namespace

int RunLoudness(int argc, char **argv) {
  bool json = false, options_done = false;
  std::vector<std::unique_ptr<Track>> tracks;
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i];
    if (options_done || a[0] != '-' || a[1] == '\0') {
      tracks.push_back(std::make_unique<Track>());
      tracks.back()->path = a;
    } else if (!std::strcmp(a, "--")) {
      options_done = true;
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--json")) {
      json = true;
    } else {
      return UsageError("unknown option", a);
    }
  }
  if (tracks.empty()) return UsageError("at least one FILE is needed", nullptr);

  // Opened once up front: refusals come in the order given, and the
  // progress bar knows the whole length.
  for (auto &t : tracks) {
    AudioInput in;
    t->opened = in.Open(t->path, &t->error);
    if (t->opened) t->frames = in.info().frames;
  }
  MeasureAll(tracks);

  bool all = true;
  for (const auto &t : tracks) {
    if (t->error.empty()) continue;
    std::fprintf(stderr, "vorna loudness: %s\n", t->error.c_str());
    all = false;
  }
  std::vector<const LoudnessMeter *> measured;
  for (const auto &t : tracks)
    if (t->error.empty()) measured.push_back(&t->meter);
  const bool album = all && tracks.size() > 1;
  const Loudness album_values = album ? LoudnessMeter::Album(measured) : Loudness{};

  if (json) {
    std::string out = "{\"tracks\": [";
    bool first = true;
    for (const auto &t : tracks) {
      if (!t->error.empty()) continue;
      out += first ? "\n  " : ",\n  ";
      first = false;
      out += "{\"file\": " + JsonString(t->path) + ", " + JsonValues(t->result, "track_gain_db") +
             "}";
    }
    out += "\n]";
    if (album) out += ",\n\"album\": {" + JsonValues(album_values, "album_gain_db") + "}";
    std::printf("%s}\n", out.c_str());
  } else if (!measured.empty()) {
    TextTable table({"file", "integrated", "range", "true peak", "gain"});
    for (size_t c = 1; c < 5; ++c) table.AlignRight(c);
    for (const auto &t : tracks)
      if (t->error.empty()) table.AddRow(Row(CellText(t->path), t->result));
    if (album) table.AddRow(Row("(album)", album_values));
    table.Print(stdout);
  }
  return all ? 0 : 2;
}

}  // namespace vorna_cli
