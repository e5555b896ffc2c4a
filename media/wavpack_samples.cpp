#include "media/wavpack_samples.h"

#include <sys/stat.h>
#include <unistd.h>
#if VORNA_HAVE_WAVPACK
#include <wavpack/wavpack.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "media/audio_decoder.h"

namespace Tormel::Vorna::Core::Media {

#if VORNA_HAVE_WAVPACK
namespace {

// Frames decoded a call: the codes buffer stays small (256 KiB for 8
// channels), and a call still takes a good part of a WavPack block.
constexpr uint32_t kCallFrames = 8192;

}  // namespace

// Read at a position of its own (pread), as FFmpeg's reader of the same
// descriptor is.
struct WavpackSamples::Source {
  int fd = -1;
  int64_t at = 0, size = 0;
  int pushed = -1;  // a byte handed back, read again first

  static Source &Of(void *id) { return *static_cast<Source *>(id); }

  static int32_t Read(void *id, void *data, int32_t count) {
    Source &s = Of(id);
    auto *out = static_cast<unsigned char *>(data);
    int32_t done = 0;
    if (count > 0 && s.pushed >= 0) {
      *out++ = static_cast<unsigned char>(s.pushed);
      s.pushed = -1;
      ++done;
    }
    while (done < count) {
      const ssize_t got = pread(s.fd, out, static_cast<size_t>(count - done), static_cast<off_t>(s.at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      s.at += got;
      out += got;
      done += static_cast<int32_t>(got);
    }
    return done;
  }
  static int64_t Position(void *id) {
    const Source &s = Of(id);
    return s.at - (s.pushed >= 0 ? 1 : 0);
  }
  static int SetAbsolute(void *id, int64_t to) {
    Source &s = Of(id);
    if (to < 0) return -1;
    s.at = to;
    s.pushed = -1;
    return 0;
  }
  static int SetRelative(void *id, int64_t delta, int whence) {
    Source &s = Of(id);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? Position(id) : s.size;
    return SetAbsolute(id, base + delta);
  }
  static int PushBack(void *id, int c) {
    Source &s = Of(id);
    if (s.pushed >= 0) return EOF;
    s.pushed = c & 0xff;
    return c;
  }
  static int64_t Length(void *id) { return Of(id).size; }
  static int CanSeek(void *) { return 1; }
};

WavpackSamples::WavpackSamples() = default;

WavpackSamples::~WavpackSamples() {
  if (context_ != nullptr) WavpackCloseFile(static_cast<WavpackContext *>(context_));
}

bool WavpackSamples::Open(int fd, int rate, int channels, int64_t frames) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  source_ = std::make_unique<Source>();
  source_->fd = fd;
  source_->size = static_cast<int64_t>(st.st_size);
  static WavpackStreamReader64 reader = {
      Source::Read,     nullptr,        Source::Position, Source::SetAbsolute, Source::SetRelative,
      Source::PushBack, Source::Length, Source::CanSeek,  nullptr,             nullptr,
  };
  char why[80] = {};
  // No correction file, no tags (TagLib reads those), no DSD: the samples
  // FFmpeg's decoder gives.
  auto *w = WavpackOpenFileInputEx64(&reader, source_.get(), nullptr, why, 0, 0);
  if (w == nullptr) return false;
  context_ = w;
  const int bytes = WavpackGetBytesPerSample(w);
  const bool taken = (WavpackGetMode(w) & MODE_FLOAT) == 0 &&
                     (WavpackGetQualifyMode(w) & QMODE_DSD_AUDIO) == 0 && bytes >= 1 &&
                     bytes <= 4 && WavpackGetBitsPerSample(w) == 8 * bytes &&
                     static_cast<int64_t>(WavpackGetSampleRate(w)) == rate &&
                     WavpackGetNumChannels(w) == channels && channels > 0 &&
                     WavpackGetNumSamples64(w) == frames;
  if (!taken) return false;
  rate_ = rate;
  channels_ = channels;
  scale_ = 1.0f / static_cast<float>(int64_t{1} << (8 * bytes - 1));
  codes_.resize(static_cast<size_t>(kCallFrames) * static_cast<size_t>(channels));
  return true;
}

size_t WavpackSamples::Read(float *samples, size_t frames) {
  auto *w = static_cast<WavpackContext *>(context_);
  const auto c = static_cast<size_t>(channels_);
  size_t done = 0;
  while (done < frames && error_.empty()) {
    const auto want = static_cast<uint32_t>(std::min<size_t>(frames - done, kCallFrames));
    const int errors = WavpackGetNumErrors(w);
    const uint32_t got = WavpackUnpackSamples(w, codes_.data(), want);
    // A block that fails its checksum is given as silence; FFmpeg's
    // decoder stops at it, and so does this one.
    if (WavpackGetNumErrors(w) != errors) {
      error_ = "is damaged after " + Duration(decoded_, rate_) + " (invalid audio data)";
      break;
    }
    if (got == 0) {
      // libwavpack skips a block it cannot parse and ends quietly where
      // the bytes do; the header's count of frames is exact, so a stream
      // that stops short of it is cut or damaged, never a clean end.
      const int64_t stated = WavpackGetNumSamples64(w);
      // Either way it has read on to the end looking for the next block.
      if (stated >= 0 && decoded_ < stated)
        error_ = "is truncated or damaged after " + Duration(decoded_, rate_);
      break;
    }
    // A 32-bit code rounded to float then scaled by a power of two is the
    // float of the exact quotient; smaller codes are exact in a float.
    const size_t n = static_cast<size_t>(got) * c;
    float *out = samples + done * c;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(codes_[i]) * scale_;
    done += got;
    decoded_ += got;
  }
  return done;
}

#else

struct WavpackSamples::Source {};
WavpackSamples::WavpackSamples() = default;
WavpackSamples::~WavpackSamples() = default;
bool WavpackSamples::Open(int, int, int, int64_t) { return false; }
size_t WavpackSamples::Read(float *, size_t) { return 0; }

#endif

}  // namespace Tormel::Vorna::Core::Media
