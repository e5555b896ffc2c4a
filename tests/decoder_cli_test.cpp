// The formats FFmpeg's libraries decode for vorna, on files made by
// ffmpeg's own encoders: surround measured by position as ffmpeg's ebur128
// filter measures it, the samples of a lossless codec read exactly, gain
// writing channels in OUT's order, and refusals that say what is wrong
// with the file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "audio_fixture.h"
#include "cli_runner.h"
#include "media/audio_decoder.h"
#include "media/audio_input.h"
#include "media/flac_total.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

class DecoderCli : public AudioDir {
 protected:
  // Runs ffmpeg quietly with `args`; true when it succeeded.
  bool Ffmpeg(const std::string &args) const {
    return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
  }

  // `seconds` of pink noise in `layout` (5.1, 7.1), each channel at its
  // own level, the LFE the loudest, as 16-bit WAV.
  std::string Surround(const std::string &name, const std::string &layout, int seconds) const {
    const int channels = layout == "7.1" ? 8 : 6;
    const double amplitude[] = {0.30, 0.15, 0.05, 0.40, 0.25, 0.08, 0.20, 0.03};
    std::string inputs;
    for (int c = 0; c < channels; ++c)
      inputs += " -f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=" +
                std::to_string(amplitude[c]) + ":duration=" + std::to_string(seconds) +
                ":seed=" + std::to_string(c + 3);
    EXPECT_TRUE(Ffmpeg(inputs + " -filter_complex join=inputs=" + std::to_string(channels) +
                       ":channel_layout=" + layout + " -c:a pcm_s16le " + P(name)));
    return P(name);
  }

  // ffmpeg's integrated loudness of `path`, to a thousandth.
  double FfmpegLoudness(const std::string &path) const {
    const std::string log = P("r128.txt");
    EXPECT_TRUE(Ffmpeg("-i " + path + " -af ebur128=metadata=1,ametadata=mode=print:key=" +
                       "lavfi.r128.I:file=" + log + " -f null -"));
    std::ifstream in(log);
    double last = NAN;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("lavfi.r128.I=", 0) == 0) last = std::strtod(line.c_str() + 13, nullptr);
    return last;
  }

  double VornaLoudness(const std::string &path) const {
    const CliOutcome r = RunVorna("loudness --json " + path);
    EXPECT_EQ(r.code, 0) << r.err;
    const size_t at = r.out.find("\"integrated_lufs\": ");
    return at == std::string::npos ? NAN : std::strtod(r.out.c_str() + at + 19, nullptr);
  }

  // Interleaved samples as libsndfile reads them.
  static std::vector<float> Samples(const std::string &path, SF_INFO *info) {
    *info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return {};
    std::vector<float> s(static_cast<size_t>(info->frames * info->channels));
    sf_readf_float(f, s.data(), info->frames);
    sf_close(f);
    return s;
  }
};

// Each container keeps its channels in an order of its own (Vorbis's and
// Opus's L C R Ls Rs LFE, WAVE_FORMAT_EXTENSIBLE's mask, FLAC's default);
// measured by position, every one agrees with ffmpeg's filter.
TEST_F(DecoderCli, SurroundMeasuresAsFfmpegInEveryFormat) {
  struct Format {
    const char *extension, *codec;
  };
  const Format formats[] = {
      {"wav", "pcm_s24le"}, {"aiff", "pcm_s24be"},  {"flac", "flac"},      {"ogg", "libvorbis"},
      {"opus", "libopus"},  {"m4a", "aac"},         {"mp4", "alac"},       {"wv", "wavpack"},
      {"mka", "flac"},      {"webm", "libopus"},    {"oga", "flac"},
  };
  for (const char *layout : {"5.1", "7.1"}) {
    const std::string source = Surround(std::string("src") + layout + ".wav", layout, 8);
    for (const Format &f : formats) {
      const std::string path = P(std::string(layout) + "." + f.extension);
      SCOPED_TRACE(path);
      ASSERT_TRUE(Ffmpeg("-i " + source + " -c:a " + f.codec + " " + path));
      EXPECT_NEAR(VornaLoudness(path), FfmpegLoudness(path), 0.1);
    }
  }
}

