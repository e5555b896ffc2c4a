// ReplayGain tags in the containers libsndfile does not read, each in its
// own place and spelled as Debian's rsgain spells them: MP4 freeform atoms,
// ASF attributes, APEv2 items, the comment packet of Ogg FLAC and Speex.
// The files are made by the real encoders (ffmpeg, wavpack, mpcenc,
// speexenc); the audio must decode to the same samples
// after tagging, `vorna loudness --tag` must write what it reports, and
// `vorna scan` must read the gains back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/speexfile.h>
#include <taglib/wavpackfile.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "cli_runner.h"
#include "library/track_tags.h"
#include "media/metadata_bounds.h"
#include "media/replaygain_tags.h"
#include "media/staged_stream.h"
#include "media/tag_format.h"

namespace Media = Tormel::Vorna::Core::Media;
namespace Library = Tormel::Vorna::Core::Library;

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

struct Encoding {
  const char *name;     // the file's name, its extension telling TagLib the format
  const char *command;  // makes it from src.wav in the current folder
};

const Encoding kEncodings[] = {
    {"aac.m4a", "ffmpeg -nostdin -loglevel error -y -i src.wav -c:a aac -b:a 128k aac.m4a"},
    // moov before mdat: a grown tag moves the audio, and every chunk offset
    // must move with it.
    {"faststart.m4a",
     "ffmpeg -nostdin -loglevel error -y -i src.wav -c:a aac -movflags +faststart faststart.m4a"},
    {"alac.m4a", "ffmpeg -nostdin -loglevel error -y -i src.wav -c:a alac alac.m4a"},
    {"x.wma", "ffmpeg -nostdin -loglevel error -y -i src.wav -c:a wmav2 x.wma"},
    {"x.wv", "wavpack -q -y src.wav -o x.wv"},
    {"x.mpc", "mpcenc --silent src.wav x.mpc"},
    // Ogg FLAC under the name Ogg Vorbis takes: told by its content.
    {"flac.ogg", "ffmpeg -nostdin -loglevel error -y -i src.wav -c:a flac -f ogg flac.ogg"},
    {"x.spx", "speexenc --quiet src.wav x.spx"},
};

std::string Capture(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (pclose(p) != 0) out = "(failed)";
  }
  return out;
}

// The decoded samples' MD5, which no change to the tags may alter.
std::string AudioMd5(const std::string &path) {
  return Capture("ffmpeg -nostdin -loglevel error -i '" + path + "' -map 0:a -f md5 - 2>/dev/null");
}

bool Has(const std::string &name, const char *ext) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0;
}

// An Ogg file's packets, in the first stream's order (the files here hold one).
std::vector<std::string> OggPackets(const std::string &bytes) {
  std::vector<std::string> packets;
  std::string packet;
  for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
    const size_t lacing = static_cast<uint8_t>(bytes[at + 26]);
    size_t data = at + 27 + lacing;
    for (size_t i = 0; i < lacing && at + 27 + i < bytes.size(); ++i) {
      const size_t n = static_cast<uint8_t>(bytes[at + 27 + i]);
      packet += bytes.substr(data, n);
      data += n;
      if (n < 255) packets.push_back(std::move(packet)), packet.clear();
    }
    at = data;
  }
  return packets;
}

uint32_t Le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s.at(at + i));
  return v;
}

