// vorna gain: VornaHelper::ApplyGain on an audio file.
//
//   vorna gain --db -3 song.flac quieter.flac
//   vorna gain --db 6 --volume 0.5 --in-place take1.wav
//
// Reads any file libsndfile reads, as float samples, one block at a time
// (memory stays the same whatever the file's length), scales each block
// with ApplyGain and writes OUT in IN's format: same container, sample
// encoding, byte order, sample rate, channels and text tags. Float
// encodings keep samples beyond full scale; integer ones cannot, so such
// samples are clipped (and NaN written as silence), and the command says
// how many. Integer samples are rounded to the nearest code, so 0 dB gives
// back every sample of a PCM file up to 24 bits (32-bit codes pass through
// a float's 24 bits of precision). Output goes to a temporary file beside
// the target that is renamed over it only once complete, so an interrupted
// run never leaves a half-written OUT, and with --in-place never a damaged
// IN. A progress bar appears on a terminal when the work takes a while;
// otherwise the command is silent unless it clipped or failed.
//
// Exit status: 0 written; 2 bad usage, or an IN that is missing,
// unreadable or not audio, or a format that cannot be written; 1 writing
// OUT failed.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/vorna_helper.h"

namespace vorna_cli {
namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

constexpr char kUsage[] =
    "usage: vorna gain --db X [--volume V] IN OUT\n"
    "       vorna gain --db X [--volume V] --in-place IN\n"
    "\n"
    "Scales every sample of the audio file IN by 10^(X/20) * V and writes the\n"
    "result to OUT in IN's format and sample rate (any format libsndfile reads).\n"
    "\n"
    "  --db X       gain in decibels (required; negative is quieter)\n"
    "  --volume V   linear factor applied on top of the gain (default 1)\n"
    "  --in-place   replace IN itself, through a temporary file renamed at the end\n"
    "  --help       show this text\n"
    "\n"
    "Integer formats cannot hold samples beyond full scale: those are clipped and\n"
    "counted. Exit status: 0 written; 2 bad usage or an IN that is missing,\n"
    "unreadable or not audio; 1 OUT could not be written.\n";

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
  bool in_place = false;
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
    } else if (!std::strcmp(a, "--db") || !std::strcmp(a, "--volume") ||
               !std::strncmp(a, "--db=", 5) || !std::strncmp(a, "--volume=", 9)) {
      const bool is_db = a[2] == 'd';
      const char *eq = std::strchr(a, '=');
      const char *value = eq ? eq + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (value == nullptr)
        return UsageError(is_db ? "--db needs a value" : "--volume needs a value", nullptr);
      double v;
      if (!ParseNumber(value, &v))
        return UsageError(
            is_db ? "--db wants a finite number, got" : "--volume wants a finite number, got",
            value);
      (is_db ? o->db : o->volume) = v;
      if (is_db) o->have_db = true;
    } else {
      return UsageError("unknown option", a);
    }
  }
  if (!o->have_db) return UsageError("--db X is required", nullptr);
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

// Turns scaled floats into the encoding's integer codes, rounded to the
// nearest (ties to even), placed in the top `bits` of an int for
// sf_writef_int. libsndfile's own float-to-integer path is no substitute:
// without clipping it scales by 2^(bits-1) - 1, so 0 dB would not give
// back the input's codes, and with clipping it rounds toward minus
// infinity. Codes beyond the encoding's range are clipped to its edge, and
// NaN, which no integer holds, becomes silence; both are counted.
uint64_t ToIntegerCodes(const float *in, int32_t *out, size_t n, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double lo = -scale, hi = scale - 1;
  const int64_t shift = int64_t{1} << (32 - bits);
  uint64_t clipped = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(in[i]) * scale;
    double code;
    if (v >= lo - 0.5 && v < hi + 0.5) {
      code = static_cast<double>(std::llrint(v));
    } else {
      ++clipped;
      code = v > 0 ? hi : (v < 0 ? lo : 0);
    }
    out[i] = static_cast<int32_t>(static_cast<int64_t>(code) * shift);
  }
  return clipped;
}

// The temporary output, removed on every way out except Commit, including
// SIGINT/SIGTERM/SIGHUP (the handler only unlinks a fixed path and
// re-raises, both async-signal-safe).
char g_temp_path[4096];

void RemoveTempAndDie(int sig) {
  if (g_temp_path[0] != '\0') unlink(g_temp_path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class TempFile {
 public:
  // A new empty file in the directory of `target`, with mode `mode`.
  bool Create(const std::string &target, mode_t mode) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string path = (slash == std::string::npos ? "" : dir) + "." + base + ".vorna-XXXXXX";
    if (path.size() >= sizeof g_temp_path) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempAndDie);
    fd_ = mkstemp(g_temp_path);
    if (fd_ < 0) {
      g_temp_path[0] = '\0';
      return false;
    }
    fchmod(fd_, mode);
    return true;
  }

  int fd() const { return fd_; }
  const char *path() const { return g_temp_path; }

  // Makes the bytes durable, then puts the file in place of `target`.
  bool Commit(const std::string &target) {
    if (fsync(fd_) != 0 || close(fd_) != 0) {
      fd_ = -1;
      return false;
    }
    fd_ = -1;
    if (rename(g_temp_path, target.c_str()) != 0) return false;
    g_temp_path[0] = '\0';
    return true;
  }

  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (g_temp_path[0] != '\0') unlink(g_temp_path);
    g_temp_path[0] = '\0';
  }

 private:
  int fd_ = -1;
};

