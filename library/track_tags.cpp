#include "library/track_tags.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "media/metadata_bounds.h"

namespace vorna_library {

namespace {

std::string First(const TagLib::PropertyMap &map, const char *key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.isEmpty()) return {};
  return it->second.front().to8Bit(true);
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

namespace {

bool ReadTags(const std::string &path, TrackTags &out, std::string &error) {
  // Properties read at TagLib's fast accuracy: the header's length, which is
  // what a player shows, without decoding the stream.
  if (const std::string why = vorna_media::MetadataOutOfBounds(path.c_str()); !why.empty()) {
    error = why;
    return false;
  }
  TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Fast);
  if (file.isNull() || file.audioProperties() == nullptr) {
    error = "not an audio file TagLib can read";
    return false;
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
  if (const TagLib::Tag *tag = file.tag()) {
    out.title = tag->title().to8Bit(true);
    out.artist = tag->artist().to8Bit(true);
    out.album = tag->album().to8Bit(true);
    out.track_number = static_cast<int>(tag->track());
  }
  const TagLib::PropertyMap map = file.file()->properties();
  out.album_artist = First(map, "ALBUMARTIST");
  out.track_gain = ParseReplayGain(First(map, "REPLAYGAIN_TRACK_GAIN"));
  out.track_peak = ParseReplayGain(First(map, "REPLAYGAIN_TRACK_PEAK"));
  out.album_gain = ParseReplayGain(First(map, "REPLAYGAIN_ALBUM_GAIN"));
  out.album_peak = ParseReplayGain(First(map, "REPLAYGAIN_ALBUM_PEAK"));
  if (out.title.empty()) out.title = std::filesystem::path(path).stem().string();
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

}  // namespace vorna_library