// The fields of an Ogg FLAC's or Speex's comment packet as the file spells
// them: after a FLAC block header (type 4, its length the rest) or nothing.
std::vector<std::pair<std::string, std::string>> OggFields(const std::string &path) {
  const std::vector<std::string> packets = OggPackets(Slurp(path));
  std::vector<std::pair<std::string, std::string>> fields;
  if (packets.size() < 2) return fields;
  const std::string &p = packets[1];
  size_t at = 0;
  if (Has(path, ".ogg")) {
    EXPECT_EQ(static_cast<uint8_t>(p.at(0)) & 0x7f, 4);
    EXPECT_EQ(size_t{static_cast<uint8_t>(p.at(1))} << 16 | size_t{static_cast<uint8_t>(p.at(2))} << 8 |
                  static_cast<uint8_t>(p.at(3)),
              p.size() - 4);
    at = 4;
  }
  at += 4 + Le32(p, at);
  const uint32_t count = Le32(p, at);
  at += 4;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string field = p.substr(at + 4, Le32(p, at));
    at += 4 + field.size();
    const size_t eq = field.find('=');
    fields.emplace_back(field.substr(0, eq), eq == std::string::npos ? "" : field.substr(eq + 1));
  }
  EXPECT_EQ(at, p.size()) << "no framing bit, nothing after the comment";
  return fields;
}

TagLib::String T(const std::string &s) { return TagLib::String(s, TagLib::String::UTF8); }


// Every tag of the file whose name holds "replaygain" (any case), as
// name -> value, names as they stand in the file, plus its title.
std::map<std::string, std::string> GainTags(const std::string &path, std::string *title) {
  std::map<std::string, std::string> tags;
  auto keep = [&](const TagLib::String &name, const TagLib::String &value) {
    if (name.upper().find("REPLAYGAIN") != -1) tags[name.to8Bit(true)] = value.to8Bit(true);
  };
  const std::string name = fs::path(path).filename().string();
  std::unique_ptr<TagLib::File> file;
  if (Has(name, ".ogg") || Has(name, ".spx")) {
    for (const auto &[key, value] : OggFields(path))
      if (T(key).upper().find("REPLAYGAIN") != -1) tags[key] = value;
    if (Has(name, ".ogg")) {
      file = std::make_unique<TagLib::Ogg::FLAC::File>(path.c_str());
    } else {
      file = std::make_unique<TagLib::Ogg::Speex::File>(path.c_str());
    }
  } else if (Has(name, ".m4a")) {
    auto *f = new TagLib::MP4::File(path.c_str());
    file.reset(f);
    for (const auto &[key, item] : f->tag()->itemMap())
      keep(key, item.toStringList().toString("|"));
  } else if (Has(name, ".wma")) {
    auto *f = new TagLib::ASF::File(path.c_str());
    file.reset(f);
    for (const auto &[key, list] : f->tag()->attributeListMap())
      for (const TagLib::ASF::Attribute &a : list) keep(key, a.toString());
  } else {
    TagLib::APE::Tag *ape = nullptr;
    if (Has(name, ".mpc")) {
      auto *f = new TagLib::MPC::File(path.c_str());
      file.reset(f);
      ape = f->APETag();
    } else {
      auto *f = new TagLib::WavPack::File(path.c_str());
      file.reset(f);
      ape = f->APETag();
    }
    if (ape != nullptr)
      for (const auto &[key, item] : ape->itemListMap()) keep(item.key(), item.toString());
  }
  *title = file->tag() ? file->tag()->title().to8Bit(true) : "";
  return tags;
}

