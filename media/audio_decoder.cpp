/*
 * Decodes one audio stream of an open file to interleaved float samples through FFmpeg. Open comes
 * first: it probes the container, picks the stream, opens its codec and records rate, channels and
 * length. Read then copies out of the current frame and, when that is used up, calls NextFrame,
 * which feeds packets to the codec until a frame comes out. FFmpeg gets its bytes through ReadFd
 * and SeekFd, which share the position at_. Once ended_ is set Read gives nothing more, and Fail
 * leaves the reason in error_.
 */
#include "media/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/ogg_end.h"

namespace Tormel::Vorna::Core::Media {
namespace {

// Demuxers of audio files. Anything else (playlists, image sequences,
// network formats, raw guesses) is refused before it reads a byte beyond
// the probe.
constexpr const char *kDemuxers =
    "flac,ogg,mp3,mov,mp4,m4a,asf,wav,w64,aiff,wv,ape,mpc,mpc8,tak,matroska,webm,aac,caf";
constexpr int kProbeBytes = 5 * 1000 * 1000;
// 16777216 bytes. NextFrame's message spells the limit out as 16 MiB, so the two change together.
constexpr int kMaxPacketBytes = 16 << 20;
// The limit for a single FFmpeg allocation, not for their sum. Open sets it for the whole process.
constexpr size_t kMaxAllocation = size_t{256} << 20;
constexpr int kIoBuffer = 64 * 1024;
// Packets in a row that give no audio (or decoding errors skipped by a
// codec) before the stream is taken for broken, so it cannot spin forever.
constexpr int kMaxBarrenPackets = 1 << 16;
// MPEG audio frames stand alone: one that fails is skipped, as players
// skip it, but not a stream that is mostly damage.
constexpr int kMostDamagedInARow = 32;
constexpr int64_t kMostDamaged = 1000;
constexpr int64_t kDamageNotes = 10;

struct Name {
  const char *ffmpeg, *shown;
};
constexpr Name kCodecs[] = {
    {"aac", "AAC"},        {"alac", "ALAC"},         {"opus", "Opus"},
    {"vorbis", "Vorbis"},  {"flac", "FLAC"},         {"speex", "Speex"},
    {"mp1", "MPEG layer I"}, {"mp2", "MPEG layer II"}, {"mp3", "MP3"},
    {"wmav1", "WMA"},      {"wmav2", "WMA"},         {"wmapro", "WMA Pro"},
    {"wmalossless", "WMA Lossless"}, {"wmavoice", "WMA Voice"},
    {"wavpack", "WavPack"}, {"ape", "Monkey's Audio"}, {"musepack7", "Musepack"},
    {"musepack8", "Musepack"}, {"tak", "TAK"},        {"ac3", "AC-3"},
    {"eac3", "E-AC-3"},    {"dts", "DTS"},
};
// Keyed by the first name FFmpeg lists for a demuxer, so the one "mov" entry also serves MP4 and
// M4A files.
constexpr Name kContainers[] = {
    {"mov", "MP4"}, {"matroska", "Matroska"}, {"ogg", "Ogg"}, {"asf", "ASF"},
    {"wav", "WAV"}, {"aiff", "AIFF"}, {"flac", "FLAC"},    {"mp3", "MPEG audio"},
    {"wv", "WavPack"}, {"ape", "Monkey's Audio"}, {"mpc", "Musepack"}, {"mpc8", "Musepack"},
    {"tak", "TAK"}, {"aac", "ADTS"}, {"caf", "CAF"}, {"w64", "W64"},
};

// FFmpeg may name a demuxer by a list: "matroska,webm" is cut at the comma to "matroska" and shown
// as "Matroska". A name without an entry is shown as FFmpeg has it, and a null one as "unknown".
std::string Shown(const Name *begin, const Name *end, const char *name) {
  if (name == nullptr) return "unknown";
  const std::string first(name, std::strcspn(name, ","));
  for (const Name *n = begin; n != end; ++n)
    if (first == n->ffmpeg) return n->shown;
  return first;
}

// The container a file's first bytes name beyond doubt (a magic number,
// not a guess), when it is one vorna reads; empty otherwise. A FLAC or MP4
// cut inside its big cover picture starts well and never opens.
std::string KnownByItsStart(int fd) {
  constexpr int kLook = 4096;
  // Probing functions may read past buf_size, so the buffer ends in AVPROBE_PADDING_SIZE zero
  // bytes that are not counted in it.
  uint8_t start[kLook + AVPROBE_PADDING_SIZE] = {};
  const ssize_t got = pread(fd, start, kLook, 0);
  if (got <= 0) return "";
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = start;
  probe.buf_size = static_cast<int>(got);
  int score = 0;
  const AVInputFormat *format = av_probe_input_format3(&probe, 1, &score);
  // A score below AVPROBE_SCORE_EXTENSION, half the maximum, counts as a guess and names nothing.
  if (format == nullptr || score < AVPROBE_SCORE_EXTENSION) return "";
  const std::string first(format->name, std::strcspn(format->name, ","));
  // Commas around both the list and the name make the search match whole entries: "mp" is not
  // found inside "mp3" or "mp4".
  const std::string list = std::string(",") + kDemuxers + ",";
  if (list.find("," + first + ",") == std::string::npos) return "";
  return Shown(std::begin(kContainers), std::end(kContainers), format->name);
}

// What an error says about the file, in its terms. (Decoders also return
// codes whose text misleads here: EPERM for a bad bitstream.)
std::string AvError(int code) {
  if (code == AVERROR_INVALIDDATA || code == AVERROR(EPERM) || code == AVERROR_BUG ||
      code == AVERROR_BUG2)
    return "invalid audio data";
  if (code == AVERROR_PATCHWELCOME) return "a feature of its codec the decoder lacks";
  if (code == AVERROR(ENOMEM)) return "it would take more memory than vorna gives one file";
  if (code == AVERROR_DECODER_NOT_FOUND || code == AVERROR_DEMUXER_NOT_FOUND)
    return "a codec vorna has no decoder for";
  // Codes made from errno are small negatives (EIO, 5, becomes -5), while FFmpeg's own are far
  // below -4096. The range keeps strerror to the first kind.
  if (code < 0 && code > -4096) return std::strerror(-code);  // an I/O error while reading
  return "audio data that cannot be decoded";
}

}  // namespace

// Minutes and seconds to a tenth: 2888550 frames at 44100 Hz are 65.5 s and give "1:05.5". Without
// a usable rate the frame count itself is given, which also avoids dividing by zero.
std::string Duration(int64_t frames, int rate) {
  if (rate <= 0) return std::to_string(frames) + " frames";
  const double seconds = static_cast<double>(frames) / rate;
  const auto minutes = static_cast<int64_t>(seconds / 60);
  char text[64];
  std::snprintf(text, sizeof text, "%" PRId64 ":%04.1f", minutes,
                seconds - 60.0 * static_cast<double>(minutes));
  return text;
}

// Reads at a position of its own (pread), so the descriptor's offset,
// which a libsndfile handle on the same file may share, is never moved.
int AudioDecoder::ReadFd(void *opaque, uint8_t *buffer, int size) {
  auto *d = static_cast<AudioDecoder *>(opaque);
  for (;;) {
    const ssize_t got = pread(d->fd_, buffer, static_cast<size_t>(size), static_cast<off_t>(d->at_));
    if (got > 0) {
      d->at_ += got;
      return static_cast<int>(got);
    }
    // FFmpeg expects the end of the file as AVERROR_EOF, not as 0 bytes. The avio_feof tests in
    // Broken and SkipsDamage depend on that. A read interrupted by a signal (EINTR) is simply
    // tried again.
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

// Moves only at_. With at_ at 1000, SEEK_CUR and -200 give 800. A position beyond the end is
// accepted, and the next ReadFd then reports the end of the file. AVSEEK_SIZE asks for the length
// and moves nothing; AVSEEK_FORCE is a flag on top of whence, so it is masked off first.
int64_t AudioDecoder::SeekFd(void *opaque, int64_t offset, int whence) {
  auto *d = static_cast<AudioDecoder *>(opaque);
  struct stat st;
  if (fstat(d->fd_, &st) != 0) return AVERROR(errno);
  const auto size = static_cast<int64_t>(st.st_size);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += d->at_; break;
    case SEEK_END: offset += size; break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  d->at_ = offset;
  return offset;
}

namespace {

// The plain cast requires Speaker to number its values as AVChannel does. Ids outside 0..63, such
// as AV_CHAN_NONE (-1), become kUnknownSpeaker.
Speaker FromAvChannel(AVChannel c) {
  return c >= 0 && c < 64 ? static_cast<Speaker>(c) : kUnknownSpeaker;
}

// One sample of plane or interleaved data at `index`, at full scale 1.0.
template <typename T>
float Sample(const uint8_t *data, size_t index);
// 8-bit samples are unsigned with silence at 128: 0 gives -1.0, 128 gives 0 and 255 gives
// 0.9921875.
template <>
float Sample<uint8_t>(const uint8_t *d, size_t i) {
  return static_cast<float>((static_cast<int>(d[i]) - 128) * 0x1p-7);
}
// A 16-bit code is exact in a float, and a 32-bit one rounded to float
// then scaled by a power of two is the same float as the exact quotient
// rounded: the bits libsndfile gives, at the width of float vectors.
template <>
float Sample<int16_t>(const uint8_t *d, size_t i) {
  return static_cast<float>(reinterpret_cast<const int16_t *>(d)[i]) * 0x1p-15f;
}
// The largest code, 2147483647, rounds up to 2^31 as a float, so it comes out as exactly 1.0.
template <>
float Sample<int32_t>(const uint8_t *d, size_t i) {
  return static_cast<float>(reinterpret_cast<const int32_t *>(d)[i]) * 0x1p-31f;
}
template <>
float Sample<int64_t>(const uint8_t *d, size_t i) {
  return static_cast<float>(static_cast<double>(reinterpret_cast<const int64_t *>(d)[i]) * 0x1p-63);
}
// Not clipped: samples beyond full scale reach the caller as they are.
template <>
float Sample<float>(const uint8_t *d, size_t i) {
  return reinterpret_cast<const float *>(d)[i];
}
template <>
float Sample<double>(const uint8_t *d, size_t i) {
  return static_cast<float>(reinterpret_cast<const double *>(d)[i]);
}

// Copies `frames` frames, starting at frame `from` of f, to the start of out. Planar data has one
// array per channel, indexed by frame; interleaved data is one array of frames times channels. The
// planes are taken from extended_data because data has room for only 8 pointers, too few for
// streams with more channels.
template <typename T>
void Convert(const AVFrame *f, bool planar, int from, size_t frames, int channels, float *out) {
  const size_t c = static_cast<size_t>(channels);
  if (planar && c == 2) {
    // Stereo, most files: both planes in one pass the compiler vectorises.
    const uint8_t *left = f->extended_data[0], *right = f->extended_data[1];
    for (size_t i = 0; i < frames; ++i) {
      out[2 * i] = Sample<T>(left, static_cast<size_t>(from) + i);
      out[2 * i + 1] = Sample<T>(right, static_cast<size_t>(from) + i);
    }
  } else if (planar) {
    for (size_t i = 0; i < frames; ++i)
      for (size_t ch = 0; ch < c; ++ch)
        out[i * c + ch] = Sample<T>(f->extended_data[ch], static_cast<size_t>(from) + i);
  } else {
    // Here the index counts samples, not frames: frame 10 of a stereo stream starts at sample 20.
    const size_t first = static_cast<size_t>(from) * c;
    for (size_t i = 0; i < frames * c; ++i) out[i] = Sample<T>(f->extended_data[0], first + i);
  }
}

}  // namespace

AudioDecoder::~AudioDecoder() { Close(); }

// These calls accept null and leave null behind, so Close can follow an Open that stopped halfway
// and run again from the destructor. format_ goes before io_, which it reads through; since its
// I/O is custom, closing it leaves io_ to be freed here. The buffer is taken from io_ because
// FFmpeg may have replaced the one Open allocated. The descriptor stays open.
void AudioDecoder::Close() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

// The container's entries come before the stream's, and a key can occur in both. ReadTagsByDecoder
// keeps the first title it meets, so there the container's wins. After a failed Open the list is
// empty.
std::vector<std::pair<std::string, std::string>> AudioDecoder::Tags() const {
  std::vector<std::pair<std::string, std::string>> tags;
  if (format_ == nullptr) return tags;
  for (const AVDictionary *d :
       {static_cast<const AVDictionary *>(format_->metadata),
        stream_ >= 0 ? static_cast<const AVDictionary *>(format_->streams[stream_]->metadata) : nullptr}) {
    const AVDictionaryEntry *e = nullptr;
    // With AV_DICT_IGNORE_SUFFIX the empty key matches every entry, and passing the last entry
    // back gives the next. A null dictionary gives none.
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
      tags.emplace_back(e->key, e->value);
  }
  return tags;
}

bool AudioDecoder::Broken(int code) {
  // At the end of the file the stream stopped because its bytes did: a
  // cut-off download, not damage inside.
  if (avio_feof(io_)) return Fail("is truncated after " + Duration(decoded_, rate_));
  return Fail("is damaged after " + Duration(decoded_, rate_) + " (" + AvError(code) + ")");
}

bool AudioDecoder::SkipsDamage(int code) {
  // At the end of the file a failing frame is left to Broken, which reports it as truncation.
  if (!skips_damaged_frames_ || code != AVERROR_INVALIDDATA || avio_feof(io_)) return false;
  // NextFrame resets damaged_in_a_row_ when a frame arrives, while damaged_ counts over the whole
  // stream. With the limit at 32, the 33rd failure in a row is no longer skipped.
  if (++damaged_in_a_row_ > kMostDamagedInARow || ++damaged_ > kMostDamaged) return false;
  // Said on stderr, as the MPEG decoder behind libsndfile says its own.
  if (damaged_ <= kDamageNotes)
    std::fprintf(stderr, "Note: skipped a damaged frame after %s%s\n",
                 Duration(decoded_, rate_).c_str(),
                 damaged_ == kDamageNotes ? " (further ones are not listed)" : "");
  return true;
}

// Returns false so that callers can fail and return in one statement. Setting ended_ keeps later
// Reads from going back to the codec.
bool AudioDecoder::Fail(const std::string &why) {
  error_ = why;
  ended_ = true;
  return false;
}

bool AudioDecoder::Open(int fd, std::string *error) {
  // Both settings are global to FFmpeg. The once_flag lets several threads open decoders at the
  // same time.
  static std::once_flag limits;
  std::call_once(limits, [] {
    av_max_alloc(kMaxAllocation);
    av_log_set_level(AV_LOG_QUIET);
  });
  // Borrowed: the caller must keep fd open for as long as it calls Read, and closes it itself.
  // Tags needs only what Open has loaded.
  fd_ = fd;
  const auto refuse = [&](const std::string &why) {
    *error = why;
    Close();
    return false;
  };
  auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBuffer));
  at_ = 0;
  io_ = buffer ? avio_alloc_context(buffer, kIoBuffer, 0, this, ReadFd, nullptr, SeekFd) : nullptr;
  format_ = io_ ? avformat_alloc_context() : nullptr;
  if (format_ == nullptr) {
    // Without a context the buffer has no owner yet; with one, Close frees it through io_.
    if (io_ == nullptr) av_free(buffer);
    return refuse("cannot be read: out of memory");
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->probesize = kProbeBytes;
  format_->format_probesize = kProbeBytes;
  AVDictionary *options = nullptr;
  av_dict_set(&options, "format_whitelist", kDemuxers, 0);
  // No protocol has the name "none", so FFmpeg reads through io_ and does not open other files or
  // addresses that a container refers to.
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  int r = avformat_open_input(&format_, nullptr, nullptr, &options);
  // avformat_open_input hands back the options it did not use, and these are the caller's to free.
  av_dict_free(&options);
  if (r < 0) {
    format_ = nullptr;  // freed by avformat_open_input
    if (const std::string known = KnownByItsStart(fd_); !known.empty())
      return refuse("is " + known + ", but truncated or damaged before its audio begins");
    return refuse("is not an audio format vorna reads");
  }
  container_name_ = Shown(std::begin(kContainers), std::end(kContainers), format_->iformat->name);
  if ((r = avformat_find_stream_info(format_, nullptr)) < 0)
    return refuse("is not an audio format vorna reads (its " + container_name_ +
                  " container is damaged: " + AvError(r) + ")");
  const AVCodec *decoder = nullptr;
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_ < 0) return refuse("holds no audio stream (a " + container_name_ + " container)");
  // Lets the demuxer drop the packets of video, cover pictures and further audio tracks. Not every
  // demuxer does, so NextFrame still checks stream_index.
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  const AVStream *stream = format_->streams[stream_];
  const AVCodecParameters *par = stream->codecpar;
  codec_name_ = Shown(std::begin(kCodecs), std::end(kCodecs), avcodec_get_name(par->codec_id));
  decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr)
    return refuse("is " + codec_name_ + " audio, which vorna has no decoder for");
  codec_ = avcodec_alloc_context3(decoder);
  if (codec_ == nullptr || avcodec_parameters_to_context(codec_, par) < 0)
    return refuse("cannot be read: out of memory");
  codec_->thread_count = 1;
  skips_damaged_frames_ = par->codec_id == AV_CODEC_ID_MP1 || par->codec_id == AV_CODEC_ID_MP2 ||
                          par->codec_id == AV_CODEC_ID_MP3;
  codec_->pkt_timebase = stream->time_base;
  if ((r = avcodec_open2(codec_, decoder, nullptr)) < 0)
    return refuse("is " + codec_name_ + " audio vorna cannot decode (" + AvError(r) + ")");
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (packet_ == nullptr || frame_ == nullptr) return refuse("cannot be read: out of memory");