// ALAC's 16-bit codes come back as the WAV they were made from, bit for
// bit; writing it to WAV at 0 dB changes nothing, and the tags it cannot
// copy are named; in place it is refused.
TEST_F(DecoderCli, LosslessCodecsReadExactlyAndAreNotWrittenInPlace) {
  const std::string wav = Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                Sine(-3, 997, 44100, 3, 2));
  const std::string m4a = P("in.m4a");
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -metadata title=Song -c:a alac " + m4a));
  const CliOutcome r = RunVorna("gain --db 0 " + m4a + " " + P("out.wav"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("are not copied to '" + P("out.wav") + "': "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("TITLE"), std::string::npos) << r.err;
  SF_INFO a, b;
  EXPECT_EQ(Samples(wav, &a), Samples(P("out.wav"), &b));
  EXPECT_EQ(b.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  const std::string before = Slurp(m4a);
  const CliOutcome in_place = RunVorna("gain --db -3 --in-place " + m4a);
  EXPECT_EQ(in_place.code, 2);
  EXPECT_NE(in_place.err.find("reads but cannot write"), std::string::npos) << in_place.err;
  EXPECT_EQ(Slurp(m4a), before);

  const std::string aac = P("in.aac.m4a");
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a aac " + aac));
  const CliOutcome lossy = RunVorna("gain --db -3 " + aac + " " + P("aac.wav"));
  EXPECT_EQ(lossy.code, 2);
  EXPECT_NE(lossy.err.find("is AAC in MP4"), std::string::npos) << lossy.err;
  EXPECT_FALSE(fs::exists(P("aac.wav")));
}

// A 5.1 whose only signal is its centre: in Ogg Vorbis it is the second
// channel, in FLAC the third, and a WAV keeps its mask; --reencode moves
// it by position, never by index.
TEST_F(DecoderCli, GainMovesChannelsByPosition) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -filter_complex "
                     "\"pan=5.1|FC=c0\" -c:a libvorbis " + P("centre.ogg")));
  CliOutcome r = RunVorna("gain --reencode --db 0 --format pcm16 " + P("centre.ogg") + " " +
                          P("centre.flac"));
  ASSERT_EQ(r.code, 0) << r.err;
  SF_INFO info;
  const std::vector<float> s = Samples(P("centre.flac"), &info);
  ASSERT_EQ(info.channels, 6);
  std::vector<double> energy(6);
  for (size_t i = 0; i < s.size(); ++i) energy[i % 6] += double(s[i]) * s[i];
  for (int c = 0; c < 6; ++c) {
    if (c == 2) continue;
    EXPECT_LT(energy[c], energy[2] * 1e-6) << "channel " << c;
  }

  // Side surrounds (mask 0x60f) stay side surrounds in a new WAV.
  SF_INFO side{};
  side.channels = 6;
  side.samplerate = 48000;
  side.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
  SNDFILE *f = sf_open(P("side.wav").c_str(), SFM_WRITE, &side);
  ASSERT_NE(f, nullptr);
  int map[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
               SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
  ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map), SF_TRUE);
  sf_writef_float(f, s.data(), info.frames);
  sf_close(f);
  r = RunVorna("gain --db -1 " + P("side.wav") + " " + P("out.wav"));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string header = Slurp(P("out.wav")).substr(0, 80);
  const size_t fmt = header.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  uint32_t mask = 0;
  for (int i = 0; i < 4; ++i)
    mask |= uint32_t(static_cast<unsigned char>(header[fmt + 28 + static_cast<size_t>(i)])) << (8 * i);
  EXPECT_EQ(mask, 0x60fu);
}