// A title, and an old gain in a case of another tagger, to be replaced.
void TagAsAnotherTaggerWould(const std::string &path) {
  const std::string name = fs::path(path).filename().string();
  if (Has(name, ".ogg") || Has(name, ".spx")) {
    std::unique_ptr<TagLib::Ogg::File> f;
    TagLib::Ogg::XiphComment *c;
    if (Has(name, ".ogg")) {
      auto *flac = new TagLib::Ogg::FLAC::File(path.c_str());
      f.reset(flac);
      c = flac->tag();
    } else {
      auto *speex = new TagLib::Ogg::Speex::File(path.c_str());
      f.reset(speex);
      c = speex->tag();
    }
    c->setTitle(T("夢の歌"));
    c->addField("replaygain_track_gain", "+1.00 dB");
    ASSERT_TRUE(f->save());
  } else if (Has(name, ".m4a")) {
    TagLib::MP4::File f(path.c_str());
    f.tag()->setTitle(T("夢の歌"));
    f.tag()->setItem("----:com.apple.iTunes:replaygain_track_gain", TagLib::StringList("+1.00 dB"));
    ASSERT_TRUE(f.save());
  } else if (Has(name, ".wma")) {
    TagLib::ASF::File f(path.c_str());
    f.tag()->setTitle(T("夢の歌"));
    f.tag()->setAttribute("replaygain_track_gain", TagLib::ASF::Attribute(T("+1.00 dB")));
    ASSERT_TRUE(f.save());
  } else if (Has(name, ".mpc")) {
    TagLib::MPC::File f(path.c_str());
    f.APETag(true)->setTitle(T("夢の歌"));
    f.APETag()->addValue("Replaygain_Track_Gain", "+1.00 dB");
    ASSERT_TRUE(f.save());
  } else {
    TagLib::WavPack::File f(path.c_str());
    f.APETag(true)->setTitle(T("夢の歌"));
    f.APETag()->addValue("Replaygain_Track_Gain", "+1.00 dB");
    ASSERT_TRUE(f.save());
  }
}