  // Read from the opened codec, which may correct what the container states. From here on they are
  // fixed: NextFrame fails on a frame that differs.
  rate_ = codec_->sample_rate;
  channels_ = codec_->ch_layout.nb_channels;
  if (rate_ <= 0 || channels_ <= 0)
    return refuse("is " + codec_name_ + " audio that states no sample rate or channel count");
  const AVCodecDescriptor *descriptor = avcodec_descriptor_get(par->codec_id);
  // A codec that can be either, such as WavPack, has both properties and counts as not lossy.
  lossy_ = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) != 0 &&
           (descriptor->props & AV_CODEC_PROP_LOSSLESS) == 0;
  const AVSampleFormat packed = av_get_packed_sample_fmt(codec_->sample_fmt);
  float_samples_ = !lossy_ && (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL);
  if (!lossy_ && !float_samples_) {
    // The stated depth comes first because FFmpeg has no 24-bit sample format: 24-bit FLAC decodes
    // to 32-bit samples, whose size alone would give 32. Lossy and float streams leave bits_
    // unset.
    bits_ = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample
                                         : av_get_bytes_per_sample(codec_->sample_fmt) * 8;
  }
  // The file gives a channel count but no speakers, so their order is assumed from the count.
  if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    layout_ = DefaultOrder(channels_);
  } else {
    for (int i = 0; i < channels_; ++i)
      layout_.push_back(FromAvChannel(
          av_channel_layout_channel_from_index(&codec_->ch_layout, static_cast<unsigned>(i))));
  }
  // The stream's own length is preferred to the container's, which may cover other streams as
  // well. Either is converted to frames: 2500 ticks of 1/1000 s at 48000 Hz are 120000. With
  // neither, stated_frames_ keeps its initial value.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    stated_frames_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate_});
  } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    stated_frames_ = av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate_});
  }
  // Such a length is worked out from file size and bit rate, so it can be off where the bit rate
  // varies.
  stated_is_estimate_ = format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  // Kept for NextFrame, which then reports what looks like a normal end of the stream as
  // truncation.
  ogg_cut_ = container_name_ == "Ogg" && OggEndsCut(fd_);
  return true;
}