// What is wrong with the file, not which library refused it; nothing is
// written.
TEST_F(DecoderCli, RefusalsDescribeTheFile) {
  const std::string wav = Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                Sine(-10, 440, 44100, 8, 2));
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a alac -movflags +faststart " + P("cut.m4a")));
  fs::resize_file(P("cut.m4a"), fs::file_size(P("cut.m4a")) / 2);
  // Ogg cut inside a page, and cut where a page ends: each decodes cleanly
  // to its last whole page and states that page's length as its own.
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a libopus " + P("cut.opus")));
  fs::copy_file(P("cut.opus"), P("paged.opus"));
  fs::resize_file(P("cut.opus"), fs::file_size(P("cut.opus")) / 2);
  fs::resize_file(P("paged.opus"), Slurp(P("paged.opus")).rfind("OggS"));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=size=32x32:duration=1 -c:v mjpeg " + P("video.mkv")));
  std::ofstream(P("notes.m4a")) << "not audio, just text\n";
  // A download cut inside the metadata, before the first frame.
  Write("head.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, Sine(-10, 440, 44100, 1, 2));
  fs::resize_file(P("head.flac"), 30);
  struct Case {
    const char *name, *message;
  };
  const Case cases[] = {
      {"cut.m4a", "' is truncated after 0:0"},
      {"cut.opus", "' is truncated after 0:0"},
      {"paged.opus", "' is truncated after 0:0"},
      {"video.mkv", "' holds no audio stream"},
      {"notes.m4a", "' is not an audio format vorna reads"},
      {"head.flac", "' is FLAC, but truncated or damaged before its audio begins"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CliOutcome r = RunVorna("loudness " + P(c.name));
    EXPECT_EQ(r.code, 2);
    const std::string said = P(c.name) + c.message;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    const CliOutcome g = RunVorna("gain --db -1 " + P(c.name) + " " + P("out.flac"));
    EXPECT_EQ(g.code, 2);
    EXPECT_FALSE(fs::exists(P("out.flac")));
  }

  // AAC decodes to samples libsndfile names no encoding for: the refusal
  // still reads as words and offers what WAV holds.
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a aac " + P("aac.m4a")));
  const CliOutcome depth = RunVorna("gain --db -1 --reencode " + P("aac.m4a") + " " + P("out.wav"));
  EXPECT_EQ(depth.code, 2);
  EXPECT_NE(depth.err.find("WAV cannot hold the decoded samples of its input"), std::string::npos)
      << depth.err;
  EXPECT_NE(depth.err.find("--format: u8, pcm16"), std::string::npos) << depth.err;
  EXPECT_FALSE(fs::exists(P("out.wav")));
  // To a stream WAV needs the length first, which AAC does not state: the
  // refusal points at FLAC, and what it suggests works.
  const std::string to_stream = "gain --db -1 --reencode --format ";
  const CliOutcome wav_stream = RunVorna(to_stream + "wav:pcm16 " + P("aac.m4a") + " -");
  EXPECT_EQ(wav_stream.code, 2);
  EXPECT_NE(wav_stream.err.find("--format flac:pcm16"), std::string::npos) << wav_stream.err;
  const CliOutcome flac_stream = RunVorna(to_stream + "flac:pcm16 " + P("aac.m4a") + " -");
  EXPECT_EQ(flac_stream.code, 0) << flac_stream.err;
  EXPECT_EQ(flac_stream.out.substr(0, 4), "fLaC");

  // Vorbis in Matroska is named by its container, not as an Ogg file.
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a libvorbis " + P("vorbis.mka")));
  const CliOutcome mka = RunVorna("gain --db -1 " + P("vorbis.mka") + " " + P("out.flac"));
  EXPECT_EQ(mka.code, 2);
  EXPECT_NE(mka.err.find("vorbis.mka' is Vorbis in Matroska: "), std::string::npos) << mka.err;
  // Nor pointed at tagging, which has no place in Matroska, or at writing
  // it in place, which has no writer.
  EXPECT_EQ(mka.err.find("loudness --tag"), std::string::npos) << mka.err;
  EXPECT_NE(mka.err.find("vorna cannot tag its container (it tags FLAC, "), std::string::npos)
      << mka.err;
  const CliOutcome mka_in_place = RunVorna("gain --db -1 --in-place " + P("vorbis.mka"));
  EXPECT_EQ(mka_in_place.code, 2);
  EXPECT_NE(mka_in_place.err.find("add --reencode and write a new OUT (.opus"), std::string::npos)
      << mka_in_place.err;
  const CliOutcome aac_in_place = RunVorna("gain --db -1 --in-place " + P("aac.m4a"));
  EXPECT_EQ(aac_in_place.code, 2);
  EXPECT_NE(aac_in_place.err.find("vorna loudness --tag '" + P("aac.m4a") + "'\nor add --reencode "
                                  "and write a new OUT (.opus"),
            std::string::npos) << aac_in_place.err;
}

// An MPEG stream without a Xing or Info frame (MP2, CBR MP3 from many
// rippers) has a length guessed from its first frame's size, which padded
// frames outgrow (by 0.47% for these small ones): two minutes decode over
// half a second short of the guess, and are whole and measure as ffmpeg
// measures them, while an MP3 cut in half behind its Xing frame is still
// refused.
TEST_F(DecoderCli, MpegLengthFromTheBitrateIsNoPromise) {
  const std::string wav = Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                Sine(-12, 440, 44100, 6, 2));
  const std::string long_wav = Write("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050,
                                     Sine(-12, 440, 22050, 130, 1));
  ASSERT_TRUE(Ffmpeg("-i " + long_wav + " -c:a mp2 -b:a 32k " + P("plain.mp2")));
  ASSERT_TRUE(Ffmpeg("-i " + long_wav + " -ar 11025 -c:a libmp3lame -b:a 8k -write_xing 0 " +
                     P("plain.mp3")));
  for (const char *name : {"plain.mp2", "plain.mp3"}) {
    SCOPED_TRACE(name);
    EXPECT_NEAR(VornaLoudness(P(name)), FfmpegLoudness(P(name)), 0.1);
  }
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a libmp3lame " + P("cut.mp3")));
  fs::resize_file(P("cut.mp3"), fs::file_size(P("cut.mp3")) / 2);
  const CliOutcome cut = RunVorna("loudness " + P("cut.mp3"));
  EXPECT_EQ(cut.code, 2);
  EXPECT_NE(cut.err.find("' is truncated"), std::string::npos) << cut.err;
}

