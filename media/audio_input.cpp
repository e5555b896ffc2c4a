#include "media/audio_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/loudness_meter.h"
#include "media/library_messages.h"
#include "media/lossy_settings.h"
#include "media/flac_total.h"
#include "media/metadata_bounds.h"
#include "media/mpeg_frame_count.h"
#include "media/sndfile_stdout.h"

namespace Tormel::Vorna::Core::Media {
namespace {

namespace audio = Tormel::Vorna::Core::Audio;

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

// The sample rates and channel counts the meters and the gain serve; what
// the decoders state is checked here, once, for every format.
std::string CheckShape(const std::string &path, int rate, int channels) {
  const std::string why = audio::WhyNotServed(channels, rate);
  return why.empty() ? "" : Quoted(path) + " " + why;
}

// The libsndfile encoding nearest a decoded codec's samples.
int NearestEncoding(const Media::AudioDecoder &d) {
  const std::string &codec = d.codec_name();
  if (codec == "Opus") return SF_FORMAT_OPUS;
  if (codec == "Vorbis") return SF_FORMAT_VORBIS;
  if (codec == "MP3") return SF_FORMAT_MPEG_LAYER_III;
  if (codec == "MPEG layer II") return SF_FORMAT_MPEG_LAYER_II;
  if (codec == "MPEG layer I") return SF_FORMAT_MPEG_LAYER_I;
  if (d.lossy()) return 0;
  if (d.float_samples()) return SF_FORMAT_FLOAT;
  if (d.bits() <= 8) return SF_FORMAT_PCM_S8;
  if (d.bits() <= 16) return SF_FORMAT_PCM_16;
  if (d.bits() <= 24) return SF_FORMAT_PCM_24;
  return SF_FORMAT_PCM_32;
}

}  // namespace

AudioInput::~AudioInput() {
  if (file_) sf_close(file_);
  source_.reset();
  wavpack_.reset();
  decoder_.reset();
  if (fd_ >= 0) close(fd_);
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
  if (const std::string why = Media::MetadataOutOfBounds(path); !why.empty()) {
    close(fd);
    *error = Quoted(path_) + " " + why;
    return false;
  }
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // kept for FFmpeg, should libsndfile not take the file
  if (fd_ < 0) {
    close(fd);
    *error = "cannot open " + Quoted(path_) + ": " + std::strerror(errno);
    return false;
  }
  // Ogg goes to FFmpeg without libsndfile's look: on one core FFmpeg
  // decodes Opus 2.2 to 5 and Vorbis 2.5 times as fast, and libsndfile
  // leaks a malformed Vorbis stream's state. (WAV, AIFF, FLAC and MP2 are
  // faster through libsndfile; MP3 about 20 % slower, which its exact
  // seeking for spans side by side more than makes up.)
  char magic[4] = {};
  if (pread(fd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "OggS", 4) == 0) {
    close(fd);
    return OpenFfmpeg(error);
  }
  if (const std::string why = WhySndfileWouldPrint(fd); !why.empty()) {
    close(fd);
    *error = Quoted(path_) + " " + why;
    return false;
  }
  {
    // libsndfile writes why an open failed into one global buffer; files
    // measured side by side must not open (and fail) at once.
    static std::mutex sndfile_open;
    std::lock_guard<std::mutex> lock(sndfile_open);
    LibraryFileScope scope(path_);
    source_ = std::make_unique<Media::SndfileSource>(fd);
    file_ = sf_open_virtual(source_->io(), SFM_READ, &info_, source_.get());
  }
  if (file_ == nullptr) {
    source_.reset();
    return OpenFfmpeg(error);
  }
  if (LogSaysDataCut(file_)) {
    *error = Quoted(path_) + " is truncated: its header promises more audio than the file holds";
    return false;
  }
  // libsndfile reads an AIFF's or CAF's channel map past the end of its
  // own buffer: FFmpeg decodes those, libsndfile's handle staying open for
  // their strings.
  const int major = info_.format & SF_FORMAT_TYPEMASK;
  if (info_.channels > 2 && (major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF)) {
    sndfile_format_ = info_.format;
    return OpenFfmpeg(error);
  }
  // libsndfile reads an MPEG or FLAC file only as far as its length, which
  // may be a guess or short of the audio: FFmpeg decodes such a file to its
  // end.
  if ((major == SF_FORMAT_MPEG && !Media::MpegCountsItsFrames(fd_)) ||
      (major == SF_FORMAT_FLAC && Media::FlacHoldsMoreThanItCounts(fd_))) {
    sndfile_format_ = info_.format;
    return OpenFfmpeg(error);
  }
  close(fd_);
  fd_ = -1;
  if (const std::string bad = CheckShape(path_, info_.samplerate, info_.channels); !bad.empty()) {
    *error = bad;
    return false;
  }
  // A WAV's mask may say its own order; the rest use the default.
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64: layout_ = Media::SndfileLayout(file_, info_.channels); break;
    default: layout_ = Media::DefaultOrder(info_.channels);
  }
  return true;
}

