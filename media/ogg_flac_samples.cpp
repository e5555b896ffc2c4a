#include "media/ogg_flac_samples.h"

#include <sys/stat.h>
#include <unistd.h>
#if VORNA_HAVE_FLAC_DECODER
#include <FLAC/stream_decoder.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "media/audio_decoder.h"
#include "media/ogg_end.h"

namespace Tormel::Vorna::Core::Media {

#if VORNA_HAVE_FLAC_DECODER
namespace {

bool ReadAt(int fd, int64_t at, unsigned char *out, size_t count) {
  for (size_t got = 0; got < count;) {
    const ssize_t n = pread(fd, out + got, count - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

uint32_t Serial(const unsigned char *page) {
  return uint32_t{page[14]} | uint32_t{page[15]} << 8 | uint32_t{page[16]} << 16 |
         uint32_t{page[17]} << 24;
}

constexpr size_t kPageHeader = 27;
constexpr unsigned char kBeginningOfStream = 0x02;

// The page header at `at`, and where the page after it starts.
struct Page {
  bool ok = false;
  unsigned char flags = 0;
  uint32_t serial = 0;
  int64_t next = 0;
};

Page PageAt(int fd, int64_t at) {
  unsigned char head[kPageHeader + 255];
  Page page;
  if (!ReadAt(fd, at, head, kPageHeader) || std::memcmp(head, "OggS", 4) != 0 || head[4] != 0)
    return page;
  const size_t segments = head[26];
  if (!ReadAt(fd, at + static_cast<int64_t>(kPageHeader), head + kPageHeader, segments)) return page;
  int64_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += head[kPageHeader + i];
  page.ok = true;
  page.flags = head[5];
  page.serial = Serial(head);
  page.next = at + static_cast<int64_t>(kPageHeader + segments) + body;
  return page;
}

// The serial number of the last page whose header the file holds whole,
// looked for in its last 64 KiB (a page's largest size); false when none.
bool LastSerial(int fd, int64_t size, uint32_t *serial) {
  constexpr int64_t kLargestPage = kPageHeader + 255 + 255 * 255;
  const int64_t span = std::min(size, kLargestPage);
  std::vector<unsigned char> tail(static_cast<size_t>(span));
  if (!ReadAt(fd, size - span, tail.data(), tail.size())) return false;
  for (size_t at = tail.size() >= kPageHeader ? tail.size() - kPageHeader + 1 : 0; at-- > 0;) {
    if (std::memcmp(&tail[at], "OggS", 4) != 0 || tail[at + 4] != 0) continue;
    *serial = Serial(&tail[at]);
    return true;
  }
  return false;
}

const char *Why(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a frame fails its checksum";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a damaged frame header";
    // Lost sync, reserved fields in use, and (libFLAC 1.4) bad metadata,
    // which 1.3's headers, the shipped file side's, do not name.
    default: return "invalid audio data";
  }
}

}  // namespace

struct OggFlacSamples::Stream {
  FLAC__StreamDecoder *decoder = nullptr;
  int fd = -1;
  int64_t at = 0, size = 0;
  std::string *error = nullptr;
  bool ogg_cut = false;

  // From STREAMINFO.
  bool have_info = false;
  unsigned rate = 0, channels = 0, bits = 0, max_block = 0;
  uint64_t total = 0;  // 0: not stated
  float scale = 0;

  // The caller's buffer while a frame is decoded into it; what does not
  // fit waits in `pending`.
  float *out = nullptr;
  size_t room = 0, written = 0;
  int writes = 0;           // frames given by this call to libFLAC
  int64_t call_start = 0;   // `decoded` before it
  std::vector<float> pending;
  size_t pending_at = 0;  // frames of `pending` already handed out
  int64_t decoded = 0;    // frames libFLAC has given
  bool ended = false;

  ~Stream() {
    if (decoder != nullptr) FLAC__stream_decoder_delete(decoder);
  }

  static Stream &Of(void *client) { return *static_cast<Stream *>(client); }

  void Damaged(const char *why) {
    if (error->empty())
      *error = "is damaged after " + Duration(decoded, static_cast<int>(rate)) + " (" + why + ")";
  }

  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                            size_t *bytes, void *client) {
    Stream &s = Of(client);
    for (;;) {
      const ssize_t got = pread(s.fd, buffer, *bytes, static_cast<off_t>(s.at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        s.Damaged(std::strerror(errno));
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
      }
      *bytes = static_cast<size_t>(got);
      s.at += got;
      return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                      : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
  }

  static FLAC__bool Eof(const FLAC__StreamDecoder *, void *client) {
    const Stream &s = Of(client);
    return s.at >= s.size;
  }

  static void Metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *client) {
    Stream &s = Of(client);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO || s.have_info) return;
    const FLAC__StreamMetadata_StreamInfo &info = m->data.stream_info;
    s.have_info = true;
    s.rate = info.sample_rate;
    s.channels = info.channels;
    s.bits = info.bits_per_sample;
    s.max_block = info.max_blocksize;
    s.total = info.total_samples;
  }

  static void Error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus status, void *client) {
    Of(client).Damaged(Why(status));
  }

  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                              const FLAC__int32 *const buffer[], void *client) {
    Stream &s = Of(client);
    // After an error libFLAC reads on from the next frame it finds, the
    // lost one given as silence (1.3) or its gap filled with it (1.4):
    // the stream stops at the error instead.
    if (!s.error->empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const FLAC__FrameHeader &h = frame->header;
    // libFLAC fills a gap in the frame numbers with up to 5 s of silence
    // and says nothing: those frames come, unasked, before the one read;
    // a longer gap still jumps. Either way a frame was lost.
    if (++s.writes > 1 || h.number.sample_number != static_cast<uint64_t>(s.decoded)) {
      s.decoded = s.call_start;
      s.written = 0;
      s.pending.clear();
      s.Damaged("a frame is missing");
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // FFmpeg's decoder refuses a frame larger than STREAMINFO's largest,
    // and a stream whose shape changes is none the meters take.
    if (h.channels != s.channels || h.sample_rate != s.rate || h.bits_per_sample != s.bits ||
        h.blocksize > s.max_block) {
      s.Damaged("invalid audio data");
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const size_t c = s.channels, n = h.blocksize;
    const size_t direct = std::min(n, s.room - s.written);
    Convert(buffer, c, 0, direct, s.scale, s.out + s.written * c);
    s.written += direct;
    s.pending.resize((n - direct) * c);
    s.pending_at = 0;
    Convert(buffer, c, direct, n - direct, s.scale, s.pending.data());
    s.decoded += static_cast<int64_t>(n);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  // A code of up to 24 bits is exact in a float; a wider one rounded to
  // float then scaled by a power of two is the float of the exact
  // quotient: the bits FFmpeg's decoder gives, which shifts the codes up
  // to 16 or 32 bits first.
  static void Convert(const FLAC__int32 *const buffer[], size_t channels, size_t from, size_t frames,
                      float scale, float *out) {
    if (channels == 2) {
      const FLAC__int32 *left = buffer[0] + from, *right = buffer[1] + from;
      for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<float>(left[i]) * scale;
        out[2 * i + 1] = static_cast<float>(right[i]) * scale;
      }
      return;
    }
    for (size_t i = 0; i < frames; ++i)
      for (size_t ch = 0; ch < channels; ++ch)
        out[i * channels + ch] = static_cast<float>(buffer[ch][from + i]) * scale;
  }
};

OggFlacSamples::OggFlacSamples() = default;
OggFlacSamples::~OggFlacSamples() = default;

bool OggFlacSamples::Open(int fd, int rate, int channels, int64_t frames) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  // One logical stream, from its first page to its last: a second
  // beginning page after the first is a stream multiplexed beside it, and
  // a last page of another serial number ends a chain.
  const Page first = PageAt(fd, 0);
  if (!first.ok || (first.flags & kBeginningOfStream) == 0) return false;
  const Page second = PageAt(fd, first.next);
  if (second.ok && ((second.flags & kBeginningOfStream) != 0 || second.serial != first.serial))
    return false;
  uint32_t last = 0;
  if (!LastSerial(fd, static_cast<int64_t>(st.st_size), &last) || last != first.serial) return false;

  auto s = std::make_unique<Stream>();
  s->fd = fd;
  s->size = static_cast<int64_t>(st.st_size);
  s->error = &error_;
  s->decoder = FLAC__stream_decoder_new();
  if (s->decoder == nullptr) return false;
  // The frame CRCs are checked; the MD5 of the whole, which FFmpeg does
  // not check either, would cost a third of the decoding.
  FLAC__stream_decoder_set_md5_checking(s->decoder, false);
  if (FLAC__stream_decoder_init_ogg_stream(s->decoder, Stream::Read, nullptr, nullptr, nullptr,
                                           Stream::Eof, Stream::Write, Stream::Metadata,
                                           Stream::Error, s.get()) !=
      FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  if (!FLAC__stream_decoder_process_until_end_of_metadata(s->decoder) || !error_.empty() ||
      !s->have_info) {
    error_.clear();
    return false;
  }
  // STREAMINFO's fields are too narrow for an absurd frame (8 channels,
  // 65535 frames at most), so what a frame holds is bounded before any is
  // read.
  const bool taken = static_cast<int64_t>(s->rate) == rate && static_cast<int>(s->channels) == channels &&
                     s->bits >= 4 && s->bits <= 32 && s->max_block > 0 &&
                     (s->total == 0 || static_cast<int64_t>(s->total) == frames);
  if (!taken) return false;
  s->scale = 1.0f / static_cast<float>(int64_t{1} << (s->bits - 1));
  s->pending.reserve(size_t{s->max_block} * s->channels);
  s->ogg_cut = OggEndsCut(fd);
  stream_ = std::move(s);
  return true;
}

size_t OggFlacSamples::Read(float *samples, size_t frames) {
  Stream &s = *stream_;
  const size_t c = s.channels;
  size_t done = 0;
  while (done < frames) {
    const size_t waiting = s.pending.size() / c - s.pending_at;
    if (waiting > 0) {
      const size_t n = std::min(waiting, frames - done);
      std::memcpy(samples + done * c, s.pending.data() + s.pending_at * c, n * c * sizeof(float));
      s.pending_at += n;
      done += n;
      continue;
    }
    if (s.ended) break;
    s.out = samples + done * c;
    s.room = frames - done;
    s.written = 0;
    s.writes = 0;
    s.call_start = s.decoded;
    const bool ok = FLAC__stream_decoder_process_single(s.decoder) != 0;
    done += s.written;
    if (!error_.empty()) {
      s.ended = true;
      s.pending.clear();
      break;
    }
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(s.decoder);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM) {
      s.ended = true;
      const int rate = static_cast<int>(s.rate);
      if (s.ogg_cut)
        error_ = "is truncated after " + Duration(s.decoded, rate);
      else if (s.total != 0 && static_cast<uint64_t>(s.decoded) < s.total)
        error_ = "is truncated or damaged after " + Duration(s.decoded, rate);
    } else if (!ok || state > FLAC__STREAM_DECODER_END_OF_STREAM) {
      s.ended = true;
      s.Damaged("audio data that cannot be decoded");
    }
  }
  return done;
}

#else

struct OggFlacSamples::Stream {};
OggFlacSamples::OggFlacSamples() = default;
OggFlacSamples::~OggFlacSamples() = default;
bool OggFlacSamples::Open(int, int, int, int64_t) { return false; }
size_t OggFlacSamples::Read(float *, size_t) { return 0; }

#endif

}  // namespace Tormel::Vorna::Core::Media