class FormatTags : public AudioDir {
 protected:
  // Each encoding of one 3 s stereo sine, in the test's folder.
  std::vector<std::string> Encode() {
    Write("src.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, Sine(-6, 440, 44100, 3, 2));
    std::vector<std::string> paths;
    for (const Encoding &e : kEncodings) {
      const std::string command = "cd '" + dir_.string() + "' && " + e.command;
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      paths.push_back(P(e.name));
    }
    fs::remove(P("src.wav"));
    return paths;
  }

  static Media::ReplayGainValues Album() {
    Media::ReplayGainValues v{-6.523, 0.98855312};
    v.album = true;
    v.album_gain_db = -7.1;
    v.album_peak = 1.0;
    return v;
  }
};

TEST_F(FormatTags, EachContainerGetsTheKeysInItsOwnPlaceAndKeepsItsAudio) {
  for (const std::string &path : Encode()) {
    SCOPED_TRACE(path);
    TagAsAnotherTaggerWould(path);
    const std::string md5 = AudioMd5(path);
    ASSERT_EQ(md5.size(), 37u) << md5;  // "MD5=" and 32 digits, and a line end
    const std::vector<std::string> packets = OggPackets(Slurp(path));

    ASSERT_EQ(Media::WriteReplayGain(path.c_str(), Album()), "");
    if (Has(path, ".ogg") || Has(path, ".spx")) {
      // Only the comment packet changes; the first is the stream's header.
      std::vector<std::string> after = OggPackets(Slurp(path));
      ASSERT_EQ(after.size(), packets.size());
      EXPECT_NE(after[1], packets[1]);
      after[1] = packets[1];
      EXPECT_TRUE(after == packets);
    }
    std::string title;
    const std::map<std::string, std::string> tags = GainTags(path, &title);
    const std::string prefix = Has(path, ".m4a") ? "----:com.apple.iTunes:" : "";
    const std::map<std::string, std::string> expected = {
        {prefix + "REPLAYGAIN_TRACK_GAIN", "-6.52 dB"},
        {prefix + "REPLAYGAIN_TRACK_PEAK", "0.988553"},
        {prefix + "REPLAYGAIN_ALBUM_GAIN", "-7.10 dB"},
        {prefix + "REPLAYGAIN_ALBUM_PEAK", "1.000000"},
        {prefix + "REPLAYGAIN_REFERENCE_LOUDNESS", "-18.00 LUFS"},
    };
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(title, "夢の歌");
    EXPECT_EQ(AudioMd5(path), md5);

    Library::TrackTags read;
    std::string error;
    ASSERT_TRUE(Library::ReadTrackTags(path, read, error)) << error;
    EXPECT_EQ(read.track_gain, -6.52);
    EXPECT_EQ(read.track_peak, 0.988553);
    EXPECT_EQ(read.album_gain, -7.10);
    EXPECT_EQ(read.album_peak, 1.0);

    // Tagged again, track only: the album pair stays, the rest is replaced.
    ASSERT_EQ(Media::WriteReplayGain(path.c_str(), {1.5, 0.5}), "");
    const std::map<std::string, std::string> again = GainTags(path, &title);
    EXPECT_EQ(again.at(prefix + "REPLAYGAIN_TRACK_GAIN"), "1.50 dB");
    EXPECT_EQ(again.at(prefix + "REPLAYGAIN_ALBUM_GAIN"), "-7.10 dB");
    EXPECT_EQ(again.size(), 5u);
  }
}

TEST_F(FormatTags, ScanReadsTheGainsOfEveryContainer) {
  const std::vector<std::string> paths = Encode();
  for (const std::string &path : paths) ASSERT_EQ(Media::WriteReplayGain(path.c_str(), Album()), "");
  const std::string db = P("library.db");
  const CliOutcome scan = RunVorna("scan --db '" + db + "' '" + dir_.string() + "'");
  EXPECT_EQ(scan.code, 0) << scan.err;
  sqlite3 *handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  sqlite3_stmt *stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle,
                               "SELECT path, replaygain_track_gain, replaygain_track_peak,"
                               " replaygain_album_gain, replaygain_album_peak FROM tracks",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    SCOPED_TRACE(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    EXPECT_EQ(sqlite3_column_double(stmt, 1), -6.52);
    EXPECT_EQ(sqlite3_column_double(stmt, 2), 0.988553);
    EXPECT_EQ(sqlite3_column_double(stmt, 3), -7.10);
    EXPECT_EQ(sqlite3_column_double(stmt, 4), 1.0);
  }
  EXPECT_EQ(rows, paths.size());
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
}

// The gains `vorna loudness --json` reports: each track's, then the album's.
std::vector<double> JsonGains(const std::string &json) {
  std::vector<double> gains;
  const std::string name = "_gain_db\": ";
  for (size_t at = json.find(name); at != std::string::npos; at = json.find(name, at + 1))
    gains.push_back(std::strtod(json.c_str() + at + name.size(), nullptr));
  return gains;
}

std::string Db(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", v);
  return text;
}

// Measured and tagged by the command, as an album: each file holds the
// gains it reports, and its audio as it was.
TEST_F(FormatTags, LoudnessTagsEveryContainerWithTheGainsItReports) {
  const std::vector<std::string> paths = Encode();
  std::string args, md5s;
  for (const std::string &path : paths) {
    args += " '" + path + "'";
    md5s += AudioMd5(path);
  }
  const CliOutcome json = RunVorna("loudness --json" + args);
  ASSERT_EQ(json.code, 0) << json.err;
  const std::vector<double> gains = JsonGains(json.out);
  ASSERT_EQ(gains.size(), paths.size() + 1) << json.out;
  const CliOutcome tag = RunVorna("loudness --tag --album" + args);
  ASSERT_EQ(tag.code, 0) << tag.err;
  std::string after;
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    std::string title;
    const std::map<std::string, std::string> tags = GainTags(paths[i], &title);
    const std::string prefix = Has(paths[i], ".m4a") ? "----:com.apple.iTunes:" : "";
    EXPECT_EQ(tags.at(prefix + "REPLAYGAIN_TRACK_GAIN"), Db(gains[i]));
    EXPECT_EQ(tags.at(prefix + "REPLAYGAIN_ALBUM_GAIN"), Db(gains.back()));
    EXPECT_EQ(tags.size(), 5u);
    after += AudioMd5(paths[i]);
  }
  EXPECT_EQ(after, md5s);
}