bool AudioInput::OpenFfmpeg(std::string *error) {
  decoder_ = std::make_unique<Media::AudioDecoder>();
  std::string why;
  if (!decoder_->Open(fd_, &why)) {
    *error = Quoted(path_) + " " + why;
    return false;
  }
  if (const std::string bad = CheckShape(path_, decoder_->rate(), decoder_->channels());
      !bad.empty()) {
    *error = bad;
    return false;
  }
  info_ = SF_INFO{};
  info_.samplerate = decoder_->rate();
  info_.channels = decoder_->channels();
  info_.frames = decoder_->stated_frames() > 0 ? decoder_->stated_frames() : SF_COUNT_MAX;
  info_.format = sndfile_format_ != 0 ? sndfile_format_ : NearestEncoding(*decoder_);
  // Ogg Vorbis and Opus are formats libsndfile writes: named as it names them.
  const int codec = info_.format & SF_FORMAT_SUBMASK;
  if (decoder_->container_name() == "Ogg" && (codec == SF_FORMAT_VORBIS || codec == SF_FORMAT_OPUS))
    info_.format = SF_FORMAT_OGG | codec;
  info_.seekable = 0;
  layout_ = decoder_->layout();
  wavpack_.reset();
  if (decoder_->codec_name() == "WavPack" && decoder_->container_name() == "WavPack") {
    auto wavpack = std::make_unique<Media::WavpackSamples>();
    if (wavpack->Open(fd_, decoder_->rate(), decoder_->channels(), decoder_->stated_frames()))
      wavpack_ = std::move(wavpack);
  }
  ogg_flac_.reset();
  if (decoder_->codec_name() == "FLAC" && decoder_->container_name() == "Ogg") {
    auto flac = std::make_unique<Media::OggFlacSamples>();
    if (flac->Open(fd_, decoder_->rate(), decoder_->channels(), decoder_->stated_frames()))
      ogg_flac_ = std::move(flac);
  }
  return true;
}

bool AudioInput::lossy() const {
  return decoder_ ? decoder_->lossy() : Media::IsLossy(info_.format);
}

std::string AudioInput::FormatName() const {
  // Vorbis or Opus outside Ogg (Matroska, WebM) is no Ogg file.
  const bool outside_ogg = decoder_ && (info_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG &&
                           Media::IsLossy(info_.format) &&
                           ((info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ||
                            (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS);
  if (!decoder_ || (decoder_->lossy() && Media::IsLossy(info_.format) && !outside_ogg))
    return Media::LossyName(info_.format);
  const std::string &codec = decoder_->codec_name(), &container = decoder_->container_name();
  return codec == container ? codec : codec + " in " + container;
}

sf_count_t AudioInput::ReadFloat(float *samples, sf_count_t frames) {
  if (wavpack_)
    return static_cast<sf_count_t>(wavpack_->Read(samples, static_cast<size_t>(frames)));
  if (ogg_flac_)
    return static_cast<sf_count_t>(ogg_flac_->Read(samples, static_cast<size_t>(frames)));
  LibraryFileScope scope(path_);  // a decoder's notes name the file
  if (decoder_)
    return static_cast<sf_count_t>(decoder_->Read(samples, static_cast<size_t>(frames)));
  const sf_count_t got = sf_readf_float(file_, samples, frames);
  return got > 0 ? got : 0;
}

bool AudioInput::Seek(sf_count_t frame) {
  if (!decoder_) {
    LibraryFileScope scope(path_);
    return sf_seek(file_, frame, SEEK_SET) == frame;
  }
  if (frame != 0) return false;
  std::string error;
  return OpenFfmpeg(&error);
}

std::string AudioInput::ReadShortfall(sf_count_t frames_read) const {
  if (decoder_) {
    if (wavpack_ && !wavpack_->error().empty()) return Quoted(path_) + " " + wavpack_->error();
    if (ogg_flac_ && !ogg_flac_->error().empty()) return Quoted(path_) + " " + ogg_flac_->error();
    if (!decoder_->error().empty()) return Quoted(path_) + " " + decoder_->error();
    // A length the container counts (MP4's sample tables, WavPack's
    // header) that the stream falls short of by more than a codec's
    // padding; a length guessed from the bitrate proves nothing.
    const sf_count_t stated = decoder_->stated_frames();
    if (stated > 0 && !decoder_->stated_is_estimate() &&
        frames_read + info_.samplerate / 2 < stated)
      return Quoted(path_) + " is truncated: it ends after " +
             Duration(frames_read, info_.samplerate) + " of the " +
             Duration(stated, info_.samplerate) + " its container states";
    return "";
  }
  // libsndfile takes a failed read for the end of the file.
  if (source_ && !source_->error().empty())
    return "cannot read " + Quoted(path_) + " after " + Duration(frames_read, info_.samplerate) +
           ": " + source_->error();
  if (sf_error(file_) != SF_ERR_NO_ERROR)
    return Quoted(path_) + " is truncated or damaged: " + sf_strerror(file_) + " after " +
           Duration(frames_read, info_.samplerate) + " of " +
           Duration(info_.frames, info_.samplerate);
  // Formats that state their length up front (FLAC's stream header) and
  // end early without a decoding error. An MPEG file's length is stated
  // by its Xing or Info frame, else guessed from its size and bitrate (an
  // MP2 never has one), and its decoder's delay and padding move the end
  // by up to a frame or two: there only a shortfall beyond that says the
  // file was cut.
  const bool mpeg = (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  const sf_count_t slack = mpeg ? info_.samplerate / 2 : 0;
  if (info_.frames != SF_COUNT_MAX && frames_read + slack < info_.frames)
    return Quoted(path_) + " is truncated: it ends after " +
           Duration(frames_read, info_.samplerate) + " of the " +
           Duration(info_.frames, info_.samplerate) + " its header promises";
  return "";
}

}  // namespace Tormel::Vorna::Core::Media
