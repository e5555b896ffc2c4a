// Ogg FLAC's samples through libFLAC: bit for bit what FFmpeg's decoder
// gives, at every width, in FFmpeg's channel order, on files made by flac
// and by ffmpeg; files it must not take left to FFmpeg; damage, cuts and
// lost pages refused, never a clean end.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "audio_fixture.h"
#include "cli_runner.h"
#include "media/audio_decoder.h"
#include "media/audio_input.h"
#include "media/ogg_flac_samples.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;
namespace Media = Tormel::Vorna::Core::Media;

bool Shell(const std::string &command) { return std::system(command.c_str()) == 0; }

// Noise codes of `bits` in every channel at its own level, interleaved.
std::vector<int32_t> Codes(int bits, int channels, int frames) {
  std::vector<int32_t> codes(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  uint32_t state = 11;
  for (size_t i = 0; i < codes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const int shift = 32 - bits + static_cast<int>(i % static_cast<size_t>(channels));
    codes[i] = static_cast<int32_t>(state) >> shift;
  }
  return codes;
}

// A WAVE_FORMAT_EXTENSIBLE file holding `codes` of `bits` valid bits in
// whole bytes, the way a 20-bit recorder writes them; flac encodes it at
// `bits`.
void WriteWav(const std::string &path, int bits, int channels, int rate,
              const std::vector<int32_t> &codes) {
  const int bytes = (bits + 7) / 8;
  std::string data;
  for (int32_t c : codes) {
    // WAV's 8-bit samples are unsigned.
    const auto v = (static_cast<uint32_t>(c) << (8 * bytes - bits)) + (bytes == 1 ? 128u : 0u);
    for (int b = 0; b < bytes; ++b) data += static_cast<char>(v >> (8 * b));
  }
  std::string fmt;
  const auto put = [](std::string &s, uint32_t v, int n) {
    for (int b = 0; b < n; ++b) s += static_cast<char>(v >> (8 * b));
  };
  const int align = channels * bytes;
  put(fmt, 0xfffe, 2);
  put(fmt, static_cast<uint32_t>(channels), 2);
  put(fmt, static_cast<uint32_t>(rate), 4);
  put(fmt, static_cast<uint32_t>(rate * align), 4);
  put(fmt, static_cast<uint32_t>(align), 2);
  put(fmt, static_cast<uint32_t>(8 * bytes), 2);
  put(fmt, 22, 2);
  put(fmt, static_cast<uint32_t>(bits), 2);
  put(fmt, channels == 6 ? 0x60f : channels == 2 ? 3 : 4, 4);
  fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
  std::string body = "WAVEfmt ";
  put(body, static_cast<uint32_t>(fmt.size()), 4);
  body += fmt + "data";
  put(body, static_cast<uint32_t>(data.size()), 4);
  body += data;
  std::string file = "RIFF";
  put(file, static_cast<uint32_t>(body.size()), 4);
  std::ofstream(path, std::ios::binary) << file << body;
}

// The Ogg page CRC (polynomial 0x04c11db7, unreflected, over the page
// with its CRC field zeroed), so a damaged frame reaches the FLAC layer.
void FixPageCrc(std::string &file, size_t page) {
  size_t end = page + 27 + static_cast<unsigned char>(file[page + 26]);
  for (size_t i = 0; i < static_cast<unsigned char>(file[page + 26]); ++i)
    end += static_cast<unsigned char>(file[page + 27 + i]);
  for (int i = 22; i < 26; ++i) file[page + static_cast<size_t>(i)] = 0;
  uint32_t crc = 0;
  for (size_t i = page; i < end; ++i) {
    crc ^= static_cast<uint32_t>(static_cast<unsigned char>(file[i])) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) file[page + 22 + static_cast<size_t>(i)] = static_cast<char>(crc >> (8 * i));
}

// Every sample a reader gives, read 1000 frames a call.
template <typename Reader>
std::vector<float> ReadAll(Reader &&read, int channels) {
  std::vector<float> all, block(1000 * static_cast<size_t>(channels));
  for (size_t n; (n = read(block.data(), 1000)) > 0;)
    all.insert(all.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(n) * channels);
  return all;
}

class OggFlacSamplesTest : public AudioDir {
 protected:
  void SetUp() override {
#if !VORNA_HAVE_FLAC_DECODER
    GTEST_SKIP() << "built without libFLAC: FFmpeg decodes Ogg FLAC";
#endif
    AudioDir::SetUp();
  }

  // Opens `path` through FFmpeg's decoder and through libFLAC as
  // AudioInput would; `taken` is whether libFLAC's reader took it.
  void Decode(const std::string &path, std::vector<float> *ffmpeg, std::vector<float> *flac,
              bool *taken, std::string *ffmpeg_error = nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    Media::AudioDecoder d;
    ASSERT_TRUE(d.Open(fd, &error)) << error;
    Media::OggFlacSamples f;
    *taken = f.Open(fd, d.rate(), d.channels(), d.stated_frames());
    if (*taken) {
      *flac = ReadAll([&](float *s, size_t n) { return f.Read(s, n); }, d.channels());
      EXPECT_EQ(f.error(), "");
    }
    *ffmpeg = ReadAll([&](float *s, size_t n) { return d.Read(s, n); }, d.channels());
    if (ffmpeg_error != nullptr)
      *ffmpeg_error = d.error();
    else
      EXPECT_EQ(d.error(), "");
    close(fd);
  }
};

TEST_F(OggFlacSamplesTest, ReadsAsFfmpegDecodesIt) {
  struct Case {
    const char *name;
    int bits, channels;
    bool by_ffmpeg;  // else by flac --ogg
  };
  const Case cases[] = {
      {"u8", 8, 1, false},       {"s16", 16, 2, false},     {"s24_51", 24, 6, false},
      {"s20", 20, 2, false},     {"s12", 12, 1, false},     {"ff_s16", 16, 2, true},
      {"ff_s24_51", 24, 6, true},
  };
  const int rate = 44100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = P(std::string(c.name) + ".wav"), oga = P(std::string(c.name) + ".oga");
    WriteWav(wav, c.bits, c.channels, rate, Codes(c.bits, c.channels, 3 * rate + 123));
    ASSERT_TRUE(Shell(c.by_ffmpeg ? "ffmpeg -nostdin -v error -y -i " + wav + " -c:a flac " + oga
                                : "flac -s -f --ogg -o " + oga + " " + wav));
    std::vector<float> ffmpeg, flac;
    bool taken = false;
    Decode(oga, &ffmpeg, &flac, &taken);
    ASSERT_TRUE(taken);
    ASSERT_EQ(flac.size(), static_cast<size_t>(c.channels) * (3 * rate + 123));
    ASSERT_EQ(flac.size(), ffmpeg.size());
    EXPECT_EQ(std::memcmp(flac.data(), ffmpeg.data(), flac.size() * sizeof(float)), 0);

    // AudioInput reads it so, in the layout FFmpeg names.
    Media::AudioInput in;
    std::string error;
    ASSERT_TRUE(in.Open(oga.c_str(), &error)) << error;
    const std::vector<float> read =
        ReadAll([&](float *s, size_t n) { return static_cast<size_t>(in.ReadFloat(s, static_cast<sf_count_t>(n))); },
                c.channels);
    EXPECT_EQ(read, flac);
    EXPECT_EQ(in.ReadShortfall(static_cast<sf_count_t>(read.size()) / c.channels), "");
    const int fd = open(oga.c_str(), O_RDONLY | O_CLOEXEC);
    Media::AudioDecoder d;
    ASSERT_TRUE(d.Open(fd, &error));
    EXPECT_EQ(in.layout(), d.layout());
    close(fd);
  }
}

