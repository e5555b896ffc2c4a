// vorna gain: VornaHelper::ApplyGain on an audio file.
//
//   vorna gain --db -3 song.flac quieter.flac
//   vorna gain --db 6 --volume 0.5 --in-place take1.wav
//   vorna gain --normalize --no-clip live.wav level.flac
//
// The work is Files::GainFile (host/music_files.h): this parses the
// arguments into its request and prints its report. --normalize prints
// what it measured and applied, and the true peak written (to stderr when
// OUT is `-`, standard output, in WAV or FLAC); the report's warnings and
// a failure go to stderr; a progress bar naming IN appears on a terminal
// when the work takes a while.
//
// Exit status: 0 written; 2 bad usage, or an IN that is missing,
// unreadable, not audio, empty (0 frames), truncated, silent for
// --normalize, or (in place) hard-linked or someone else's, or an OUT
// format that cannot hold IN's samples or cannot stream; 1 writing OUT
// failed.
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/file_loudness.h"
#include "audio/gain_ceiling.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "host/music_files.h"

namespace Tormel::Vorna::Core::Cli {
namespace {

namespace files = Tormel::Vorna::Core::Files;
namespace Audio = Tormel::Vorna::Core::Audio;
using Audio::Hundredths;
using Audio::PeakDb;

constexpr char kUsage[] =
    "usage: vorna gain --db X [--volume V] [--format F] IN OUT\n"
    "       vorna gain --normalize [--target LUFS] [--no-clip] [--format F] IN OUT\n"
    "       vorna gain (--db X [--volume V] | --normalize ...) --in-place IN\n"
    "       ... [--reencode] (IN an MP3, Vorbis or Opus file)\n"
    "\n"
    "Scales every sample of the audio file IN by 10^(X/20) * V and writes the\n"
    "result to OUT, in the format OUT's name says (out.flac is FLAC) and IN's\n"
    "sample encoding and rate. IN may be any format vorna reads (WAV, AIFF,\n"
    "FLAC, MP3, Ogg, Opus, M4A, WMA, WavPack, Matroska, ...); OUT is one it\n"
    "writes (WAV, AIFF, FLAC, Ogg, Opus, MP3, CAF, ...), and channels move to\n"
    "OUT's order by position.\n"
    "\n"
    "  --db X           gain in decibels (negative is quieter)\n"
    "  --volume V       linear factor applied on top of the gain (default 1)\n"
    "  --normalize      measure IN (EBU R128) and apply the gain that brings it\n"
    "                   to the target loudness instead of --db; prints it\n"
    "  --target LUFS    the loudness --normalize aims at (default -18, as\n"
    "                   ReplayGain 2.0)\n"
    "  --no-clip        with --normalize, lower the gain so the true peak stays\n"
    "                   at or below -1 dBTP\n"
    "  --format F       OUT's container, encoding or both: flac, pcm24, wav:float\n"
    "                   (containers: wav aiff au caf flac ogg opus mp3 w64 rf64;\n"
    "                   encodings: pcm8 u8 pcm16 pcm24 pcm32 float double ulaw\n"
    "                   alaw vorbis opus mp3)\n"
    "  --in-place       replace IN itself, in IN's format, through a temporary\n"
    "                   file renamed at the end (owner, group and mode kept; a\n"
    "                   file with other hard links is refused)\n"
    "  --reencode       accept decoding a lossy IN (MP3, Vorbis, Opus) and\n"
    "                   encoding it again, at IN's bitrate where it can.\n"
    "                   Without it, MP3 or Opus into its own format (or in\n"
    "                   place) is gained losslessly: MP3 by the nearest 1.5 dB\n"
    "                   step of every granule's global_gain (undo in APEv2\n"
    "                   MP3GAIN_UNDO), Opus in its header's output gain (exact\n"
    "                   to 1/256 dB, R128 tags moved to match); Vorbis has no\n"
    "                   such field and needs --reencode\n"
    "  --help           show this text\n"
    "\n"
    "OUT - writes to standard output, as WAV or FLAC (--format wav, --format flac;\n"
    "IN's container by default), never to a terminal.\n"
    "An OUT format that cannot hold IN's encoding (float samples into FLAC, PCM\n"
    "into Ogg) is refused with the encodings it holds: pick one with --format.\n"
    "Integer formats cannot hold samples beyond full scale: those are clipped and\n"
    "counted. Exit status: 0 written; 2 bad usage, an IN that is missing,\n"
    "unreadable, not audio, empty (0 frames), truncated, or silent for\n"
    "--normalize, hard-linked for --in-place, or an OUT format that cannot hold\n"
    "it (or, for -, cannot stream), or a lossy IN without --reencode; 1 OUT\n"
    "could not be written.\n"
    "\n"
    "IN's tags and pictures are copied into OUT as they are; into another\n"
    "format, as TagLib maps them. So are its chunks (bext, cue points, ...),\n"
    "FLAC blocks and user.* extended attributes where OUT holds them.\n"
    "Whatever OUT cannot hold is named on stderr.\n"
    "ReplayGain tags are corrected by the gain applied. For lossy files, prefer\n"
    "'vorna loudness --tag': players apply the gain, the audio stays as it is.\n";

int Fail(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int Fail(int code, const char *fmt, ...) {
  std::fputs("vorna gain: ", stderr);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
  return code;
}

int UsageError(const char *what, const char *arg) {
  Fail(2, "%s%s%s", what, arg ? " " : "", arg ? arg : "");
  std::fputs("Try 'vorna gain --help'.\n", stderr);
  return 2;
}

struct Options {
  double db = 0;
  bool have_db = false;
  double volume = 1;
  bool have_volume = false;
  bool normalize = false;
  double target = files::kReplayGainReference;
  bool have_target = false;
  bool no_clip = false;
  bool in_place = false;
  bool reencode = false;
  const char *format = nullptr;
  const char *in = nullptr;
  const char *out = nullptr;
};

// A finite number and nothing else: "6", "-3.5", "1e-2"; not "6dB",
// not "nan" (a NaN or infinite gain would turn every sample into NaN).
bool ParseNumber(const char *text, double *out) {
  if (*text == '\0') return false;
  char *end = nullptr;
  double v = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "db", "volume" or "target" for --NAME or --NAME=VALUE, else null.
const char *NumberOption(const char *arg) {
  for (const char *name : {"db", "volume", "target"}) {
    const size_t n = std::strlen(name);
    if (!std::strncmp(arg, "--", 2) && !std::strncmp(arg + 2, name, n) &&
        (arg[2 + n] == '\0' || arg[2 + n] == '='))
      return name;
  }
  return nullptr;
}

// Fills `o`; returns -1 to go on, or the exit code to stop with.
int ParseArgs(int argc, char **argv, Options *o) {
  std::vector<const char *> files;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i];
    if (options_done || a[0] != '-' || a[1] == '\0') {
      files.push_back(a);
      continue;
    }
    if (!std::strcmp(a, "--")) {
      options_done = true;
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--in-place")) {
      o->in_place = true;
    } else if (!std::strcmp(a, "--reencode")) {
      o->reencode = true;
    } else if (!std::strcmp(a, "--normalize")) {
      o->normalize = true;
    } else if (!std::strcmp(a, "--no-clip")) {
      o->no_clip = true;
    } else if (!std::strcmp(a, "--format") || !std::strncmp(a, "--format=", 9)) {
      const char *eq = std::strchr(a, '=');
      o->format = eq ? eq + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (o->format == nullptr || *o->format == '\0')
        return UsageError("--format needs a value", nullptr);
    } else if (const char *name = NumberOption(a)) {
      const char *eq = std::strchr(a, '=');
      const char *value = eq ? eq + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      const std::string flag = std::string("--") + name;
      if (value == nullptr) return UsageError((flag + " needs a value").c_str(), nullptr);
      double v;
      if (!ParseNumber(value, &v))
        return UsageError((flag + " wants a finite number, got").c_str(), value);
      if (name[0] == 'd') {
        o->db = v, o->have_db = true;
      } else if (name[0] == 'v') {
        o->volume = v, o->have_volume = true;
      } else {
        o->target = v, o->have_target = true;
      }
    } else {
      return UsageError("unknown option", a);
    }
  }
  if (o->normalize && (o->have_db || o->have_volume))
    return UsageError("--normalize measures the gain itself: give it no --db or --volume",
                      nullptr);
  if (!o->normalize && (o->have_target || o->no_clip))
    return UsageError(o->no_clip ? "--no-clip goes with --normalize" : "--target goes with --normalize",
                      nullptr);
  if (!o->normalize && !o->have_db) return UsageError("--db X is required (or --normalize)", nullptr);
  if (o->in_place && o->format)
    return UsageError("--in-place keeps IN's format; --format needs an OUT", nullptr);
  const size_t want = o->in_place ? 1 : 2;
  if (files.size() != want)
    return UsageError(
        o->in_place ? "--in-place takes exactly one file, IN" : "two files are needed, IN and OUT",
        nullptr);
  o->in = files[0];
  o->out = o->in_place ? files[0] : files[1];
  return -1;
}

// What --normalize measured and applied. With OUT on standard output the
// summary goes to stderr, out of the audio's way.
void SayWhatWasApplied(const Options &o, const files::GainReport &r, bool to_stdout) {
  FILE *to = to_stdout ? stderr : stdout;
  const double integrated = r.before.integrated_lufs;
  std::fprintf(to, "%s: %.2f LUFS, true peak %.2f dBTP; applied %+.2f dB", o.in,
               Hundredths(integrated), Hundredths(r.before.true_peak_dbtp), Hundredths(r.applied_db));
  if (r.applied_db != r.wanted_db)
    std::fprintf(to, " (not %+.2f dB: --no-clip keeps the true peak at %.0f dBTP)",
                 Hundredths(r.wanted_db), Audio::kPeakCeilingDb);
  std::fprintf(to, " -> %.2f LUFS, %.2f dBTP in %s\n", Hundredths(integrated + r.applied_db),
               Hundredths(PeakDb(r.written_peak)), to_stdout ? "standard output" : o.out);
}

int Run(const Options &o) {
  const bool to_stdout = !o.in_place && std::strcmp(o.out, "-") == 0;
  files::GainRequest request;
  request.input = o.in;
  request.in_place = o.in_place;
  if (to_stdout)
    request.stream_fd = STDOUT_FILENO;
  else if (!o.in_place)
    request.output = o.out;
  if (o.format) request.format = o.format;
  request.gain_db = o.db;
  request.volume = o.volume;
  request.normalize = o.normalize;
  request.target_lufs = o.target;
  request.no_clip = o.no_clip;
  request.reencode = o.reencode;
  request.words = {.reencode = "add --reencode",
                   .in_place = "use --in-place",
                   .format = "--format",
                   .output = "OUT",
                   .the_output = "OUT",
                   .tag = "vorna loudness --tag",
                   .terminal = "send OUT - to a file or a pipe"};
  // One bar at a time, named for the file, so a batch's lines tell which
  // one is slow.
  std::unique_ptr<Progress> bar;
  files::Stage shown{};
  request.progress = [&](files::Stage stage, uint64_t done, uint64_t total) {
    if (!bar || stage != shown) {
      bar.reset();
      const std::string name = std::string("'") + o.in + "'";
      bar = std::make_unique<Progress>(
          static_cast<int64_t>(total),
          stage == files::Stage::kMeasuring ? "measuring " + name
                                            : (o.normalize ? "applying to " : "") + name);
      shown = stage;
    }
    bar->Update(static_cast<int64_t>(done));
  };
  const files::GainReport r = files::GainFile(request);
  bar.reset();
  // A failure's warnings (channels that had no place) came before it.
  if (r.outcome != files::GainOutcome::kWritten) {
    for (const std::string &w : r.warnings) std::fprintf(stderr, "vorna gain: %s\n", w.c_str());
    return Fail(r.outcome == files::GainOutcome::kRefused ? 2 : 1, "%s", r.error.c_str());
  }
  if (o.normalize && !r.lossless) SayWhatWasApplied(o, r, to_stdout);
  for (const std::string &w : r.warnings) std::fprintf(stderr, "vorna gain: %s\n", w.c_str());
  return 0;
}

}  // namespace

int RunGain(int argc, char **argv) {
  Options o;
  const int code = ParseArgs(argc, argv, &o);
  if (code >= 0) return code;
  return Run(o);
}

}  // namespace Tormel::Vorna::Core::Cli