// An MPEG file's own count of its frames holds only where there is one and
// it covers the file: a VBR MP3 without a Xing frame (its length a guess
// from its first frame, here half the audio) and two MP3s joined (the
// first one's count; the second one's ID3 tag in the middle, which decodes
// as a damaged frame) are decoded and written whole, not cut at the count.
// A damaged frame is passed over with a word, whichever decoder reads it.
TEST_F(DecoderCli, MpegAudioPastItsCountIsKept) {
  std::vector<float> noise(static_cast<size_t>(44100) * 20 * 2);
  uint32_t state = 1;
  for (float &x : noise) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(state)) * 0x1p-33f;
  }
  const std::string wav = Write("noise.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, noise);
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a libmp3lame -q:a 2 -write_xing 0 " + P("vbr.mp3")));
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -t 5 -c:a libmp3lame " + P("part.mp3")));
  const std::string part = Slurp(P("part.mp3"));
  std::ofstream(P("joined.mp3"), std::ios::binary) << part << part;
  std::string vbr = Slurp(P("vbr.mp3"));
  const size_t header = vbr.find("\xff\xfb", vbr.size() / 2);
  ASSERT_NE(header, std::string::npos);
  vbr.replace(header, 4, 4, '\0');
  std::ofstream(P("damaged.mp3"), std::ios::binary) << vbr;
  for (const auto &[name, seconds] :
       {std::pair{"vbr", 20.0}, std::pair{"joined", 10.0}, std::pair{"damaged", 20.0}}) {
    SCOPED_TRACE(name);
    const std::string out = P(std::string(name) + ".wav");
    const CliOutcome r = RunVorna("gain --reencode --db -1 --format wav:pcm16 " +
                                  P(std::string(name) + ".mp3") + " " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    SF_INFO info{};
    SNDFILE *f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_NEAR(static_cast<double>(info.frames) / 44100, seconds, 0.1);
    if (std::string(name) == "damaged") {
      EXPECT_NE(r.err.find("': skipped a damaged frame after 0:"), std::string::npos) << r.err;
    }
  }
}

// A FLAC file whose STREAMINFO counts fewer samples than its frames hold
// (here half) is decoded to its end, as libFLAC and players decode it:
// gained in place, it keeps all its audio. Files as the encoders make them
// are taken at their word.
TEST_F(DecoderCli, FlacAudioPastItsTotalIsKept) {
  const std::string wav = Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                Sine(-12, 440, 44100, 6, 2));
  const std::string w24 = Write("in24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 96000,
                                Sine(-12, 440, 96000, 3, 1));
  ASSERT_EQ(std::system(("flac -s -f -o " + P("flac.flac") + " " + wav).c_str()), 0);
  ASSERT_EQ(std::system(("flac -s -f -8 --blocksize=1152 -o " + P("odd.flac") + " " + w24).c_str()), 0);
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a flac " + P("ffmpeg.flac")));
  ASSERT_TRUE(Ffmpeg("-i " + w24 + " -c:a flac -sample_fmt s32 " + P("ffmpeg24.flac")));
  Write("sndfile.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, Sine(-12, 440, 44100, 2, 2));
  for (const char *name : {"flac.flac", "odd.flac", "ffmpeg.flac", "ffmpeg24.flac", "sndfile.flac"}) {
    SCOPED_TRACE(name);
    const int fd = open(P(name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Tormel::Vorna::Core::Media::FlacHoldsMoreThanItCounts(fd));
    close(fd);
  }
  // STREAMINFO's total: the low 36 bits of its bytes 13 to 17 (after "fLaC" and the block header).
  std::string bytes = Slurp(P("flac.flac"));
  uint64_t field = 0;
  for (int i = 0; i < 5; ++i) field = (field << 8) | static_cast<unsigned char>(bytes[21 + i]);
  const uint64_t total = field & ((uint64_t{1} << 36) - 1);
  ASSERT_EQ(total, 6u * 44100);
  field = (field & ~((uint64_t{1} << 36) - 1)) | total / 2;
  for (int i = 4; i >= 0; --i, field >>= 8) bytes[21 + i] = static_cast<char>(field & 0xFF);
  std::ofstream(P("short.flac"), std::ios::binary) << bytes;

  const CliOutcome r = RunVorna("gain --db -1 --in-place " + P("short.flac"));
  ASSERT_EQ(r.code, 0) << r.err;
  SF_INFO info{};
  SNDFILE *f = sf_open(P("short.flac").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.frames, 6 * 44100);
}

// The MP3 decoder notes a damaged frame header on stderr by itself: each
// of its lines reaches the user as vorna's own, naming the file, and the
// measurement goes on past the damage as it does.
TEST_F(DecoderCli, DecoderNotesNameTheirFile) {
  const std::string wav = Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                Sine(-12, 440, 44100, 4, 2));
  const std::string mp3 = P("damaged.mp3");
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a libmp3lame " + mp3));
  std::string bytes = Slurp(mp3);
  const size_t frame = bytes.find("\xff\xfb", bytes.size() / 2);
  ASSERT_NE(frame, std::string::npos);
  bytes.replace(frame, 4, 4, '\0');
  std::ofstream(mp3, std::ios::binary) << bytes;

  const CliOutcome r = RunVorna("loudness " + mp3);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string prefix = "vorna loudness: '" + mp3 + "': ";
  EXPECT_NE(r.err.find(prefix + "Illegal Audio-MPEG-Header"), std::string::npos) << r.err;
  std::istringstream err(r.err);
  size_t lines = 0;
  for (std::string line; std::getline(err, line); ++lines)
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  EXPECT_GE(lines, 2u) << r.err;

  // A note the decoder makes each time the file is opened (its Xing frame
  // promising more than the file holds) is said once.
  const std::string cut = P("cut.mp3");
  ASSERT_TRUE(Ffmpeg("-i " + wav + " -c:a libmp3lame " + cut));
  fs::resize_file(cut, fs::file_size(cut) * 9 / 10);
  const CliOutcome x = RunVorna("loudness " + cut);
  const size_t first = x.err.find("Xing stream size");
  ASSERT_NE(first, std::string::npos) << x.err;
  EXPECT_EQ(x.err.find("Xing stream size", first + 1), std::string::npos) << x.err;
}

// The decoder's frames come in buffers of its own, reused: each codec's
// samples are ffmpeg's own float output bit for bit, Vorbis's short and
// long blocks (the clicks force short ones) and an Opus whose packets
// change length among them.
TEST_F(DecoderCli, DecodedSamplesAreFfmpegsOwn) {
  const std::string source = P("clicks.wav");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.6*lt(mod(t\\,0.37)\\,0.002)"
                     "|0.2*sin(2*PI*660*t):s=48000:d=4\" -c:a pcm_s16le " + source));
  const char *encodings[][2] = {
      {"ogg", "-c:a libvorbis -q:a 2"},
      {"opus", "-c:a libopus -b:a 96k -frame_duration 10"},
      {"m4a", "-c:a aac -b:a 128k"},
      {"wma", "-c:a wmav2 -b:a 128k"},
      {"wv", "-c:a wavpack -sample_fmt s32p"},
  };
  for (const auto &[extension, options] : encodings) {
    const std::string file = P(std::string("coded.") + extension), raw = file + ".f32";
    SCOPED_TRACE(file);
    ASSERT_TRUE(Ffmpeg("-i " + source + " " + options + " " + file));
    ASSERT_TRUE(Ffmpeg("-i " + file + " -f f32le -c:a pcm_f32le " + raw));
    const std::string expected = Slurp(raw);

    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Tormel::Vorna::Core::Media::AudioDecoder d;
    std::string error;
    ASSERT_TRUE(d.Open(fd, &error)) << error;
    std::vector<float> all, block(1000 * static_cast<size_t>(d.channels()));
    // An odd block length, so blocks end inside frames.
    for (size_t n; (n = d.Read(block.data(), 1000)) > 0;)
      all.insert(all.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(n) * d.channels());
    close(fd);
    EXPECT_EQ(d.error(), "");
    ASSERT_EQ(all.size() * sizeof(float), expected.size());
    EXPECT_EQ(std::memcmp(all.data(), expected.data(), expected.size()), 0);
  }
}

