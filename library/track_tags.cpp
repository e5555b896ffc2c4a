#include "library/track_tags.h"

#include <taglib/asffile.h>
#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/flacproperties.h>
#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "library/flac_end.h"
#include "library/text_form.h"
#include "media/audio_decoder.h"
#include "media/metadata_bounds.h"
#include "media/tag_format.h"

namespace Tormel::Vorna::Core::Library {

namespace {

std::string First(const TagLib::PropertyMap &map, const char *key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.isEmpty()) return {};
  return Nfc(it->second.front().to8Bit(true));
}

// A ReplayGain value where the property map does not show it: an MP4's
// freeform atom ("----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN"), an ASF
// attribute. Names compare in any case, as players compare them.
std::string GainText(TagLib::File *file, const TagLib::PropertyMap &map, const char *key) {
  if (std::string text = First(map, key); !text.empty()) return text;
  const TagLib::String name(key);
  if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file); mp4 && mp4->tag()) {
    for (const auto &[atom, item] : mp4->tag()->itemMap()) {
      const int colon = atom.startsWith("----:") ? atom.find(":", 5) : -1;
      if (colon < 0 || atom.substr(colon + 1).upper() != name) continue;
      const TagLib::StringList values = item.toStringList();
      if (!values.isEmpty()) return values.front().to8Bit(true);
    }
  } else if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file); asf && asf->tag()) {
    for (const auto &[attribute, values] : asf->tag()->attributeListMap())
      if (attribute.upper() == name && !values.isEmpty()) return values.front().toString().to8Bit(true);
  }
  return {};
}

}  // namespace

