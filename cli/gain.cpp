// vorna gain: VornaHelper::ApplyGain on an audio file.
//
//   vorna gain --db -3 song.flac quieter.flac
//   vorna gain --db 6 --volume 0.5 --in-place take1.wav
//   vorna gain --normalize --no-clip live.wav level.flac
//
// Reads any file vorna reads (cli/audio_input.h), as float samples, one block at a time
// (memory stays the same whatever the file's length), scales each block
// with ApplyGain and writes OUT in the format its name says (see
// output_format.h: the container from the extension or --format, IN's
// sample encoding kept where that container holds it, refused where not);
// --in-place keeps IN's format exactly: container, encoding, byte order.
// Sample rate, channels and text tags are always IN's. Float encodings
// keep samples beyond full scale; integer ones cannot, so such samples are
// clipped (and NaN written as silence), and the command says how many.
// Integer samples are rounded to the nearest code, so 0 dB gives back
// every sample of a PCM file; into 32-bit codes the gain is applied to
// IN's integer codes in double (audio/pcm_gain.h), as a float's 24 bits
// would lose the low 8.
//
// --normalize measures IN first (EBU R128, as `vorna loudness` does) and
// applies the gain that brings it to --target LUFS (-18, ReplayGain 2.0's
// reference); --no-clip lowers that gain where it would push the true peak
// above -1 dBTP, and measures what it writes to be sure (rounding to 8-bit
// codes can lift a peak): over the ceiling, OUT is written again with the
// excess taken off. It prints what it measured and applied, and the true
// peak written. A silent IN has no such gain and is refused.
//
// An MP3 or Opus IN without --reencode, into its own format or in place,
// is gained losslessly: MP3 in 1.5 dB steps of its granules' global_gain
// (media/mp3_global_gain.h), Opus in its ID header's output gain and R128
// tags (media/opus_output_gain.h).
//
// OUT is written through media/replace_file.h: a nameless file beside the
// target, made durable and renamed over it only once complete, so an
// interrupted or killed run never leaves a half-written OUT, a hidden
// copy, or with --in-place a damaged IN; the file replaced keeps its owner,
// group and mode. --in-place refuses a file with more than one hard link,
// whose other names would keep the old audio. OUT `-` is standard output,
// in WAV or FLAC (media/stream_output.h), its container from --format or
// IN's; the --normalize summary then goes to stderr. A progress bar naming
// IN appears on a terminal when the work takes a while; otherwise the
// command is silent unless it normalised, clipped or failed.
//
// Exit status: 0 written; 2 bad usage, or an IN that is missing,
// unreadable, not audio, empty (0 frames), truncated, silent for
// --normalize, or (in place) hard-linked or someone else's, or an OUT
// format that cannot hold IN's samples or cannot stream; 1 writing OUT
// failed.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/file_loudness.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "media/audio_input.h"
#include "media/output_format.h"
#include "audio/exact_true_peak.h"
#include "audio/pcm_gain.h"
#include "audio/true_peak.h"
#include "host/vorna_helper.h"
#include "media/channel_layout.h"
#include "media/lossy_settings.h"
#include "media/mp3_global_gain.h"
#include "media/opus_output_gain.h"
#include "media/tag_copy.h"
#include "media/replace_file.h"
#include "media/replaygain_tags.h"
#include "media/sndfile_metadata.h"
#include "media/stream_output.h"

