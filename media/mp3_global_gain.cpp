#include "media/mp3_global_gain.h"

#include <taglib/taglib.h>
#include <taglib/apetag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/fd_stream.h"
#include "media/mpeg_tags.h"

namespace Tormel::Vorna::Core::Media {
namespace {

constexpr size_t kMaxSideInfo = 32;

// What a frame header says, once checked.
struct Frame {
  size_t size = 0;        // the whole frame, header included
  size_t side_at = 0;     // where its side information starts, from the frame's start
  size_t side_size = 0;
  bool protected_ = false;
  bool mpeg1 = false;
  int channels = 0;
};

// The header at `p` (at least 4 bytes), or false when it is none we take.
// `free_format` is set for a valid header of a free-format frame.
bool ParseHeader(const unsigned char *p, Frame *f, bool *free_format) {
  static const int kRate1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kRate2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int kHz[3] = {44100, 48000, 32000};
  *free_format = false;
  if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return false;
  const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (p[1] >> 1) & 3;    // 1: Layer III
  const int bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
  if (version == 1 || layer != 1 || bitrate == 15 || rate == 3 || (p[3] & 3) == 2) return false;
  if (bitrate == 0) return *free_format = true, false;
  f->mpeg1 = version == 3;
  const int hz = kHz[rate] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int kbps = f->mpeg1 ? kRate1[bitrate] : kRate2[bitrate];
  const int padding = (p[2] >> 1) & 1;
  f->size = static_cast<size_t>((f->mpeg1 ? 144 : 72) * kbps * 1000 / hz + padding);
  f->protected_ = (p[1] & 1) == 0;
  f->channels = (p[3] >> 6) == 3 ? 1 : 2;
  f->side_at = 4 + (f->protected_ ? 2 : 0);
  f->side_size = f->mpeg1 ? (f->channels == 1 ? 17 : 32) : (f->channels == 1 ? 9 : 17);
  return f->side_at + f->side_size <= f->size;
}

// The bit offsets of every global_gain in the side information.
int GainOffsets(const Frame &f, size_t offsets[4]) {
  const size_t first = f.mpeg1 ? (f.channels == 1 ? 18 : 20) : (f.channels == 1 ? 9 : 10);
  const size_t record = f.mpeg1 ? 59 : 63;
  const int granules = f.mpeg1 ? 2 : 1;
  int n = 0;
  for (int gr = 0; gr < granules; ++gr)
    for (int ch = 0; ch < f.channels; ++ch)
      offsets[n++] = first + record * static_cast<size_t>(gr * f.channels + ch) + 21;
  return n;
}

int GetByteAt(const unsigned char *side, size_t bit) {
  const unsigned v = static_cast<unsigned>(side[bit / 8]) << 8 | side[bit / 8 + 1];
  return static_cast<int>((v >> (8 - bit % 8)) & 0xff);
}

void PutByteAt(unsigned char *side, size_t bit, int value) {
  unsigned v = static_cast<unsigned>(side[bit / 8]) << 8 | side[bit / 8 + 1];
  const unsigned shift = 8 - bit % 8;
  v = (v & ~(0xffu << shift)) | (static_cast<unsigned>(value) << shift);
  side[bit / 8] = static_cast<unsigned char>(v >> 8);
  side[bit / 8 + 1] = static_cast<unsigned char>(v);
}

// CRC-16 (polynomial 0x8005, from 0xffff) over the header's last two bytes
// and the side information, as a protected Layer III frame carries it.
uint16_t FrameCrc(const unsigned char *frame, const Frame &f) {
  uint16_t crc = 0xffff;
  auto feed = [&crc](unsigned char byte) {
    for (int i = 7; i >= 0; --i) {
      const bool top = ((crc >> 15) ^ (byte >> i)) & 1;
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x8005;
    }
  };
  feed(frame[2]);
  feed(frame[3]);
  for (size_t i = 0; i < f.side_size; ++i) feed(frame[f.side_at + i]);
  return crc;
}

// Calls `each(at, frame)` for every Layer III frame between the tags: a
// header that is valid, whose frame fits, and that is followed by another
// valid header or by the end of the audio (so bytes that only look like
// a header inside other data are passed over). "" or why the file is refused.
template <typename Each>
std::string Walk(std::span<const unsigned char> file, Each each) {
  const size_t end = MpegAudioEnd(file);
  size_t at = std::min(Id3v2TagSize(file), file.size());
  size_t frames = 0, seen = 0;
  bool free_format = false;
  while (at + 4 <= end) {
    Frame f;
    bool free_here;
    if (ParseHeader(file.data() + at, &f, &free_here) && f.size <= end - at) {
      const size_t next = at + f.size;
      Frame g;
      bool free_next;
      if (next + 4 > end || ParseHeader(file.data() + next, &g, &free_next)) {
        // The first frame may be an encoder's summary (Xing, Info, VBRI)
        // with silent side information: no audio, left as it is.
        // Encoders put the summary right after the side information, or
        // (LAME, in a protected frame) where it would be without the CRC.
        auto says = [&](size_t offset, const char *word) {
          return f.size >= offset + 4 && std::memcmp(file.data() + at + offset, word, 4) == 0;
        };
        const size_t after = 4 + f.side_size;
        const bool summary = seen == 0 && (says(after, "Xing") || says(after, "Info") ||
                                           says(after + 2, "Xing") || says(after + 2, "Info") ||
                                           says(36, "VBRI"));
        ++seen;
        if (summary) {
          at = next;
          continue;
        }
        if (!each(at, f)) return "cannot write";
        ++frames;
        at = next;
        continue;
      }
    }
    free_format = free_format || free_here;
    ++at;
  }
  if (frames == 0)
    return free_format ? "its frames are free-format, which this does not change"
                       : "it holds no MPEG Layer III frame";
  return "";
}

}  // namespace

int Mp3GainSteps(double db) {
  if (!(db == db)) return 0;
  return static_cast<int>(std::clamp(std::nearbyint(db / 1.5), -255.0, 255.0));
}

std::string ScanMp3GlobalGain(std::span<const unsigned char> file, Mp3GainScan *scan) {
  *scan = {};
  return Walk(file, [&](size_t at, const Frame &f) {
    size_t offsets[4];
    const int n = GainOffsets(f, offsets);
    for (int i = 0; i < n; ++i) {
      const int g = GetByteAt(file.data() + at + f.side_at, offsets[i]);
      scan->min_gain = std::min(scan->min_gain, g);
      scan->max_gain = std::max(scan->max_gain, g);
    }
    ++scan->frames;
    return true;
  });
}

std::string RewriteMp3GlobalGain(std::span<const unsigned char> file, int steps,
                                 const ByteSink &sink, size_t *limited) {
  *limited = 0;
  size_t copied = 0;
  std::string error = Walk(file, [&](size_t at, const Frame &f) {
    unsigned char head[6 + kMaxSideInfo];
    const size_t n_head = f.side_at + f.side_size;
    std::memcpy(head, file.data() + at, n_head);
    size_t offsets[4];
    const int n = GainOffsets(f, offsets);
    for (int i = 0; i < n; ++i) {
      const int g = GetByteAt(head + f.side_at, offsets[i]) + steps;
      if (g < 0 || g > 255) ++*limited;
      PutByteAt(head + f.side_at, offsets[i], std::clamp(g, 0, 255));
    }
    if (f.protected_) {
      const uint16_t crc = FrameCrc(head, f);
      head[4] = static_cast<unsigned char>(crc >> 8);
      head[5] = static_cast<unsigned char>(crc);
    }
    if (!sink(file.data() + copied, at - copied) || !sink(head, n_head)) return false;
    copied = at + n_head;
    return true;
  });
  if (!error.empty()) return error;
  if (!sink(file.data() + copied, file.size() - copied)) return "cannot write";
  return "";
}

std::string WriteMp3GainUndo(int fd, int steps, const Mp3GainScan &before) {
  FdStream stream(fd, "");
#if TAGLIB_MAJOR_VERSION >= 2
  TagLib::MPEG::File file(&stream, false);
#else
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
#endif
  if (!file.isValid()) return "TagLib cannot read the file it wrote";
  TagLib::APE::Tag *ape = file.APETag(true);
  int left = 0, right = 0;
  char wrapped = 'N';
  const auto items = ape->itemListMap();
  if (const auto it = items.find("MP3GAIN_UNDO"); it != items.end()) {
    char flag = 'N';
    if (std::sscanf(it->second.toString().toCString(), "%d,%d,%c", &left, &right, &flag) == 3)
      wrapped = flag == 'W' ? 'W' : 'N';
    else
      left = right = 0;
  }
  char undo[32], minmax[16];
  std::snprintf(undo, sizeof undo, "%+04d,%+04d,%c", left - steps, right - steps, wrapped);
  std::snprintf(minmax, sizeof minmax, "%03d,%03d", std::clamp(before.min_gain + steps, 0, 255),
                std::clamp(before.max_gain + steps, 0, 255));
  ape->addValue("MP3GAIN_UNDO", undo, true);
  ape->addValue("MP3GAIN_MINMAX", minmax, true);
  const bool saved = file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone, TagLib::ID3v2::v4,
                               TagLib::File::DoNotDuplicate);
  if (stream.failed()) return stream.error();
  if (!saved) return "TagLib could not write the undo record";
  return "";
}

}  // namespace Tormel::Vorna::Core::Media