std::optional<double> ParseReplayGain(const std::string &text) {
  const char *begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string JoinedArtists(const std::vector<std::string> &artists) {
  std::string joined;
  for (const std::string &a : artists) joined += (joined.empty() ? "" : "; ") + a;
  return joined;
}

namespace {

// An Opus file's R128_TRACK_GAIN or R128_ALBUM_GAIN (RFC 7845: a whole
// number of 1/256 dB against -23 LUFS) as a ReplayGain gain against -18.
std::optional<double> R128Gain(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  const long q78 = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || q78 < -32768 || q78 > 32767) return std::nullopt;
  return static_cast<double>(q78) / 256 + 5;
}

bool StartsAsMatroskaOrTak(const std::string &path) {
  unsigned char magic[4] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool got = ::pread(fd, magic, sizeof magic, 0) == sizeof magic;
  ::close(fd);
  return got && (std::memcmp(magic, "\x1a\x45\xdf\xa3", 4) == 0 || std::memcmp(magic, "tBaK", 4) == 0);
}

// A file TagLib has no reader for (Matroska, WebM, TAK) read through the
// decoder's container: its stream's properties and the tags FFmpeg found.
// False with what the file is (or is not) in `error`, as the decoder says.
bool ReadTagsByDecoder(const std::string &path, TrackTags &out, std::string &error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  Media::AudioDecoder decoder;
  std::string why;
  const bool opened = decoder.Open(fd, &why);
  ::close(fd);  // what is kept of the file was read at Open
  if (!opened) {
    // "is not an audio format vorna reads", "is TAK audio, which ..."
    error = why.rfind("is not ", 0) == 0 ? why.substr(3) : "it " + why;
    return false;
  }
  out = TrackTags{};
  out.sample_rate = decoder.rate();
  out.channels = decoder.channels();
  // In milliseconds, as TagLib states the others.
  out.duration = std::round(static_cast<double>(decoder.stated_frames()) * 1000 / decoder.rate()) / 1000;
  std::string track_gain, track_peak, album_gain, album_peak;
  for (const auto &[key, value] : decoder.Tags()) {
    const std::string k = TagLib::String(key, TagLib::String::UTF8).upper().to8Bit(true);
    const std::string v = Nfc(value);
    if (v.empty()) continue;
    if (k == "TITLE" && out.title.empty()) out.title = v;
    else if (k == "ARTIST") out.artists.push_back(v);
    else if (k == "ALBUM" && out.album.empty()) out.album = v;
    else if ((k == "ALBUM_ARTIST" || k == "ALBUMARTIST") && out.album_artist.empty()) out.album_artist = v;
    else if ((k == "TRACK" || k == "TRACKNUMBER") && out.track_number == 0) out.track_number = std::atoi(v.c_str());
    else if (k == "REPLAYGAIN_TRACK_GAIN") track_gain = v;
    else if (k == "REPLAYGAIN_TRACK_PEAK") track_peak = v;
    else if (k == "REPLAYGAIN_ALBUM_GAIN") album_gain = v;
    else if (k == "REPLAYGAIN_ALBUM_PEAK") album_peak = v;
  }
  out.track_gain = ParseReplayGain(track_gain);
  out.track_peak = ParseReplayGain(track_peak);
  out.album_gain = ParseReplayGain(album_gain);
  out.album_peak = ParseReplayGain(album_peak);
  if (out.title.empty()) out.title = Nfc(std::filesystem::path(path).stem().string());
  return true;
}

int DecoderChannels(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  Media::AudioDecoder decoder;
  std::string why;
  const bool opened = decoder.Open(fd, &why);
  ::close(fd);
  return opened ? decoder.channels() : 0;
}

bool ReadTags(const std::string &path, TrackTags &out, std::string &error) {
  // TagLib says only that it could not read a file; whether it could be
  // opened at all is the first thing the user needs to know.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  } else {
    std::string why = Media::AsfOutOfBounds(fd);
    ::close(fd);
    if (!why.empty()) {
      error = why;
      return false;
    }
  }
  if (const std::string why = Media::MetadataOutOfBounds(path.c_str()); !why.empty()) {
    error = why;
    return false;
  }
  // Matroska (WebM) and TAK go to the decoder: TagLib has no reader for
  // them, and its look into the content takes a FLAC stream's "fLaC"
  // inside a Matroska file for a FLAC file without tags.
  if (StartsAsMatroskaOrTak(path)) return ReadTagsByDecoder(path, out, error);
  // Properties read at TagLib's fast accuracy: the header's length, which is
  // what a player shows, without decoding the stream.
  TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Fast);
  if (file.isNull() || file.audioProperties() == nullptr) {
    return ReadTagsByDecoder(path, out, error);
  }
  const TagLib::AudioProperties *props = file.audioProperties();
  if (props->sampleRate() <= 0 || props->channels() <= 0) {
    error = "no audio stream";
    return false;
  }
  out = TrackTags{};
  out.duration = props->lengthInMilliseconds() / 1000.0;
  out.sample_rate = props->sampleRate();
  out.channels = props->channels();
  // An AAC track's sample entry says 2 channels whatever it holds, mono or
  // 5.1 (as the MP4 format asks); its decoder configuration has the count.
  if (const auto *mp4 = dynamic_cast<const TagLib::MP4::Properties *>(props);
      mp4 && mp4->codec() == TagLib::MP4::Properties::AAC)
    if (const int channels = DecoderChannels(path); channels > 0) out.channels = channels;
  // A complete stream's last frame starts within one block (at most 65535
  // samples) of its stated end.
  if (const auto *flac = dynamic_cast<const TagLib::FLAC::Properties *>(props)) {
    const auto total = static_cast<int64_t>(flac->sampleFrames());
    const std::optional<int64_t> last = FlacLastFrameStart(path, out.sample_rate, out.channels);
    if (last && *last + 65535 < total) {
      out.header_duration = out.duration;
      out.duration = static_cast<double>(*last) / out.sample_rate;
    }
  }
  if (const TagLib::Tag *tag = file.tag()) {
    out.title = Nfc(tag->title().to8Bit(true));
    out.album = Nfc(tag->album().to8Bit(true));
    out.track_number = static_cast<int>(tag->track());
  }
  const TagLib::PropertyMap map = file.file()->properties();
  // The tag's artist() joins the values with a space, which no one can
  // split again; the property map keeps them apart.
  if (auto it = map.find("ARTIST"); it != map.end())
    for (const TagLib::String &v : it->second)
      if (!v.isEmpty()) out.artists.push_back(Nfc(v.to8Bit(true)));
  // An ASF file keeps its first artist in the content description and the
  // others as further "Author" attributes, which the property map leaves out.
  if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file.file()); asf && asf->tag()) {
    const TagLib::ASF::AttributeListMap &attributes = asf->tag()->attributeListMap();
    if (auto it = attributes.find("Author"); it != attributes.end())
      for (const TagLib::ASF::Attribute &a : it->second)
        if (const std::string v = Nfc(a.toString().to8Bit(true));
            !v.empty() && std::find(out.artists.begin(), out.artists.end(), v) == out.artists.end())
          out.artists.push_back(v);
  }
  out.album_artist = First(map, "ALBUMARTIST");
  out.track_gain = ParseReplayGain(GainText(file.file(), map, "REPLAYGAIN_TRACK_GAIN"));
  out.track_peak = ParseReplayGain(GainText(file.file(), map, "REPLAYGAIN_TRACK_PEAK"));
  out.album_gain = ParseReplayGain(GainText(file.file(), map, "REPLAYGAIN_ALBUM_GAIN"));
  out.album_peak = ParseReplayGain(GainText(file.file(), map, "REPLAYGAIN_ALBUM_PEAK"));
  if (out.title.empty()) out.title = Nfc(std::filesystem::path(path).stem().string());
  // Opus keeps its gains in R128 tags (the REPLAYGAIN_* ones are not its own).
  if (const auto track = R128Gain(First(map, "R128_TRACK_GAIN"))) out.track_gain = track;
  if (const auto album = R128Gain(First(map, "R128_ALBUM_GAIN"))) out.album_gain = album;
  return true;
}

}  // namespace

// Called on the scan's reader threads, where an exception would end the
// process: a file TagLib runs out of memory on is skipped with a word.
bool ReadTrackTags(const std::string &path, TrackTags &out, std::string &error) {
  try {
    return ReadTags(path, out, error);
  } catch (const std::bad_alloc &) {
    error = "out of memory reading its tags";
  } catch (const std::exception &e) {
    error = std::string("cannot read its tags: ") + e.what();
  }
  return false;
}

}  // namespace Tormel::Vorna::Core::Library