// WavPack's integer samples come from libwavpack, FFmpeg's decoder
// describing the file: bit for bit what FFmpeg's decoder gives at every
// width, in surround, hybrid lossy and float (which FFmpeg keeps); a
// damaged block or a cut file is refused as FFmpeg's path refuses it.
TEST_F(DecoderCli, WavpackReadsAsFfmpegDecodesIt) {
  struct Case {
    const char *name;
    int format, channels;
    const char *options;
  };
  const Case cases[] = {
      {"u8", SF_FORMAT_PCM_U8, 1, ""},   {"s16", SF_FORMAT_PCM_16, 2, ""},
      {"s24", SF_FORMAT_PCM_24, 6, "-hh"}, {"s32", SF_FORMAT_PCM_32, 2, "-f"},
      {"hybrid", SF_FORMAT_PCM_16, 2, "-b256"}, {"float", SF_FORMAT_FLOAT, 2, ""},
  };
  namespace Media = Tormel::Vorna::Core::Media;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int rate = 44100;
    std::vector<float> noise(static_cast<size_t>(2 * rate * c.channels));
    uint32_t state = 7;
    for (size_t i = 0; i < noise.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      const float level = 0.9f - 0.1f * static_cast<float>(i % static_cast<size_t>(c.channels));
      noise[i] = level * (static_cast<float>(state >> 8) * 0x1p-23f - 1.0f);
    }
    const std::string wav = Write(std::string(c.name) + ".wav", SF_FORMAT_WAV | c.format,
                                  c.channels, rate, noise);
    const std::string wv = P(std::string(c.name) + ".wv");
    ASSERT_EQ(std::system(("wavpack -q -y " + std::string(c.options) + " " + wav + " -o " + wv).c_str()), 0);

    Media::AudioInput in;
    std::string error;
    ASSERT_TRUE(in.Open(wv.c_str(), &error)) << error;
    std::vector<float> read, block(1000 * static_cast<size_t>(c.channels));
    for (sf_count_t n; (n = in.ReadFloat(block.data(), 1000)) > 0;)
      read.insert(read.end(), block.begin(), block.begin() + n * c.channels);
    EXPECT_EQ(in.ReadShortfall(static_cast<sf_count_t>(read.size()) / c.channels), "");

    const int fd = open(wv.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Media::AudioDecoder d;
    ASSERT_TRUE(d.Open(fd, &error)) << error;
    std::vector<float> decoded;
    for (size_t n; (n = d.Read(block.data(), 1000)) > 0;)
      decoded.insert(decoded.end(), block.begin(),
                     block.begin() + static_cast<ptrdiff_t>(n) * c.channels);
    close(fd);
    ASSERT_EQ(read.size(), decoded.size());
    ASSERT_EQ(read.size(), noise.size());
    EXPECT_EQ(std::memcmp(read.data(), decoded.data(), read.size() * sizeof(float)), 0);
  }

  // Cut in half; 64 bytes of a block inverted (its checksum fails); a
  // the last block's header lost (libwavpack skips it and ends early, by
  // less than the half second ReadShortfall allows a codec).
  const std::string whole = Slurp(P("s16.wv"));
  const std::string cut = P("cut.wv"), damaged = P("damaged.wv"), headless = P("headless.wv");
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  std::string bytes = whole;
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  std::ofstream(damaged, std::ios::binary) << bytes;
  bytes = whole;
  const size_t block = bytes.rfind("wvpk");
  ASSERT_NE(block, std::string::npos);
  bytes.replace(block, 4, "xxxx");
  std::ofstream(headless, std::ios::binary) << bytes;
  for (const auto &[path, says] : {std::pair{cut, "is truncated"}, std::pair{damaged, "is damaged after"},
                                   std::pair{headless, "damaged after 0:01"}}) {
    const CliOutcome r = RunVorna("loudness " + path);
    EXPECT_EQ(r.code, 2) << path;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vorna_test
