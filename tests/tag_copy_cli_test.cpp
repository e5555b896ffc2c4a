// `vorna gain` keeps what a music file carries besides its samples: every
// tag and picture into OUT of the same format as stored (multi-valued
// fields, non-ASCII text, a Vorbis comment key's own case), across formats
// as TagLib's property map carries them, with what cannot go named; and it
// leaves lossy files alone unless told to encode them again.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cmath>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "cli_runner.h"
#include "tagged_fixture.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

class TagCopyCli : public AudioDir {};

bool IsLossy(const std::string &ext) { return ext == "mp3" || ext == "ogg" || ext == "opus"; }

// IN's tags as they should read after a gain of -3 dB: the ReplayGain
// values shifted by it, everything else the same.
TagSnapshot AfterMinus3Db(TagSnapshot s) {
  s.properties["REPLAYGAIN_TRACK_GAIN"] = {"2.00 dB"};
  s.properties["REPLAYGAIN_TRACK_PEAK"] = {"0.353973"};
  return s;
}

void ExpectSameTags(const TagSnapshot &want, const std::string &path) {
  const TagSnapshot got = ReadTags(path);
  EXPECT_EQ(got.properties, want.properties);
  EXPECT_EQ(got.pictures, want.pictures);
}

TEST_F(TagCopyCli, SameFormatKeepsEveryTagAndPictureAsStored) {
  for (const std::string ext : {"flac", "ogg", "opus", "mp3", "wav", "aiff"}) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(ext + (in_place ? " in place" : " IN OUT"));
      const std::string in = WriteTagged(P("in." + ext));
      const TagSnapshot before = ReadTags(in);
      ASSERT_EQ(before.pictures.size(), 2u);
      ASSERT_EQ(before.properties.at("ARTIST").size(), 2u);
      const std::string out = in_place ? in : P("out." + ext);
      std::string args = "gain --db -3 ";
      if (IsLossy(ext)) args += "--reencode ";
      if (in_place) {
        args += "--in-place " + in;
      } else {
        args += in + " " + out;
      }
      const CliOutcome r = RunVorna(args);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err.find("has no place"), std::string::npos) << r.err;
      ExpectSameTags(AfterMinus3Db(before), out);
      if (ext == "flac" || ext == "ogg" || ext == "opus") {
        EXPECT_NE(Slurp(out).find("AlbumArtist=Café Ensemble"), std::string::npos)
            << "the key's own case";
      }
    }
  }
}

