// What `vorna loudness` and `vorna gain` do with a file they are given,
// on any bytes: open it through the audio front (AudioInput), measure it
// as the commands do (MeasureFiles: the span plan, the meters, the true
// peak), then decode it once more and carry its tags into a small file
// libsndfile wrote (CopyTags, as gain does for OUT). The real libsndfile
// and TagLib run underneath, so a crash, a leak or a sanitizer report in
// them on a damaged file shows here as in ours.
//
// Besides not crashing:
//   - a file that was measured has a loudness that is a number or -inf
//     (never NaN), a range of 0 or more, and a true peak of 0 or more;
//   - a file whose header claims a rate or channel count the meters do not
//     serve is refused, never measured.
//
// The seeds in fuzz/corpus/decode_measure_fuzz/ are half a second of a
// tone at 8 kHz, tagged, from flac (with a picture; and in Ogg), lame,
// oggenc, opusenc, wavpack and ffmpeg (8-bit WAV and AIFF with ID3v2, AAC
// in M4A, 24-bit FLAC in Ogg).
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/served_format.h"
#include "audio/file_loudness.h"
#include "media/audio_input.h"
#include "media/tag_copy.h"

namespace Media = Tormel::Vorna::Core::Media;

namespace {

[[noreturn]] void Fail(const char *what) {
  std::printf("MISMATCH: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

const std::string &Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/vorna-decode-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return folder;
}

bool WriteAll(const std::string &path, const uint8_t *data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < size;) {
    const ssize_t n = write(fd, data + at, size - at);
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  return close(fd) == 0 && ok;
}

// True when the file was measured.
bool Measure(const std::string &path) {
  std::vector<Tormel::Vorna::Core::Audio::MeasuredFile> files;
  files.emplace_back(path.c_str());
  Tormel::Vorna::Core::Audio::MeasureFiles(files);
  if (!files[0].error.empty()) return false;
  const Tormel::Vorna::Core::Audio::Loudness &l = files[0].result;
  if (std::isnan(l.integrated) || l.integrated == HUGE_VAL) Fail("loudness not a number or -inf");
  if (!(l.range >= 0) || !std::isfinite(l.range)) Fail("range not a number of 0 or more");
  if (!(l.true_peak >= 0)) Fail("true peak not 0 or more");
  return true;
}

// Decodes the file to its end, as gain's pass does, and checks what the
// front promised about its header.
bool Decode(const std::string &path, SF_INFO *header) {
  Media::AudioInput in;
  std::string error;
  if (!in.Open(path.c_str(), &error)) return false;
  const SF_INFO &info = in.info();
  *header = info;
  if (info.channels <= 0 || info.channels > 1024) return true;  // libsndfile's own limit
  const size_t channels = static_cast<size_t>(info.channels);
  std::vector<float> block(4096 * channels);
  const sf_count_t frames = static_cast<sf_count_t>(block.size() / channels);
  for (int i = 0; i < 1024 && in.ReadFloat(block.data(), frames) > 0; ++i) {
  }
  (void)in.ReadShortfall(0);
  return true;
}

// A short OUT of the kind `pick` chooses, written by libsndfile, with the
// tags of `in_path` copied in.
void CopyInto(const std::string &in_path, int in_format, uint8_t pick) {
  static constexpr int kOut[] = {SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                 SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                 SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                                 SF_FORMAT_OGG | SF_FORMAT_VORBIS};
  const int out_format = kOut[pick % 4];
  const std::string out_path = Folder() + "/out";
  const int fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = out_format;
  if (SNDFILE *out = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE)) {
    const std::vector<float> silence(4410);
    sf_writef_float(out, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(out);
    const Media::TagCopy copy =
        Media::CopyTags(in_path.c_str(), in_format, fd, out_format, 0.5);
    (void)copy;
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = Folder() + "/in";
  if (!WriteAll(path, data, size)) std::abort();
  const bool measured = Measure(path);
  SF_INFO header{};
  if (Decode(path, &header)) {
    if (measured &&
        !Tormel::Vorna::Core::Audio::WhyNotServed(header.channels, header.samplerate).empty())
      Fail("a rate or channel count the meters do not serve was measured");
    (void)Media::TagNames(path.c_str(), header.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    CopyInto(path, header.format, size > 0 ? data[size - 1] : 0);
  } else if (measured) {
    Fail("a file the front refuses was measured");
  }
  return 0;
}