namespace vorna_cli {
namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;
namespace Audio = Tormel::Vorna::Core::Audio;
using Audio::Hundredths;
using Audio::kReplayGainReference;
using Audio::Loudness;
using Audio::MeasuredFile;
using Audio::MeasureFiles;
using Audio::PeakDb;
using Tormel::Vorna::Core::Media::AudioInput;
using Tormel::Vorna::Core::Media::ChooseOutputFormat;
using Tormel::Vorna::Core::Media::EncodingName;
using Tormel::Vorna::Core::Media::OutputFormat;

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
    "                   alaw vorbis opus mp3 alac16 alac20 alac24 alac32)\n"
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

// --no-clip keeps the true peak this far below full scale, as ReplayGain
// players do, plus a margin for the rounding of integer output codes.
constexpr double kPeakCeilingDb = -1.0;
constexpr double kPeakMarginDb = 0.005;
// The meter reads hard-clipped material up to this much under an ideal
// reconstruction (audio/true_peak.h), so it is held this far under the
// ceiling for the ceiling to hold.
constexpr double kMeterShortfallDb = 0.15;
constexpr double kMeteredCeilingDb = kPeakCeilingDb - kMeterShortfallDb;
// What is written is measured with the exact meter, held under the
// ceiling by that meter's own error; the fast reading of IN only sets the
// first gain tried.
constexpr double kWrittenCeilingDb =
    kPeakCeilingDb - Tormel::Vorna::Core::Audio::kExactTruePeakErrorDb;

// Samples per block: 1 MiB of floats, large enough that per-block costs
// vanish, small enough to stay in cache.
constexpr size_t kBlockSamples = 256 * 1024;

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
  double target = kReplayGainReference;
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

// Full-scale bits of an integer encoding (libsndfile reads its codes as
// code / 2^(bits-1)), or 0 for encodings that store floats, or code them
// lossily from floats, and so keep samples beyond full scale.
int IntegerBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return 0;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_DWVW_12:
      return 12;
    case SF_FORMAT_ALAC_20:
      return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
      return 32;
    default:  // 16-bit PCM, and codecs (u-law, ADPCM, ...) fed 16-bit codes
      return 16;
  }
}

struct SndFile {
  SNDFILE *f = nullptr;
  ~SndFile() {
    if (f) sf_close(f);
  }
};

// What --normalize measured in IN and the gain it settled on.
struct Normalization {
  Loudness before{};
  double gain_db = 0;
  double wanted_db = 0;  // before --no-clip lowered it
};

// Measures IN into *n; -1 to go on, or the exit code to stop with.
int Measure(const Options &o, Normalization *n) {
  std::vector<MeasuredFile> files;
  files.emplace_back(o.in);
  const std::string label = std::string("measuring '") + o.in + "'";
  MeasureFiles(files, ProgressBar(label));
  if (!files[0].error.empty()) return Fail(2, "%s", files[0].error.c_str());
  n->before = files[0].result;
  if (n->before.silent())
    return Fail(2, "'%s' is silent (-inf LUFS): no gain brings it to %.2f LUFS", o.in, o.target);
  n->gain_db = n->wanted_db = o.target - n->before.integrated;
  const double peak_db = PeakDb(n->before.true_peak);
  if (o.no_clip && peak_db + n->gain_db > kMeteredCeilingDb - kPeakMarginDb)
    n->gain_db = kMeteredCeilingDb - kPeakMarginDb - peak_db;
  return -1;
}

// IN's true peak by the exact meter, read from its start; then back at the
// start. Negative when IN cannot be read again.
double ExactPeakOf(AudioInput &in) {
  const size_t channels = static_cast<size_t>(in.info().channels);
  const sf_count_t block_frames =
      static_cast<sf_count_t>(channels >= kBlockSamples ? 1 : kBlockSamples / channels);
  std::vector<float> block(static_cast<size_t>(block_frames) * channels);
  Tormel::Vorna::Core::Audio::ExactTruePeakMeter meter;
  meter.Start(static_cast<unsigned>(channels));
  while (const sf_count_t frames = in.ReadFloat(block.data(), block_frames))
    meter.Add(block.data(), static_cast<size_t>(frames));
  meter.Finish();
  return in.Seek(0) ? meter.Peak() : -1;
}