TEST_F(TagCopyCli, AcrossFormatsGoesThroughThePropertyMap) {
  struct Case {
    const char *in, *out, *options;
  };
  const Case cases[] = {
      {"in.flac", "out.ogg", "--format vorbis "}, {"in.flac", "out.mp3", ""},
      {"in.flac", "out.wav", ""},                 {"in.flac", "out.aiff", ""},
      {"in.wav", "out.flac", ""},                 {"in.aiff", "out.wav", ""},
      {"in.mp3", "out.flac", "--reencode --format pcm16 "},
      {"in.opus", "out.flac", "--reencode --format pcm16 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
    const std::string in = WriteTagged(P(c.in));
    const TagSnapshot before = ReadTags(in);
    const CliOutcome r = RunVorna("gain --db -3 " + std::string(c.options) + in + " " + P(c.out));
    ASSERT_EQ(r.code, 0) << r.err;
    // The fixture's PRIV frame is the one thing only ID3v2 holds.
    const auto id3 = [](const std::string &name) {
      return name.ends_with(".mp3") || name.ends_with(".wav") || name.ends_with(".aiff");
    };
    if (id3(c.in) && !id3(c.out)) {
      EXPECT_TRUE(r.err.ends_with("': PRIV\n")) << r.err;
    } else {
      EXPECT_EQ(r.err.find("has no place"), std::string::npos) << r.err;
    }
    ExpectSameTags(AfterMinus3Db(before), P(c.out));
    fs::remove(in);
    fs::remove(P(c.out));
  }
}

TEST_F(TagCopyCli, WhatOutCannotHoldIsNamed) {
  const std::string in = WriteTagged(P("in.flac"));
  // CAF keeps only libsndfile's strings: one value each, no MusicBrainz,
  // no pictures.
  const CliOutcome r = RunVorna("gain --db -3 " + in + " " + P("out.caf"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(P("out.caf") + "' has no place for these tags of"), std::string::npos)
      << r.err;
  for (const char *name : {"MUSICBRAINZ_TRACKID", "ARTIST", "2 pictures"})
    EXPECT_NE(r.err.find(name), std::string::npos) << name << " in " << r.err;
  EXPECT_EQ(r.err.find("TITLE"), std::string::npos) << "the title did arrive: " << r.err;

  // A stream cannot be tagged afterwards: a FLAC one holds only the
  // single-valued fields libsndfile writes, a WAV one nothing.
  const CliOutcome stream = RunVorna("gain --db -3 " + in + " -");
  ASSERT_EQ(stream.code, 0) << stream.err;
  EXPECT_NE(stream.err.find("standard output has no place for these tags of"), std::string::npos)
      << stream.err;
  EXPECT_NE(stream.out.find("夢の歌"), std::string::npos) << "the title is in the stream";
  EXPECT_EQ(stream.err.find("TITLE"), std::string::npos) << stream.err;
  EXPECT_NE(stream.err.find("ARTIST"), std::string::npos) << stream.err;
  const CliOutcome wav_stream = RunVorna("gain --db -3 --format wav " + in + " -");
  ASSERT_EQ(wav_stream.code, 0) << wav_stream.err;
  EXPECT_NE(wav_stream.err.find("TITLE"), std::string::npos) << wav_stream.err;

  // An ID3v2 frame with no property name has no place in a Vorbis comment.
  const std::string mp3 = WriteTagged(P("in.mp3"));
  const CliOutcome to_flac = RunVorna("gain --reencode --format pcm16 --db -3 " + mp3 + " " + P("out.flac"));
  ASSERT_EQ(to_flac.code, 0) << to_flac.err;
  EXPECT_NE(to_flac.err.find("has no place for these tags of"), std::string::npos) << to_flac.err;
  EXPECT_NE(to_flac.err.find("PRIV"), std::string::npos) << to_flac.err;
  EXPECT_EQ(to_flac.err.find("APIC"), std::string::npos) << "pictures do arrive: " << to_flac.err;
}

TEST_F(TagCopyCli, LossyInputIsRefusedUnlessReencodeIsGiven) {
  for (const std::string ext : {"mp3", "ogg", "opus"}) {
    SCOPED_TRACE(ext);
    const std::string in = WriteTagged(P("in." + ext));
    const std::string bytes = Slurp(in);
    for (const std::string &how : {in + " " + P("out.flac"), "--in-place " + in}) {
      // MP3 and Opus in place take a lossless gain instead.
      if (ext != "ogg" && how.rfind("--in-place", 0) == 0) continue;
      const CliOutcome r = RunVorna("gain --db -3 " + how);
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("would lose quality"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("vorna loudness --tag '" + in + "'"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("--reencode"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(P("out.flac")));
      EXPECT_EQ(Slurp(in), bytes);
    }
  }
}

// The average bitrate TagLib reads, in kb/s.
int Kbps(const std::string &path) {
  TagLib::FileRef ref(path.c_str(), true);
  return ref.isNull() || !ref.audioProperties() ? 0 : ref.audioProperties()->bitrate();
}

TEST_F(TagCopyCli, ReencodeKeepsTheRateInWasMadeAt) {
  struct Case {
    const char *name;
    int format, mode;
    double level;
    double tolerance;  // kb/s
  };
  // 192 kb/s constant MP3 and Opus aimed at 96 kb/s, as libsndfile makes them.
  const Case cases[] = {
      {"cbr.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, SF_BITRATE_MODE_CONSTANT,
       (320.0 - 192.5) / 288, 2},
      {"vbr.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, -1, 1 - (48000.0 - 6000) / 250000, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int rate = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? 48000 : 44100;
    SF_INFO info{};
    info.format = c.format;
    info.channels = 2;
    info.samplerate = rate;
    SNDFILE *f = sf_open(P(c.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    int mode = c.mode;
    if (mode >= 0) sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    double level = c.level;
    ASSERT_EQ(sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level), SF_TRUE);
    // Noise, so the encoders spend what they are allowed.
    std::vector<float> noise(static_cast<size_t>(rate) * 4 * 2);
    uint32_t x = 12345;
    for (float &v : noise) v = static_cast<float>((x = x * 1664525 + 1013904223) >> 8) / 16777216.0f * 0.5f - 0.25f;
    sf_writef_float(f, noise.data(), static_cast<sf_count_t>(noise.size() / 2));
    sf_close(f);
    const std::string out = P(std::string("out_") + c.name);
    const CliOutcome r = RunVorna("gain --reencode --db -3 " + P(c.name) + " " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("it came out at"), std::string::npos) << "says what it kept: " << r.err;
    const int in_kbps = Kbps(P(c.name)), out_kbps = Kbps(out);
    EXPECT_GT(in_kbps, 0);
    EXPECT_NEAR(out_kbps, in_kbps, c.tolerance) << r.err;
  }
}

// Fixtures made by the tools people tag with; without one of them the
// cases that need it are skipped.
bool Have(const std::string &probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}
constexpr char kPython[] = "/usr/bin/python3";

void Sh(const std::string &command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void Python(const std::string &code) {
  Sh(std::string(kPython) + " -c '" + code + "'");
}

// The top-level chunks of a WAV or AIFF, id then body.
std::vector<std::pair<std::string, std::string>> Chunks(const std::string &path) {
  const std::string d = Slurp(path);
  const bool big = d.starts_with("FORM");
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t at = 12; at + 8 <= d.size();) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n |= uint32_t{static_cast<unsigned char>(d[at + 4 + i])} << (big ? 24 - 8 * i : 8 * i);
    out.emplace_back(d.substr(at, 4), d.substr(at + 8, n));
    at += 8 + n + (n & 1);
  }
  return out;
}

bool HasChunk(const std::string &path, const std::string &id, const std::string &body_part) {
  for (const auto &[cid, body] : Chunks(path))
    if (cid == id && body.find(body_part) != std::string::npos) return true;
  return false;
}

std::string Tool(const std::string &command) {
  FILE *p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// An AIFF chunk, padded to an even length.
std::string AiffChunk(const std::string &id, std::string body) {
  std::string c = id;
  for (int i = 0; i < 4; ++i) c += static_cast<char>(body.size() >> (24 - 8 * i));
  if (body.size() & 1) body += '\0';
  return c + body;
}

// Everything a collector's file may carry besides tags, per item: after
// `vorna gain`, each is either in OUT (checked on OUT's bytes, or by the
// reference tools) or named on stderr.
TEST_F(TagCopyCli, EveryPieceOfMetadataIsKeptOrNamed) {
  if (!Have("command -v ffmpeg") || !Have("command -v metaflac") ||
      !Have(std::string(kPython) + " -c \"import mutagen\""))
    GTEST_SKIP() << "ffmpeg, metaflac or python3-mutagen missing (scripts/install-deps installs them)";
  const std::string sine = P("sine.wav");
  Sh("ffmpeg -v error -f lavfi -i sine=f=440:d=25 -ac 2 -c:a pcm_s16le " + sine);

  // Broadcast WAV, with RIFF INFO fields of its own.
  const std::string bwf = P("bwf.wav");
  Sh("ffmpeg -v error -i " + sine + " -c:a pcm_s16le -write_bext 1 -metadata description=\"On air\" "
     "-metadata originator=Studio -metadata comment=\"Take 2\" -metadata genre=Jazz "
     "-metadata date=2020-01-02 " + bwf);
  ASSERT_TRUE(HasChunk(bwf, "bext", "On air"));
  // RIFF INFO as older software writes it: Latin-1.
  const std::string latin1 = P("latin1.wav");
  Sh("ffmpeg -v error -i " + sine + " -c:a pcm_s16le -metadata comment=\"$(printf 'Caf\\351 old')\" " + latin1);
  ASSERT_TRUE(HasChunk(latin1, "LIST", "Caf\xe9 old"));

  // FLAC with a seek table, a cue sheet, an APPLICATION block, a comment
  // that is not UTF-8, an empty one, and an ID3v2 tag before "fLaC".
  const std::string flac = P("blocks.flac");
  Sh("flac -s -o " + flac + " " + sine + " 2>/dev/null && metaflac --add-seekpoint=10s " + flac);
  {
    std::ofstream(P("c.cue")) << "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n";
  }
  Sh("metaflac --import-cuesheet-from=" + P("c.cue") + " " + flac);
  Python("import struct\n"
         "from mutagen.flac import FLAC, MetadataBlock\n"
         "from mutagen.id3 import ID3, TIT2\n"
         "f = FLAC(\"" + flac + "\")\n"
         "app = MetadataBlock(b\"vrnTappdata\"); app.code = 2\n"
         "c = [b\"TITLE=Song\", b\"COMMENT=caf\\xe9\", b\"EMPTY=\"]\n"
         "raw = struct.pack(\"<I\", 4) + b\"test\" + struct.pack(\"<I\", len(c)) + "
         "b\"\".join(struct.pack(\"<I\", len(x)) + x for x in c)\n"
         "vc = MetadataBlock(raw); vc.code = 4\n"
         "f.metadata_blocks = [b for b in f.metadata_blocks if b.code != 4] + [app, vc]\n"
         "f.save()\n"
         "t = ID3(); t.add(TIT2(encoding=3, text=\"head\")); t.save(\"" + flac + "\")");
  ASSERT_TRUE(Slurp(flac).starts_with("ID3"));
  ASSERT_EQ(setxattr(flac.c_str(), "user.origin", "shop", 4, 0), 0) << "user.* attributes here";

  // MP3 with APEv2 and ID3v1 besides its ID3v2.
  const std::string mp3 = P("tags.mp3");
  Sh("ffmpeg -v error -i " + sine + " -c:a libmp3lame -b:a 128k -metadata title=Song " + mp3);
  Python("from mutagen.apev2 import APEv2\nfrom mutagen.id3 import ID3, COMM\n"
         "a = APEv2(); a[\"Catalog\"] = \"CAT-1\"; a[\"REPLAYGAIN_TRACK_GAIN\"] = \"+9.99 dB\"; "
         "a.save(\"" + mp3 + "\")\n"
         "t = ID3(\"" + mp3 + "\"); t.add(COMM(encoding=3, lang=\"eng\", desc=\"\", text=\"v1\")); "
         "t.save(v1=2)");

  // Opus as an encoder front end tags it.
  const std::string opus = P("enc.opus");
  Sh("ffmpeg -v error -i " + sine + " -ar 48000 -c:a libopus -b:a 96k "
     "-metadata ENCODER_OPTIONS=\"--bitrate 96\" -metadata title=Song " + opus);

  // AIFF with every text chunk, a second NAME, and an APPL chunk.
  const std::string aiff = P("text.aiff");
  {
    const std::string plain = Write("plain.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100,
                                    Sine(-12, 440, 44100, 1, 2));
    const std::string d = Slurp(plain);
    const std::string comt_text = "Take 3, the good one";
    std::string comt("\0\1\0\0\0\0\0\0\0", 9);
    comt += static_cast<char>(comt_text.size());
    comt += comt_text;
    const std::string extra = AiffChunk("NAME", "First Name") + AiffChunk("NAME", "Aiff Name") +
                              AiffChunk("AUTH", "Aiff Author") + AiffChunk("(c) ", "2024 Someone") +
                              AiffChunk("ANNO", "An annotation") + AiffChunk("COMT", comt) +
                              AiffChunk("APPL", "vrnTdata");
    std::string form = "FORM";
    const size_t size = d.size() - 8 + extra.size();
    for (int i = 0; i < 4; ++i) form += static_cast<char>(size >> (24 - 8 * i));
    std::ofstream(aiff, std::ios::binary) << form << d.substr(8, 4) << extra << d.substr(12);
  }

  using Check = std::function<bool(const std::string &out)>;
  struct Item {
    const char *what;
    Check kept;          // null: only named
    const char *named;   // null: must be kept
  };
  struct Case {
    std::string in, out, options;
    std::vector<Item> items;
  };
  const auto vorbis_comments = [](const std::string &path) {
    return Tool("metaflac --export-tags-to=- " + path);
  };
  const Case cases[] = {
      {bwf, P("o.wav"), "", {{"bext", [](const std::string &o) { return HasChunk(o, "bext", "On air"); }, nullptr}}},
      {bwf, bwf, "--in-place", {{"bext in place", [](const std::string &o) { return HasChunk(o, "bext", "On air"); }, nullptr}}},
      {bwf, P("o.flac"), "",
       {{"INFO as Vorbis comments",
         [&](const std::string &o) {
           const std::string t = vorbis_comments(o);
           return t.find("COMMENT=Take 2") != std::string::npos && t.find("GENRE=Jazz") != std::string::npos &&
                  t.find("DATE=2020-01-02") != std::string::npos;
         },
         nullptr},
        {"bext", nullptr, "bext chunk"}}},
      {latin1, P("l.wav"), "", {{"INFO bytes", [](const std::string &o) { return HasChunk(o, "LIST", "Caf\xe9 old"); }, nullptr}}},
      {latin1, P("l.flac"), "", {{"INFO not UTF-8", nullptr, "COMMENT (not UTF-8)"}}},
      {flac, P("o2.flac"), "",
       {{"SEEKTABLE for OUT's frames",
         [&](const std::string &o) {
           const std::string ours = Tool("metaflac --list --block-type=SEEKTABLE " + o);
           fs::copy_file(o, P("ref.flac"), fs::copy_options::overwrite_existing);
           Sh("metaflac --remove --block-type=SEEKTABLE " + P("ref.flac") + " && metaflac --add-seekpoint=10s " + P("ref.flac"));
           const std::string ref = Tool("metaflac --list --block-type=SEEKTABLE " + P("ref.flac"));
           return ours.find("seek points: 3") != std::string::npos &&
                  ours.substr(ours.find("seek points")) == ref.substr(ref.find("seek points"));
         },
         nullptr},
        {"CUESHEET", [&](const std::string &o) { return Tool("metaflac --export-cuesheet-to=- " + o).find("TRACK 02") != std::string::npos; }, nullptr},
        {"APPLICATION", [](const std::string &o) { return Slurp(o).find("vrnTappdata") != std::string::npos; }, nullptr},
        {"ID3v2 head", [](const std::string &o) { return Slurp(o).starts_with("ID3"); }, nullptr},
        {"bytes not UTF-8, empty value", [](const std::string &o) {
           const std::string d = Slurp(o);
           return d.find("COMMENT=caf\xe9") != std::string::npos && d.find("EMPTY=") != std::string::npos; }, nullptr},
        {"user.* attribute", [](const std::string &o) {
           char v[8] = {};
           return getxattr(o.c_str(), "user.origin", v, sizeof v) == 4 && std::string(v) == "shop"; }, nullptr}}},
      {flac, P("o3.wav"), "",
       {{"CUESHEET", nullptr, "CUESHEET"},
        {"APPLICATION", nullptr, "APPLICATION 'vrnT'"},
        {"ID3v2 head", nullptr, "the ID3v2 tag before the FLAC stream"},
        {"not UTF-8", nullptr, "COMMENT (not UTF-8)"},
        {"empty", nullptr, "EMPTY (empty)"}}},
      {flac, "-", "--format wav", {{"user.* attribute", nullptr, "extended attribute user.origin"}}},
      {mp3, P("o4.mp3"), "--reencode",
       {{"APEv2, its gain shifted", [](const std::string &o) {
           const std::string d = Slurp(o);
           return d.find("Catalog") != std::string::npos && d.find("12.99 dB") != std::string::npos; }, nullptr},
        {"ID3v1", [](const std::string &o) { const std::string d = Slurp(o); return d.substr(d.size() - 128, 7) == "TAGSong"; }, nullptr}}},
      {mp3, P("o5.flac"), "--reencode --format pcm16",
       {{"APEv2 fields as Vorbis comments", [&](const std::string &o) {
           return vorbis_comments(o).find("CATALOG=CAT-1") != std::string::npos; }, nullptr}}},
      {mp3, P("o9.wav"), "--reencode --format pcm16",
       {{"APEv2 fields as ID3v2 frames", [](const std::string &o) { return HasChunk(o, "ID3 ", "CAT-1"); }, nullptr}}},
      {opus, P("o6.opus"), "--reencode",
       {{"stale encoder settings", [](const std::string &o) { return Slurp(o).find("--bitrate 96") == std::string::npos; },
         "left out ENCODER, ENCODER_OPTIONS"}}},
      {aiff, P("o7.aiff"), "",
       {{"COMT and the second NAME", [](const std::string &o) {
           const std::string d = Slurp(o);
           return d.find("Take 3, the good one") != std::string::npos && d.find("First Name") != std::string::npos; }, nullptr},
        {"APPL", [](const std::string &o) { return HasChunk(o, "APPL", "vrnTdata"); }, nullptr}}},
      {aiff, P("o8.flac"), "",
       {{"text chunks as Vorbis comments", [&](const std::string &o) {
           const std::string t = vorbis_comments(o);
           for (const char *want : {"TITLE=First Name", "TITLE=Aiff Name", "ARTIST=Aiff Author",
                                    "COPYRIGHT=2024 Someone", "COMMENT=An annotation", "COMMENT=Take 3, the good one"})
             if (t.find(want) == std::string::npos) return false;
           return true; }, nullptr},
        {"APPL", nullptr, "APPL chunk"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out + " " + c.options);
    const std::string files = c.options == "--in-place" ? c.in : c.in + " " + c.out;
    const CliOutcome r = RunVorna("gain --db -3 " + c.options + " " + files);
    ASSERT_EQ(r.code, 0) << r.err;
    bool any_named = false;
    for (const Item &item : c.items) {
      SCOPED_TRACE(item.what);
      if (item.kept) {
        EXPECT_TRUE(item.kept(c.out)) << r.err;
      }
      if (item.named) {
        any_named = true;
        EXPECT_NE(r.err.find(item.named), std::string::npos) << r.err;
      }
    }
    if (!any_named) {
      EXPECT_EQ(r.err.find("has no place"), std::string::npos) << r.err;
    }
  }

  // A WAV stream from a WAV carries its chunks in the header.
  const CliOutcome stream = RunVorna("gain --db -3 " + bwf + " -");
  ASSERT_EQ(stream.code, 0) << stream.err;
  EXPECT_EQ(stream.err, "");
  std::ofstream(P("stream.wav"), std::ios::binary) << stream.out;
  EXPECT_TRUE(HasChunk(P("stream.wav"), "bext", "On air"));
  EXPECT_TRUE(HasChunk(P("stream.wav"), "LIST", "Take 2"));
  EXPECT_EQ(Info("stream.wav").frames, Info("bwf.wav").frames);
}

}  // namespace
}  // namespace vorna_test