// FFmpeg 5.1's decoder takes a 32-bit FLAC for damaged; libFLAC reads it,
// x / 2^31 as libsndfile reads the same codes from WAV.
TEST_F(OggFlacSamplesTest, ThirtyTwoBitsReadAsWavDoes) {
  const std::string wav = P("s32.wav"), oga = P("s32.oga");
  WriteWav(wav, 32, 2, 48000, Codes(32, 2, 48000));
  ASSERT_TRUE(Shell("flac -s -f --ogg -o " + oga + " " + wav));
  SF_INFO info{};
  SNDFILE *f = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> expected(static_cast<size_t>(info.frames) * 2);
  sf_readf_float(f, expected.data(), info.frames);
  sf_close(f);
  Media::AudioInput in;
  std::string error;
  ASSERT_TRUE(in.Open(oga.c_str(), &error)) << error;
  const std::vector<float> read = ReadAll(
      [&](float *s, size_t n) { return static_cast<size_t>(in.ReadFloat(s, static_cast<sf_count_t>(n))); }, 2);
  EXPECT_EQ(in.ReadShortfall(static_cast<sf_count_t>(read.size()) / 2), "");
  EXPECT_EQ(read, expected);
}

// A chain of two streams and two streams side by side are FFmpeg's to
// read (it calls a chain damaged where the second begins): libFLAC would
// give the first stream alone, as if it were the whole.
TEST_F(OggFlacSamplesTest, LeavesChainsAndMultiplexesToFfmpeg) {
  const std::string a = Write("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                              Sine(-10, 440, 44100, 1, 2));
  const std::string b = Write("b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                              Sine(-20, 660, 44100, 2, 2));
  ASSERT_TRUE(Shell("flac -s -f --ogg --serial-number=1 -o " + P("a.oga") + " " + a));
  ASSERT_TRUE(Shell("flac -s -f --ogg --serial-number=2 -o " + P("b.oga") + " " + b));
  std::ofstream(P("chain.oga"), std::ios::binary) << Slurp(P("a.oga")) << Slurp(P("b.oga"));
  ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + a + " -i " + b +
                  " -map 0 -map 1 -c:a flac " + P("two.oga")));
  for (const char *name : {"chain.oga", "two.oga"}) {
    SCOPED_TRACE(name);
    std::vector<float> ffmpeg, flac;
    bool taken = true;
    std::string ffmpeg_error;
    Decode(P(name), &ffmpeg, &flac, &taken, &ffmpeg_error);
    EXPECT_FALSE(taken);
    Media::AudioInput in;
    std::string error;
    ASSERT_TRUE(in.Open(P(name).c_str(), &error)) << error;
    const std::vector<float> read = ReadAll(
        [&](float *s, size_t n) { return static_cast<size_t>(in.ReadFloat(s, static_cast<sf_count_t>(n))); }, 2);
    EXPECT_EQ(read, ffmpeg);
    const std::string shortfall = in.ReadShortfall(static_cast<sf_count_t>(read.size()) / 2);
    EXPECT_EQ(shortfall.empty(), ffmpeg_error.empty()) << shortfall;
  }
}

