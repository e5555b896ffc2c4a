#include "cli/audio_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/metadata_bounds.h"

namespace vorna_cli {
namespace {

std::string Quoted(const std::string &path) { return "'" + path + "'"; }

// libsndfile logs a chunk whose stated size runs past the end of the file
// as "data : 192000 (should be 96000)" (WAV, W64, RF64) or "SSND : ..."
// (AIFF), then reads what is there.
bool LogSaysDataCut(SNDFILE *file) {
  std::vector<char> log(16384);
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.back() = '\0';
  for (const char *line = log.data(); *line != '\0';) {
    const char *end = std::strchr(line, '\n');
    const std::string text(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
    const bool data_chunk = text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0;
    if (data_chunk && text.find("(should be") != std::string::npos) return true;
    if (end == nullptr) break;
    line = end + 1;
  }
  return false;
}

}  // namespace

AudioInput::~AudioInput() {
  if (file_) sf_close(file_);
}

bool AudioInput::Open(const char *path, std::string *error) {
  path_ = path;
  // Opened by hand first, so a missing or unreadable file is told apart
  // from one that is there but not audio.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + Quoted(path_) + ": " + std::strerror(errno);
    return false;
  }
  if (fstat(fd, &stat_) != 0 || !S_ISREG(stat_.st_mode)) {
    close(fd);
    *error = Quoted(path_) + " is not a regular file";
    return false;
  }
  if (const std::string why = vorna_media::MetadataOutOfBounds(path); !why.empty()) {
    close(fd);
    *error = Quoted(path_) + " " + why;
    return false;
  }
  file_ = sf_open_fd(fd, SFM_READ, &info_, SF_TRUE);
  if (file_ == nullptr) {
    *error = Quoted(path_) + " is not an audio file libsndfile can read (" +
             sf_strerror(nullptr) + ")";
    return false;
  }
  if (LogSaysDataCut(file_)) {
    *error = Quoted(path_) + " is truncated: its header promises more audio than the file holds";
    return false;
  }
  return true;
}

sf_count_t AudioInput::ReadFloat(float *samples, sf_count_t frames) {
  const sf_count_t got = sf_readf_float(file_, samples, frames);
  return got > 0 ? got : 0;
}

std::string AudioInput::ReadShortfall(sf_count_t frames_read) const {
  if (sf_error(file_) != SF_ERR_NO_ERROR)
    return Quoted(path_) + " is truncated or damaged: " + sf_strerror(file_) + " after " +
           Duration(frames_read, info_.samplerate) + " of " +
           Duration(info_.frames, info_.samplerate);
  // Formats that state their length up front (FLAC's stream header) and
  // end early without a decoding error.
  if (info_.frames != SF_COUNT_MAX && frames_read < info_.frames)
    return Quoted(path_) + " is truncated: it ends after " +
           Duration(frames_read, info_.samplerate) + " of the " +
           Duration(info_.frames, info_.samplerate) + " its header promises";
  return "";
}

std::string Duration(sf_count_t frames, int rate) {
  if (rate <= 0) return std::to_string(frames) + " frames";
  const double seconds = static_cast<double>(frames) / rate;
  const auto minutes = static_cast<int64_t>(seconds / 60);
  char text[64];
  std::snprintf(text, sizeof text, "%" PRId64 ":%04.1f", minutes,
                seconds - 60.0 * static_cast<double>(minutes));
  return text;
}

}  // namespace vorna_cli