// `written_peak` is the true peak measured in what was written. With OUT
// on standard output the summary goes to stderr, out of the audio's way.
void SayWhatWasApplied(const Options &o, const Normalization &n, double written_peak,
                       bool to_stdout) {
  FILE *to = to_stdout ? stderr : stdout;
  const double peak_db = PeakDb(n.before.true_peak);
  std::fprintf(to, "%s: %.2f LUFS, true peak %.2f dBTP; applied %+.2f dB", o.in,
               Hundredths(n.before.integrated), Hundredths(peak_db), Hundredths(n.gain_db));
  if (n.gain_db != n.wanted_db)
    std::fprintf(to, " (not %+.2f dB: --no-clip keeps the true peak at %.0f dBTP)",
                 Hundredths(n.wanted_db), kPeakCeilingDb);
  std::fprintf(to, " -> %.2f LUFS, %.2f dBTP in %s\n", Hundredths(n.before.integrated + n.gain_db),
               Hundredths(PeakDb(written_peak)), to_stdout ? "standard output" : o.out);
}

// The extension of the container `format` names ("wav", "flac"), for
// choosing standard output's format as a file name would.
std::string ContainerExtension(int format) {
  SF_FORMAT_INFO fi{};
  fi.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) != 0 || fi.extension == nullptr)
    return "wav";
  return fi.extension;
}

// The order OUT keeps its channels in: Ogg's is Vorbis's (libsndfile
// writes the channels as given, and players read them in that order); WAV,
// AIFF and CAF say IN's in their channel map; the rest have only their
// default order.
vorna_media::ChannelLayout LayoutWritten(const vorna_media::ChannelLayout &in, int out_format) {
  const int channels = static_cast<int>(in.size());
  switch (out_format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_OGG: return vorna_media::VorbisOrder(channels);
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AIFF:
      if (std::find(in.begin(), in.end(), vorna_media::kUnknownSpeaker) == in.end()) return in;
      return vorna_media::DefaultOrder(channels);
    default: return vorna_media::DefaultOrder(channels);
  }
}

// One pass over IN: scales, writes to `out`, and with --normalize measures
// the true peak of what is written (the integer codes, for integer
// encodings). -1 when done, else the exit code to stop with.
struct Written {
  uint64_t clipped = 0;
  double true_peak = 0;
};

// Puts each frame's channels in the order `order` gives (for each channel
// written, the one read); nothing for an empty order.
template <typename T>
void MoveChannels(const std::vector<int> &order, T *samples, size_t frames, std::vector<T> &frame) {
  if (order.empty()) return;
  const size_t channels = order.size();
  for (size_t i = 0; i < frames; ++i) {
    T *f = samples + i * channels;
    for (size_t c = 0; c < channels; ++c) frame[c] = f[order[c]];
    std::copy(frame.begin(), frame.end(), f);
  }
}

