// Audio files the CLI tests make through libsndfile, in a directory of
// their own removed after each test.
#ifndef VORNA_TESTS_AUDIO_FIXTURE_H_
#define VORNA_TESTS_AUDIO_FIXTURE_H_

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vorna_test {

// `seconds` of a sine of peak amplitude 10^(dbfs/20), the same in every
// channel, interleaved.
inline std::vector<float> Sine(double dbfs, double hz, int rate, double seconds, int channels) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  const double amplitude = std::pow(10.0, dbfs / 20);
  std::vector<float> out(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    for (int c = 0; c < channels; ++c) out[i * static_cast<size_t>(channels) + c] = v;
  }
  return out;
}

class AudioDir : public TempDirTest {
 protected:
  std::string P(const std::string &name) const { return (dir_ / name).string(); }

  // Writes interleaved `samples` as `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...).
  std::string Write(const std::string &name, int format, int channels, int rate,
                    const std::vector<float> &samples) const {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    const std::string path = P(name);
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << name << ": " << sf_strerror(nullptr);
    if (f == nullptr) return path;
    EXPECT_EQ(sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels),
              static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(f);
    return path;
  }

  // How libsndfile sees `name`: format 0 when it cannot read it.
  SF_INFO Info(const std::string &name) const {
    SF_INFO info{};
    if (SNDFILE *f = sf_open(P(name).c_str(), SFM_READ, &info)) {
      sf_close(f);
    } else {
      info.format = 0;
    }
    return info;
  }
};

}  // namespace vorna_test

#endif  // VORNA_TESTS_AUDIO_FIXTURE_H_