// Leaves a frame with at least one sample in frame_, or returns false with ended_ set. The codec
// is asked for a frame before it is given more input, since one packet can hold several; EAGAIN
// means it has none left and needs the next packet.
bool AudioDecoder::NextFrame() {
  int barren = 0;
  for (;;) {
    int r = avcodec_receive_frame(codec_, frame_);
    if (r == 0) {
      // The caller's buffer is laid out for channels_ values a frame, so a stream that changes
      // midway cannot go on.
      if (frame_->sample_rate != rate_ || frame_->ch_layout.nb_channels != channels_)
        return Fail("changes from " + std::to_string(channels_) + " channel(s) at " +
                    std::to_string(rate_) + " Hz to " +
                    std::to_string(frame_->ch_layout.nb_channels) + " at " +
                    std::to_string(frame_->sample_rate) + " Hz after " + Duration(decoded_, rate_));
      // A frame without samples also ends a run of damage, though it is passed over.
      damaged_in_a_row_ = 0;
      if (frame_->nb_samples > 0) return true;
      av_frame_unref(frame_);
      continue;
    }
    if (r == AVERROR_EOF) {
      if (ogg_cut_) return Fail("is truncated after " + Duration(decoded_, rate_));
      ended_ = true;
      return false;
    }
    if (r != AVERROR(EAGAIN) && SkipsDamage(r)) continue;
    if (r != AVERROR(EAGAIN)) return Broken(r);
    // barren starts at 0 in each call and counts both the codec's requests for input and the
    // packets of other streams.
    if (++barren > kMaxBarrenPackets)
      return Fail("is damaged after " + Duration(decoded_, rate_) + " (no audio in its packets)");
    // No input follows the null packet, so a codec that still asks for some is taken to be
    // finished.
    if (draining_) {
      if (ogg_cut_) return Fail("is truncated after " + Duration(decoded_, rate_));
      ended_ = true;
      return false;
    }
    for (;;) {
      r = av_read_frame(format_, packet_);
      if (r < 0 || packet_->stream_index == stream_) break;
      av_packet_unref(packet_);
      if (++barren > kMaxBarrenPackets)
        return Fail("is damaged after " + Duration(decoded_, rate_) + " (no audio in its packets)");
    }
    if (r == AVERROR_EOF) {
      // The null packet tells the codec to give out the frames it still holds back. Without it the
      // last ones would be lost.
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (r < 0) return Broken(r);
    if (packet_->size > kMaxPacketBytes) {
      av_packet_unref(packet_);
      return Fail("is damaged after " + Duration(decoded_, rate_) + " (a packet of more than 16 MiB)");
    }
    r = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    // A codec may decode as soon as it gets a packet, so damage can show here as well as on
    // receiving, and both places count it through SkipsDamage.
    if (r < 0 && r != AVERROR(EAGAIN) && !SkipsDamage(r)) return Broken(r);
  }
}

// samples needs room for frames * channels_ floats. A result below `frames` means the stream ended
// or failed, and what was copied before that still counts. A request for 1000 out of a 1024-sample
// frame leaves in_frame_ at 1000, and the next call begins with the remaining 24.
size_t AudioDecoder::Read(float *samples, size_t frames) {
  size_t done = 0;
  while (done < frames && !ended_) {
    // Also true of the empty frame_ Open allocates, so the first Read goes straight to NextFrame.
    if (in_frame_ >= frame_->nb_samples) {
      av_frame_unref(frame_);
      in_frame_ = 0;
      if (!NextFrame()) break;
    }
    const size_t n = std::min(frames - done, static_cast<size_t>(frame_->nb_samples - in_frame_));
    float *out = samples + done * static_cast<size_t>(channels_);
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Taken from the frame, not from the codec, and reduced to its packed form: `planar` carries
    // the layout, so six cases cover both.
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_U8: Convert<uint8_t>(frame_, planar, in_frame_, n, channels_, out); break;
      case AV_SAMPLE_FMT_S16: Convert<int16_t>(frame_, planar, in_frame_, n, channels_, out); break;
      case AV_SAMPLE_FMT_S32: Convert<int32_t>(frame_, planar, in_frame_, n, channels_, out); break;
      case AV_SAMPLE_FMT_S64: Convert<int64_t>(frame_, planar, in_frame_, n, channels_, out); break;
      case AV_SAMPLE_FMT_FLT: Convert<float>(frame_, planar, in_frame_, n, channels_, out); break;
      case AV_SAMPLE_FMT_DBL: Convert<double>(frame_, planar, in_frame_, n, channels_, out); break;
      default: Fail("decodes to samples vorna cannot take"); return done;
    }
    in_frame_ += static_cast<int>(n);
    done += n;
    // Counts frames handed out, so the time in an error message is where the caller's audio stops.
    decoded_ += static_cast<int64_t>(n);
  }
  return done;
}

}  // namespace Tormel::Vorna::Core::Media