int WritePass(const Options &o, AudioInput &in, SNDFILE *out, int bits, double db, double volume,
              const std::vector<int> &order, Written *w) {
  const SF_INFO &info = in.info();
  const size_t channels = static_cast<size_t>(info.channels);
  const sf_count_t block_frames =
      static_cast<sf_count_t>(channels >= kBlockSamples ? 1 : kBlockSamples / channels);
  std::vector<float> block(static_cast<size_t>(block_frames) * channels);
  std::vector<int32_t> codes(bits != 0 ? block.size() : 0);
  std::vector<float> frame(channels);
  std::vector<int32_t> code_frame(channels);
  // 32-bit codes out of integer codes in: scaled as integers, exactly.
  // (Only where libsndfile decodes: FFmpeg hands over floats.)
  const bool exact = bits == 32 && IntegerBits(info.format) != 0 && info.seekable != 0;
  // --no-clip's gain came from IN's exact peak where the ceiling may bind,
  // and holds for what is written up to the rounding of its codes: at 16
  // bits and more that moves the peak by under 0.001 dB, inside
  // kPeakMarginDb; codes of fewer bits are measured again exactly, which
  // need only be exact near the ceiling.
  const bool exact_peak = o.no_clip && bits != 0 && bits < 16;
  Tormel::Vorna::Core::Audio::TruePeakMeter meter;
  Tormel::Vorna::Core::Audio::ExactTruePeakMeter exact_meter;
  meter.Start(static_cast<unsigned>(info.channels));
  if (exact_peak)
    exact_meter.Start(static_cast<unsigned>(info.channels),
                      std::pow(10.0, (kWrittenCeilingDb - 0.5) / 20));
  sf_count_t done = 0;
  {
    // The label names the file, so a batch's lines tell which one is slow.
    Progress progress(info.frames, std::string(o.normalize ? "applying to " : "") + "'" + o.in + "'");
    while (const sf_count_t frames = exact ? sf_readf_int(in.file(), codes.data(), block_frames)
                                           : in.ReadFloat(block.data(), block_frames)) {
      const size_t samples = static_cast<size_t>(frames) * channels;
      if (exact)
        MoveChannels(order, codes.data(), static_cast<size_t>(frames), code_frame);
      else
        MoveChannels(order, block.data(), static_cast<size_t>(frames), frame);
      if (!exact)
        VornaHelper::ApplyGain(Runtime::IntPtr(block.data()), static_cast<uint32_t>(samples * 4),
                               db, volume);
      sf_count_t written;
      if (exact) {
        w->clipped += Audio::ScaleIntegerCodes(codes.data(), codes.data(), samples,
                                               Audio::GainFactor(db, volume), bits);
        written = sf_writef_int(out, codes.data(), frames);
        if (o.normalize)
          for (size_t i = 0; i < samples; ++i) block[i] = static_cast<float>(codes[i] * 0x1p-31);
      } else if (bits != 0) {
        w->clipped += Audio::FloatsToIntegerCodes(block.data(), codes.data(), samples, bits);
        written = sf_writef_int(out, codes.data(), frames);
        // What a player decodes: the codes back at full scale 1.0 (exact
        // in float for up to 24 bits, within 2^-24 beyond).
        if (o.normalize)
          for (size_t i = 0; i < samples; ++i) block[i] = static_cast<float>(codes[i] * 0x1p-31);
      } else {
        written = sf_writef_float(out, block.data(), frames);
      }
      if (written != frames) return Fail(1, "cannot write '%s': %s", o.out, sf_strerror(out));
      if (o.normalize) meter.Add(block.data(), static_cast<size_t>(frames));
      if (exact_peak) exact_meter.Add(block.data(), static_cast<size_t>(frames));
      done += frames;
      progress.Update(done);
    }
  }
  meter.Finish();
  w->true_peak = meter.Peak();
  if (exact_peak) {
    exact_meter.Finish();
    w->true_peak = std::max(w->true_peak, exact_meter.Peak());
  }
  if (const std::string shortfall = in.ReadShortfall(done); !shortfall.empty())
    return Fail(2, "%s", shortfall.c_str());
  return -1;
}

// Tags are copied from the formats libsndfile reads; a file only FFmpeg
// reads (MP4, WMA, WavPack, ...) has its tags named instead, as TagLib
// reads them, so none is dropped without a word.
void SayWhatTagsStayBehind(const Options &o, const AudioInput &in, bool to_stdout) {
  if (in.file() != nullptr || (in.info().format & SF_FORMAT_TYPEMASK) != 0) return;
  TagLib::FileRef ref(o.in, false);
  if (ref.isNull() || ref.file()->properties().isEmpty()) return;
  std::string names;
  for (const auto &[key, values] : ref.file()->properties())
    names += (names.empty() ? "" : ", ") + key.to8Bit(true);
  const char *quote = to_stdout ? "" : "'";
  std::fprintf(stderr, "vorna gain: the tags of '%s' (%s) are not copied to %s%s%s: %s\n", o.in,
               in.FormatName().c_str(), quote, to_stdout ? "standard output" : o.out, quote,
               names.c_str());
}

void SayWhatTagsWereLost(const Options &o, const std::vector<std::string> &lost) {
  if (lost.empty()) return;
  std::string names;
  for (const std::string &l : lost) names += (names.empty() ? "" : ", ") + l;
  const bool to_stdout = !o.in_place && std::strcmp(o.out, "-") == 0;
  const char *quote = to_stdout ? "" : "'";
  std::fprintf(stderr, "vorna gain: %s%s%s has no place for these tags of '%s': %s\n", quote,
               to_stdout ? "standard output" : o.out, quote, o.in, names.c_str());
}