// TagLib parses these containers' headers and tags from the file: a
// damaged one may be refused or tagged, never crash the writer; a refused
// one is left as it was, a tagged one reads back.
TEST_F(FormatTags, DamagedContainersAreRefusedOrTaggedNeverCrash) {
  std::mt19937 random(29);
  for (const std::string &path : Encode()) {
    SCOPED_TRACE(path);
    const std::string good = Slurp(path);
    for (int round = 0; round < 40; ++round) {
      std::string bad = good;
      if (round % 4 == 0) {
        bad.resize(random() % bad.size());
      } else {
        // Flips in the first and last 4 KiB, where the headers and tags are.
        for (int i = 0; i < 8; ++i) {
          const size_t span = std::min<size_t>(4096, bad.size());
          const size_t at = (random() % 2) ? random() % span : bad.size() - 1 - random() % span;
          bad[at] = static_cast<char>(random());
        }
      }
      const std::string mutated = path + ".bad";
      {
        std::ofstream out(mutated, std::ios::binary | std::ios::trunc);
        out << bad;
      }
      const std::string why = Media::WriteReplayGain(mutated.c_str(), Album());
      if (!why.empty()) {
        EXPECT_EQ(Slurp(mutated), bad) << why;
        continue;
      }
      // Tagged: what was written must be a file TagLib reads again.
      const int fd = open(mutated.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const Media::TagFormat format = Media::TagFormatOfContent(fd);
      Media::StagedStream stream(fd, mutated);
      EXPECT_TRUE(format == Media::TagFormat::kNone ||
                  Media::OpenTagFile(format, &stream) != nullptr)
          << "round " << round;
      close(fd);
    }
  }
}

// Damaged headers TagLib would spend minutes or gigabytes on: an M4A
// whose stco table claims four billion entries in an atom of a few bytes
// (TagLib would move that many chunk offsets, past the file's end), one
// whose free atom after the tag claims 4 GiB (TagLib would fill it with
// padding), a WMA header running past the file's end. Refused as they
// are, the files left alone.
TEST_F(FormatTags, HeadersTagLibWouldRunAwayOnAreRefused) {
  const struct {
    const char *fixture, *why;
  } kCases[] = {
      {"chunk-count-too-large.m4a", "its MP4 chunk offset tables are damaged"},
      {"free-atom-past-parent.m4a", "its MP4 atoms run past the atoms holding them"},
      {"header-past-end.wma", "it has an ASF header that runs past the file's end"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = P(c.fixture);
    fs::copy_file(std::string(VORNA_SOURCE_DIR) + "/tests/data/tags/" + c.fixture, path);
    const std::string before = Slurp(path);
    EXPECT_EQ(Media::WriteReplayGain(path.c_str(), Album()), c.why);
    EXPECT_EQ(Slurp(path), before);
  }
}

// An Ogg FLAC or Speex comment stating more fields than vorna reads is
// refused before TagLib parses it, its count found past the packet's own
// prefix (a FLAC block header, or none).
TEST_F(FormatTags, OggCommentsStatingTooManyFieldsAreRefused) {
  for (const std::string &path : Encode()) {
    if (!Has(path, ".ogg") && !Has(path, ".spx")) continue;
    SCOPED_TRACE(path);
    std::string bytes = Slurp(path);
    // Packet 1 starts the second page, in both encoders' files.
    const size_t page = bytes.find("OggS", 4);
    ASSERT_NE(page, std::string::npos);
    const size_t vendor_at = page + 27 + static_cast<uint8_t>(bytes[page + 26]) + (Has(path, ".ogg") ? 4 : 0);
    const size_t count_at = vendor_at + 4 + Le32(bytes, vendor_at);
    bytes.replace(count_at, 4, std::string("\x71\x11\x01\x00", 4));  // 70001
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(Media::MetadataOutOfBounds(path.c_str()),
              "has a comment with a field count of over 65536, more than vorna reads (a damaged file)");
    EXPECT_NE(Media::WriteReplayGain(path.c_str(), Album()), "");
    EXPECT_EQ(Slurp(path), bytes);
  }
}

}  // namespace
}  // namespace vorna_test