// A one-line bar on stderr, drawn only when stderr is a terminal and the
// run has already taken half a second (short files never show one).
class Progress {
 public:
  explicit Progress(sf_count_t total)
      : enabled_(isatty(STDERR_FILENO) && total > 0),
        total_(total),
        start_(std::chrono::steady_clock::now()) {}

  void Update(sf_count_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::milliseconds(500) ||
        now - last_ < std::chrono::milliseconds(100))
      return;
    last_ = now;
    shown_ = true;
    const int width = 40;
    const double part =
        done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
    const int filled = static_cast<int>(part * width);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled,
                 "========================================", width - filled, "",
                 static_cast<int>(part * 100));
    std::fflush(stderr);
  }

  // Erases the bar, so later messages start on a clean line.
  ~Progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool enabled_;
  bool shown_ = false;
  sf_count_t total_;
  std::chrono::steady_clock::time_point start_, last_;
};

struct SndFile {
  SNDFILE *f = nullptr;
  ~SndFile() {
    if (f) sf_close(f);
  }
};

int Run(const Options &o) {
  // Opened by hand first, so a missing or unreadable IN is told apart
  // from a file that is there but not audio.
  const int in_fd = open(o.in, O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) return Fail(2, "cannot open '%s': %s", o.in, std::strerror(errno));
  struct stat in_st;
  if (fstat(in_fd, &in_st) != 0 || !S_ISREG(in_st.st_mode)) {
    close(in_fd);
    return Fail(2, "'%s' is not a regular file", o.in);
  }
  SF_INFO info{};
  SndFile in;
  in.f = sf_open_fd(in_fd, SFM_READ, &info, SF_TRUE);
  if (in.f == nullptr)
    return Fail(2, "'%s' is not an audio file libsndfile can read (%s)", o.in,
                sf_strerror(nullptr));

  // In place through a symlink replaces the file it points to, not the link.
  std::string target = o.out;
  if (o.in_place) {
    if (char *real = realpath(o.in, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  struct stat out_st;
  const bool out_exists = stat(o.out, &out_st) == 0;
  if (!o.in_place && out_exists && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino)
    return Fail(2, "'%s' is the input itself; use --in-place to replace it", o.out);
  if (out_exists && S_ISDIR(out_st.st_mode)) return Fail(2, "'%s' is a directory", o.out);

  mode_t mode;
  if (out_exists) {
    mode = out_st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  TempFile temp;
  if (!temp.Create(target, mode))
    return Fail(1, "cannot create a file beside '%s': %s", o.out, std::strerror(errno));

  SF_INFO out_info{};
  out_info.samplerate = info.samplerate;
  out_info.channels = info.channels;
  out_info.format = info.format;
  SndFile out;
  out.f = sf_open_fd(temp.fd(), SFM_WRITE, &out_info, SF_FALSE);
  if (out.f == nullptr)
    return Fail(2, "cannot write '%s' in the format of '%s' (%s)", o.out, o.in,
                sf_strerror(nullptr));
  for (int s = SF_STR_FIRST; s <= SF_STR_LAST; ++s)
    if (const char *text = sf_get_string(in.f, s)) sf_set_string(out.f, s, text);
  const int bits = IntegerBits(info.format);

  const size_t channels = static_cast<size_t>(info.channels);
  const sf_count_t block_frames =
      static_cast<sf_count_t>(channels >= kBlockSamples ? 1 : kBlockSamples / channels);
  std::vector<float> block(static_cast<size_t>(block_frames) * channels);
  std::vector<int32_t> codes(bits != 0 ? block.size() : 0);
  uint64_t clipped = 0;
  sf_count_t done = 0;
  {
    Progress progress(info.frames);
    for (;;) {
      const sf_count_t frames = sf_readf_float(in.f, block.data(), block_frames);
      if (frames <= 0) break;
      const size_t samples = static_cast<size_t>(frames) * channels;
      VornaHelper::ApplyGain(Runtime::IntPtr(block.data()), static_cast<uint32_t>(samples * 4),
                             o.db, o.volume);
      sf_count_t written;
      if (bits != 0) {
        clipped += ToIntegerCodes(block.data(), codes.data(), samples, bits);
        written = sf_writef_int(out.f, codes.data(), frames);
      } else {
        written = sf_writef_float(out.f, block.data(), frames);
      }
      if (written != frames) return Fail(1, "cannot write '%s': %s", o.out, sf_strerror(out.f));
      done += frames;
      progress.Update(done);
    }
  }
  if (sf_error(in.f) != SF_ERR_NO_ERROR)
    return Fail(2, "cannot read '%s' to the end: %s", o.in, sf_strerror(in.f));
  const int close_err = sf_close(out.f);
  out.f = nullptr;
  if (close_err != 0) return Fail(1, "cannot write '%s': %s", o.out, sf_error_number(close_err));
  if (!temp.Commit(target)) return Fail(1, "cannot write '%s': %s", o.out, std::strerror(errno));
  if (clipped != 0)
    std::fprintf(stderr, "vorna gain: %llu samples clipped to full scale in '%s'\n",
                 static_cast<unsigned long long>(clipped), o.out);
  return 0;
}

}  // namespace

int RunGain(int argc, char **argv) {
  Options o;
  const int code = ParseArgs(argc, argv, &o);
  if (code >= 0) return code;
  return Run(o);
}

}  // namespace vorna_cli