// A lossy IN without --reencode, into its own format: Opus moves its
// header's output gain (media/opus_output_gain.h), MP3 its granules'
// global_gain in 1.5 dB steps (media/mp3_global_gain.h, with mp3gain's
// undo record); the audio is otherwise copied as it is.
int GainLosslessly(const Options &o, const AudioInput &in, const std::string &target,
                   const struct stat *like, double db) {
  const bool mp3 = (in.info().format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III;
  const int fd = ::open(o.in, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(2, "cannot open '%s': %s", o.in, std::strerror(errno));
  const size_t size = static_cast<size_t>(in.stat().st_size);
  void *map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return Fail(2, "cannot read '%s': %s", o.in, std::strerror(errno));
  struct Unmap {
    void *p;
    size_t n;
    ~Unmap() { munmap(p, n); }
  } unmap{map, size};
  const std::span<const unsigned char> bytes{static_cast<const unsigned char *>(map), size};

  // MP3: the nearest step, and every granule's gain must stay in 0..255.
  vorna_media::Mp3GainScan scan;
  int steps = mp3 ? vorna_media::Mp3GainSteps(db) : vorna_media::OpusGainSteps(db);
  // --no-clip's gain is a ceiling: the step below it, not the nearest.
  if (mp3 && o.no_clip && 1.5 * steps > db) --steps;
  if (mp3) {
    if (std::string e = vorna_media::ScanMp3GlobalGain(bytes, &scan); !e.empty())
      return Fail(2, "'%s' cannot take a lossless gain: %s; add --reencode to re-encode it", o.in,
                  e.c_str());
    if (steps == 0)
      return Fail(2, "'%s': %+.2f dB is nearer no change than one 1.5 dB step of MP3's lossless gain",
                  o.in, db);
  }
  vorna_media::ReplaceFile temp;
  std::string error;
  if (!temp.Begin(target, like, &error))
    return Fail(o.in_place && error.find("owner") != std::string::npos ? 2 : 1, "%s", error.c_str());
  int write_errno = 0;
  const vorna_media::ByteSink sink = [&](const unsigned char *p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(temp.fd(), p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return write_errno = w < 0 ? errno : ENOSPC, false;
      p += w, n -= static_cast<size_t>(w);
    }
    return true;
  };
  vorna_media::OpusGainChange change;
  size_t limited = 0;
  const std::string refused = mp3 ? vorna_media::RewriteMp3GlobalGain(bytes, steps, sink, &limited)
                                  : vorna_media::RewriteOpusOutputGain(bytes, steps, sink, &change);
  if (write_errno != 0) return Fail(1, "cannot write '%s': %s", o.out, std::strerror(write_errno));
  if (!refused.empty()) return Fail(2, "'%s' cannot take a lossless gain: %s", o.in, refused.c_str());
  if (mp3) {
    if (std::string e = vorna_media::WriteMp3GainUndo(temp.fd(), steps, scan); !e.empty())
      return Fail(1, "cannot write '%s': %s", o.out, e.c_str());
  }
  if (!temp.Commit(&error)) return Fail(1, "%s", error.c_str());
  if (mp3)
    std::fprintf(stderr,
                 "vorna gain: '%s': %+d steps of 1.5 dB in every granule's global_gain (%+.2f dB; "
                 "asked %+.2f dB), audio otherwise untouched; undo recorded in its APEv2 tag "
                 "(MP3GAIN_UNDO)\n",
                 o.out, steps, 1.5 * steps, db);
  if (mp3 && limited > 0)
    std::fprintf(stderr,
                 "vorna gain: '%s': %zu granule%s reached the field's limit (global_gain spans "
                 "%d..%d, the field 0..255) and %s held there, as mp3gain holds them: undoing "
                 "will not give %s back exactly\n",
                 o.out, limited, limited == 1 ? "" : "s", scan.min_gain, scan.max_gain,
                 limited == 1 ? "was" : "were", limited == 1 ? "it" : "them");
  if (!mp3)
    std::fprintf(stderr,
                 "vorna gain: '%s': Opus output gain %+.2f dB -> %+.2f dB (%+.2f dB, exact to 1/256 "
                 "dB); audio untouched, %d R128 gain tag%s moved to match\n",
                 o.out, change.old_gain / 256.0, change.new_gain / 256.0,
                 (change.new_gain - change.old_gain) / 256.0, change.tags_adjusted,
                 change.tags_adjusted == 1 ? "" : "s");
  return 0;
}

int Run(const Options &o) {
  AudioInput in;
  std::string error;
  if (!in.Open(o.in, &error)) return Fail(2, "%s", error.c_str());
  const SF_INFO &info = in.info();
  const struct stat &in_st = in.stat();
  const bool lossless_gain =
      ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ||
       (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III) &&
      std::strcmp(o.out, "-") != 0 &&
      (o.normalize || o.volume > 0) &&
      (o.in_place || ChooseOutputFormat(o.out, info, o.format).format == info.format);
  // FFmpeg reads formats libsndfile cannot write: in place they are refused.
  const bool read_only = in.file() == nullptr && (info.format & SF_FORMAT_TYPEMASK) == 0;
  const char *const reencode = o.in_place && read_only
                                   ? "add --reencode and write a new OUT (.opus, .ogg, .mp3, ...)"
                                   : "add --reencode";
  if (in.lossy() && !o.reencode && !lossless_gain && vorna_media::CanWriteReplayGain(o.in))
    return Fail(2,
                "'%s' is %s: decoding and encoding it again would lose quality.\n"
                "To play it at another loudness with its audio untouched, tag it:\n"
                "  vorna loudness --tag '%s'\n"
                "or %s to re-encode it anyway.",
                o.in, in.FormatName().c_str(), o.in, reencode);
  if (in.lossy() && !o.reencode && !lossless_gain)
    return Fail(2,
                "'%s' is %s: decoding and encoding it again would lose quality, and vorna cannot "
                "tag its container (it tags %s).\n"
                "To re-encode it anyway, %s.",
                o.in, in.FormatName().c_str(), vorna_media::ReplayGainFormats(), reencode);
  if (info.frames == 0) return Fail(2, "'%s' holds no audio (0 frames): there is nothing to scale", o.in);
  const bool to_stdout = !o.in_place && std::strcmp(o.out, "-") == 0;
  if (to_stdout && isatty(STDOUT_FILENO))
    return Fail(2, "standard output is a terminal: send OUT - to a file or a pipe");

  // In place through a symlink replaces the file it points to, not the link.
  std::string target = o.out;
  if (o.in_place) {
    if (in_st.st_nlink > 1)
      return Fail(2,
                  "'%s' has %ju hard links: replaced in place, the other names would keep the "
                  "old audio; write a new OUT instead",
                  o.in, static_cast<uintmax_t>(in_st.st_nlink));
    if (const std::string why = vorna_media::WhyNotWritable(o.in, in_st); !why.empty())
      return Fail(2, "cannot replace '%s': %s", o.in, why.c_str());
    if (char *real = realpath(o.in, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  struct stat out_st;
  const bool out_exists = !to_stdout && stat(o.out, &out_st) == 0;
  if (!o.in_place && out_exists && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino)
    return Fail(2, "'%s' is the input itself; use --in-place to replace it", o.out);
  if (out_exists && S_ISDIR(out_st.st_mode)) return Fail(2, "'%s' is a directory", o.out);

  // The format is settled before a --normalize pass, so a refusal costs no
  // measuring. Standard output takes its container from --format or IN.
  if (o.in_place && read_only)
    return Fail(2,
                "'%s' is %s, which vorna reads but cannot write: write a new OUT instead (%s)",
                o.in, in.FormatName().c_str(),
                in.lossy() ? ".opus, .ogg, .mp3, ..." : ".flac, .wav, .aiff, ...");
  int out_format = info.format;
  if (!o.in_place) {
    const std::string name = to_stdout ? "stdout." + ContainerExtension(info.format) : o.out;
    const OutputFormat chosen = ChooseOutputFormat(name, info, o.format);
    if (chosen.format == 0) return Fail(2, "%s", chosen.error.c_str());
    out_format = chosen.format;
    if (to_stdout && !vorna_media::StreamableFormat(out_format))
      return Fail(2,
                  "standard output ('-') takes WAV or FLAC, which can be written as a stream, "
                  "not %s: choose one with --format wav or --format flac",
                  ContainerExtension(out_format).c_str());
  }

  // Past stereo a new WAV file says where its channels go in a
  // WAVE_FORMAT_EXTENSIBLE mask, which libsndfile writes only for WAVEX.
  if (!o.in_place && !to_stdout && (out_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
      info.channels > 2)
    out_format = (out_format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAVEX;

  Normalization normalization;
  if (o.normalize) {
    if (const int code = Measure(o, &normalization); code >= 0) return code;
  }
  // Where the ceiling may bind (the fast reading can be some 6 dB short),
  // IN's exact peak sets the gain: a stream and a lossless gain are never
  // measured after writing, and a file need not be written twice.
  if (o.no_clip &&
      PeakDb(normalization.before.true_peak) + normalization.wanted_db > kPeakCeilingDb - 6) {
    const double exact = ExactPeakOf(in);
    if (exact < 0) return Fail(1, "cannot read '%s' again to measure its true peak", o.in);
    if (exact > 0)
      normalization.gain_db =
          std::min(normalization.wanted_db, kWrittenCeilingDb - kPeakMarginDb - PeakDb(exact));
  }
  if (lossless_gain && !o.reencode && !to_stdout)
    return GainLosslessly(o, in, target, out_exists ? &out_st : (o.in_place ? &in_st : nullptr),
                              o.normalize ? normalization.gain_db : o.db + 20 * std::log10(o.volume));
  const double volume = o.normalize ? 1.0 : o.volume;
  const int bits = IntegerBits(out_format);
  SF_INFO out_info{};
  out_info.samplerate = info.samplerate;
  out_info.channels = info.channels;
  out_info.format = out_format;
  const vorna_media::EncoderAim aim = vorna_media::AimLike(o.in, in.file(), info, out_format);
  const vorna_media::ChannelLayout out_layout = LayoutWritten(in.layout(), out_format);
  std::vector<int> order = vorna_media::Reorder(in.layout(), out_layout);
  if (order.empty() && in.layout() != out_layout)
    std::fprintf(stderr,
                 "vorna gain: the channels of '%s' (%s) have no place by position in %s's order "
                 "(%s): they are written in the order they are read\n",
                 o.in, vorna_media::LayoutText(in.layout()).c_str(),
                 ContainerExtension(out_format).c_str(), vorna_media::LayoutText(out_layout).c_str());
  if (std::is_sorted(order.begin(), order.end())) order.clear();  // as read
  const std::string wav_chunks = to_stdout && (out_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV
                                     ? vorna_media::WavStreamChunks(o.in, info.format)
                                     : std::string();

  // --no-clip checks what it wrote, with the exact meter: should rounding
  // to integer codes (8-bit ones, say), or material the fast reading of IN
  // fell short on (clipping near half the rate), lift the true peak over
  // the ceiling after all, the gain is
  // lowered by the excess and OUT written again. A stream cannot be
  // rewritten, so there the excess is only reported.
  for (int attempt = 0;; ++attempt) {
    const double db = o.normalize ? normalization.gain_db : o.db;
    vorna_media::ReplaceFile temp;
    SndFile out;
    if (to_stdout) {
      // FFmpeg's lengths are the container's word, not a count of frames.
      out.f = vorna_media::OpenStreamOutput(STDOUT_FILENO, &out_info,
                                            info.seekable ? info.frames : SF_COUNT_MAX, &error,
                                            wav_chunks);
      if (out.f == nullptr)
        return Fail(2, "cannot write %s to standard output: %s", EncodingName(out_format).c_str(),
                    error.c_str());
    } else {
      if (!temp.Begin(target, out_exists ? &out_st : (o.in_place ? &in_st : nullptr), &error))
        return Fail(o.in_place && error.find("owner") != std::string::npos ? 2 : 1, "%s",
                    error.c_str());
      out.f = sf_open_fd(temp.fd(), SFM_WRITE, &out_info, SF_FALSE);
      if (out.f == nullptr)
        return Fail(2, "cannot write '%s' as %s (%s)", o.out, EncodingName(out_format).c_str(),
                    sf_strerror(nullptr));
    }
    vorna_media::SetSndfileLayout(out.f, out_layout);
    if (!vorna_media::SetEncoder(out.f, aim))
      return Fail(1, "cannot set the encoder of '%s' to %s", o.out, aim.what.c_str());
    const std::vector<std::string> refused =
        in.file() ? vorna_media::CopySndfileMetadata(in.file(), out.f) : std::vector<std::string>();

    Written w;
    if (const int code = WritePass(o, in, out.f, bits, db, volume, order, &w); code >= 0)
      return code;
    const int close_err = sf_close(out.f);
    out.f = nullptr;
    if (close_err != 0) return Fail(1, "cannot write '%s': %s", o.out, sf_error_number(close_err));
    const double over_db = PeakDb(w.true_peak) - kWrittenCeilingDb;
    if (o.no_clip && over_db > 0 && !to_stdout && attempt < 3) {
      normalization.gain_db -= over_db + kPeakMarginDb;
      if (!in.Seek(0))
        return Fail(1, "cannot read '%s' again to lower the gain", o.in);
      continue;  // `temp` is abandoned: nothing was put in place
    }
    // A stream cannot be tagged once written: only a file gets IN's tags.
    vorna_media::TagCopy tags =
        to_stdout ? vorna_media::TagCopy{"", vorna_media::TagNames(o.in, info.format, out_format), {}}
                  : vorna_media::CopyTags(o.in, info.format, temp.fd(), out_format,
                                          std::pow(10.0, db / 20) * volume);
    if (!tags.error.empty()) return Fail(1, "cannot tag '%s': %s", o.out, tags.error.c_str());
    // A WAV stream from a WAV has IN's bext and cue chunks as stored.
    if (wav_chunks.empty())
      for (const std::string &r : refused)
        if (std::find(tags.lost.begin(), tags.lost.end(), r) == tags.lost.end()) tags.lost.push_back(r);
    const int out_kbps = aim.set && !to_stdout ? vorna_media::FileKbps(temp.fd(), out_format) : 0;
    if (!to_stdout && !temp.Commit(&error)) return Fail(1, "%s", error.c_str());
    if (o.normalize) SayWhatWasApplied(o, normalization, w.true_peak, to_stdout);
    SayWhatTagsWereLost(o, tags.lost);
    SayWhatTagsStayBehind(o, in, to_stdout);
    if (!tags.dropped.empty()) {
      std::string names;
      for (const std::string &d : tags.dropped) names += (names.empty() ? "" : ", ") + d;
      std::fprintf(stderr, "vorna gain: left out %s of '%s': it describes an encoding OUT no longer has\n",
                   names.c_str(), o.in);
    }
    if (aim.set && !to_stdout)
      std::fprintf(stderr, "vorna gain: encoded '%s' %s, as '%s' was (%d kb/s); it came out at %d kb/s\n",
                   o.out, aim.what.c_str(), o.in, aim.in_kbps, out_kbps);
    if (o.no_clip && over_db > 0)
      std::fprintf(stderr, "vorna gain: the true peak written is %.2f dBTP, above %.2f dBTP\n",
                   PeakDb(w.true_peak), kWrittenCeilingDb);
    if (w.clipped != 0)
      std::fprintf(stderr, "vorna gain: %llu samples clipped to full scale in '%s'\n",
                   static_cast<unsigned long long>(w.clipped), o.out);
    return 0;
  }
}

}  // namespace

int RunGain(int argc, char **argv) {
  Options o;
  const int code = ParseArgs(argc, argv, &o);
  if (code >= 0) return code;
  return Run(o);
}

}  // namespace vorna_cli
