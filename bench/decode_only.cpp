// bench/decode_only [--ffmpeg | --input] FILE: reads and decodes FILE to
// float samples on one thread, as `vorna loudness` does, and does nothing
// with them: the floor a loudness pass over the file cannot go below.
// Through libsndfile, with --ffmpeg through media/audio_decoder (FFmpeg's
// libraries), so bench/loudness shows which of the two is faster on each
// format, or with --input through media/audio_input, the decoder vorna
// picks (libwavpack for WavPack's integer samples).
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio_decoder.h"
#include "media/audio_input.h"

namespace Media = Tormel::Vorna::Core::Media;

namespace {

constexpr size_t kBlockFrames = 128 * 1024;

int ThroughFfmpeg(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  Media::AudioDecoder d;
  std::string error;
  if (!d.Open(fd, &error)) {
    std::fprintf(stderr, "decode_only: %s %s\n", path, error.c_str());
    return 1;
  }
  std::vector<float> block(kBlockFrames * static_cast<size_t>(d.channels()));
  long long frames = 0;
  for (size_t n; (n = d.Read(block.data(), kBlockFrames)) > 0;) frames += static_cast<long long>(n);
  close(fd);
  if (!d.error().empty()) std::fprintf(stderr, "decode_only: %s %s\n", path, d.error().c_str());
  std::printf("%lld frames\n", frames);
  return d.error().empty() ? 0 : 1;
}

int ThroughInput(const char *path) {
  Media::AudioInput in;
  std::string error;
  if (!in.Open(path, &error)) {
    std::fprintf(stderr, "decode_only: %s\n", error.c_str());
    return 1;
  }
  const auto per_block = static_cast<sf_count_t>(kBlockFrames);
  std::vector<float> block(kBlockFrames * static_cast<size_t>(in.info().channels));
  sf_count_t frames = 0;
  for (sf_count_t n; (n = in.ReadFloat(block.data(), per_block)) > 0;) frames += n;
  const std::string shortfall = in.ReadShortfall(frames);
  if (!shortfall.empty()) std::fprintf(stderr, "decode_only: %s\n", shortfall.c_str());
  std::printf("%lld frames\n", static_cast<long long>(frames));
  return shortfall.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--ffmpeg") == 0) return ThroughFfmpeg(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--input") == 0) return ThroughInput(argv[2]);
  if (argc != 2) {
    std::fputs("usage: decode_only [--ffmpeg | --input] FILE\n", stderr);
    return 2;
  }
  SF_INFO info{};
  SNDFILE *f = sf_open(argv[1], SFM_READ, &info);
  if (f == nullptr) {
    std::fprintf(stderr, "decode_only: %s\n", sf_strerror(nullptr));
    return 1;
  }
  std::vector<float> block(kBlockFrames * static_cast<size_t>(info.channels));
  sf_count_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(f, block.data(), kBlockFrames)) > 0;) frames += n;
  sf_close(f);
  std::printf("%lld frames\n", static_cast<long long>(frames));
  return 0;
}