// A damaged frame, a lost page and a cut file each end in a refusal, for
// files from either encoder.
TEST_F(OggFlacSamplesTest, RefusesDamageAndCuts) {
  const std::string wav = P("in.wav");
  WriteWav(wav, 16, 2, 44100, Codes(16, 2, 8 * 44100));
  ASSERT_TRUE(Shell("flac -s -f --ogg -o " + P("flac.oga") + " " + wav));
  ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + wav + " -c:a flac " + P("ffmpeg.oga")));
  struct Case {
    std::string name, says;
  };
  std::vector<Case> cases;
  for (const std::string encoder : {"flac", "ffmpeg"}) {
    const std::string whole = Slurp(P(encoder + ".oga"));
    const size_t middle = whole.find("OggS", whole.size() / 2);
    ASSERT_NE(middle, std::string::npos);
    const size_t after = whole.find("OggS", middle + 4);
    ASSERT_NE(after, std::string::npos);
    // Bytes of a frame inverted, the page's CRC made good again: only the
    // frame's own CRC tells.
    std::string bytes = whole;
    for (size_t i = middle + 400; i < middle + 408; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    FixPageCrc(bytes, middle);
    std::ofstream(P(encoder + "_frame.oga"), std::ios::binary) << bytes;
    cases.push_back({encoder + "_frame.oga", "' is damaged after 0:0"});
    // The same bytes with the page's CRC left failing: the page is lost.
    bytes = whole;
    for (size_t i = middle + 400; i < middle + 408; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    std::ofstream(P(encoder + "_page.oga"), std::ios::binary) << bytes;
    cases.push_back({encoder + "_page.oga", "' is damaged after 0:0"});
    // A whole page taken out.
    std::ofstream(P(encoder + "_gap.oga"), std::ios::binary)
        << whole.substr(0, middle) << whole.substr(after);
    cases.push_back({encoder + "_gap.oga", "' is damaged after 0:0"});
    // Cut inside a page, and where a page ends (no end-of-stream page).
    std::ofstream(P(encoder + "_cut.oga"), std::ios::binary) << whole.substr(0, middle + 500);
    cases.push_back({encoder + "_cut.oga", "' is truncated after 0:0"});
    std::ofstream(P(encoder + "_paged.oga"), std::ios::binary) << whole.substr(0, after);
    cases.push_back({encoder + "_paged.oga", "' is truncated after 0:0"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CliOutcome r = RunVorna("loudness " + P(c.name));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(P(c.name) + c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vorna_test
