#include "media/stream_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Tormel::Vorna::Core::Media {
namespace {

// The header, at most 58 bytes: RIFF, fmt (18), fact, data.
struct Header {
  unsigned char bytes[64];
  size_t size = 0;
};

void Put(Header &h, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) h.bytes[h.size++] = static_cast<unsigned char>(v >> (8 * i));
}

void Tag(Header &h, const char *tag) {
  for (int i = 0; i < 4; ++i) h.bytes[h.size++] = static_cast<unsigned char>(tag[i]);
}

// Bytes per sample and the WAVE format tag (1 PCM, 3 IEEE float, 6 A-law,
// 7 u-law) of an encoding WAV holds; 0 bytes for one it does not.
void WavEncoding(int subformat, int *bytes, int *tag) {
  *tag = 1;
  switch (subformat) {
    case SF_FORMAT_PCM_U8: *bytes = 1; return;
    case SF_FORMAT_PCM_16: *bytes = 2; return;
    case SF_FORMAT_PCM_24: *bytes = 3; return;
    case SF_FORMAT_PCM_32: *bytes = 4; return;
    case SF_FORMAT_FLOAT: *bytes = 4, *tag = 3; return;
    case SF_FORMAT_DOUBLE: *bytes = 8, *tag = 3; return;
    case SF_FORMAT_ALAW: *bytes = 1, *tag = 6; return;
    case SF_FORMAT_ULAW: *bytes = 1, *tag = 7; return;
    default: *bytes = 0;
  }
}

bool WriteAll(int fd, const void *bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, static_cast<const char *>(bytes) + done, size - done);
    if (n < 0 && errno == EINTR) continue;  // a signal the host handles, not a failed write
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const Header &h) { return WriteAll(fd, h.bytes, h.size); }

// The raw samples after the header go through these: libsndfile takes a
// descriptor that is not at offset 0 for a file embedded in another and
// refuses to write it, so it is given a stream that starts where it does.
struct Stream {
  int fd;
  sf_count_t written;
  bool sealed;  // a seek back was refused: what follows belonged there
};
Stream g_stream;  // one stream per process: standard output

sf_count_t StreamLength(void *user) { return static_cast<Stream *>(user)->written; }
sf_count_t StreamTell(void *user) { return static_cast<Stream *>(user)->written; }
sf_count_t StreamSeek(sf_count_t offset, int whence, void *user) {
  Stream *s = static_cast<Stream *>(user);
  const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->written + offset : -1;
  if (to == s->written) return to;  // only where it already is
  s->sealed = true;
  return -1;
}
sf_count_t StreamRead(void *, sf_count_t, void *) { return 0; }
sf_count_t StreamWrite(const void *data, sf_count_t count, void *user) {
  Stream *s = static_cast<Stream *>(user);
  // libsndfile does not pass a refused seek on to the FLAC encoder, which
  // would write its closing STREAMINFO update after the last frame.
  if (s->sealed) return count;
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = write(s->fd, static_cast<const char *>(data) + done,
                            static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  s->written += done;
  return done;
}

}  // namespace

bool StreamableFormat(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_FLAC || major == SF_FORMAT_WAV;
}

SNDFILE *OpenStreamOutput(int fd, SF_INFO *info, sf_count_t frames, std::string *error,
                          const std::string &wav_chunks, const char *format_word) {
  static SF_VIRTUAL_IO io = {StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
  if ((info->format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
    // A file can take the encoder's finished STREAMINFO; a pipe cannot.
    g_stream = {fd, 0, false};
    SNDFILE *f = lseek(fd, 0, SEEK_CUR) >= 0 ? sf_open_fd(fd, SFM_WRITE, info, SF_FALSE)
                                             : sf_open_virtual(&io, SFM_WRITE, info, &g_stream);
    if (!f) *error = sf_strerror(nullptr);
    return f;
  }
  if ((info->format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
    *error = "only WAV and FLAC can be written to a stream";
    return nullptr;
  }
  int bytes, tag;
  WavEncoding(info->format & SF_FORMAT_SUBMASK, &bytes, &tag);
  if (bytes == 0) {
    *error = "this WAV encoding cannot be written to a stream";
    return nullptr;
  }
  const uint64_t block = static_cast<uint64_t>(bytes) * static_cast<uint64_t>(info->channels);
  const uint64_t data = frames == SF_COUNT_MAX ? UINT64_MAX : block * static_cast<uint64_t>(frames);
  if (data > 0xFFFFFFFFull - 64 - wav_chunks.size()) {
    *error = frames == SF_COUNT_MAX ? std::string("its length is not known before it is written, as "
                                                  "WAV needs (FLAC does not: ") +
                                          format_word + " flac:pcm16 or flac:pcm24)"
                                    : "WAV cannot state more than 4 GiB of data";
    return nullptr;
  }
  const bool fact = tag != 1;  // non-PCM WAV carries a fact chunk
  Header h;
  Tag(h, "RIFF");
  Put(h, 4 + (8 + 18) + (fact ? 12 : 0) + wav_chunks.size() + 8 + data, 4);
  Tag(h, "WAVE");
  Tag(h, "fmt ");
  Put(h, 18, 4);
  Put(h, static_cast<uint64_t>(tag), 2);
  Put(h, static_cast<uint64_t>(info->channels), 2);
  Put(h, static_cast<uint64_t>(info->samplerate), 4);
  Put(h, static_cast<uint64_t>(info->samplerate) * block, 4);
  Put(h, block, 2);
  Put(h, static_cast<uint64_t>(bytes) * 8, 2);
  Put(h, 0, 2);
  if (fact) {
    Tag(h, "fact");
    Put(h, 4, 4);
    Put(h, static_cast<uint64_t>(frames), 4);
  }
  Header tail;
  Tag(tail, "data");
  Put(tail, data, 4);
  if (!WriteAll(fd, h) || !WriteAll(fd, wav_chunks.data(), wav_chunks.size()) || !WriteAll(fd, tail)) {
    *error = "cannot write the header";
    return nullptr;
  }
  SF_INFO raw = *info;
  raw.format = SF_FORMAT_RAW | (info->format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
  g_stream = {fd, 0, false};
  SNDFILE *f = sf_open_virtual(&io, SFM_WRITE, &raw, &g_stream);
  if (!f) *error = sf_strerror(nullptr);
  return f;
}

}  // namespace Tormel::Vorna::Core::Media
