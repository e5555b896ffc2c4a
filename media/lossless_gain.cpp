#include "media/lossless_gain.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "media/formatted.h"
#include "media/mp3_global_gain.h"
#include "media/opus_output_gain.h"
#include "media/replace_file.h"

namespace Tormel::Vorna::Core::Media {
namespace {

LosslessGain Stop(LosslessGain::Outcome outcome, std::string error) {
  LosslessGain r;
  r.outcome = outcome;
  r.error = std::move(error);
  return r;
}

}  // namespace

LosslessGain GainLosslessly(const AudioInput &in, const char *in_path, const std::string &target,
                            const char *out_name, const struct stat *like, double db, bool ceiling,
                            bool in_place, const char *reencode_word) {
  const bool mp3 = (in.info().format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III;
  const int fd = ::open(in_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Stop(LosslessGain::kRefused,
                Formatted("cannot open '%s': %s", in_path, std::strerror(errno)));
  const size_t size = static_cast<size_t>(in.stat().st_size);
  void *map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED)
    return Stop(LosslessGain::kRefused,
                Formatted("cannot read '%s': %s", in_path, std::strerror(errno)));
  struct Unmap {
    void *p;
    size_t n;
    ~Unmap() { munmap(p, n); }
  } unmap{map, size};
  const std::span<const unsigned char> bytes{static_cast<const unsigned char *>(map), size};

  // MP3: the nearest step, and every granule's gain must stay in 0..255.
  Media::Mp3GainScan scan;
  int steps = mp3 ? Media::Mp3GainSteps(db) : Media::OpusGainSteps(db);
  // A ceiling takes the step below it, not the nearest.
  if (mp3 && ceiling && 1.5 * steps > db) --steps;
  if (mp3) {
    if (std::string e = Media::ScanMp3GlobalGain(bytes, &scan); !e.empty())
      return Stop(LosslessGain::kRefused,
                  Formatted("'%s' cannot take a lossless gain: %s; %s to re-encode it", in_path,
                            e.c_str(), reencode_word));
    if (steps == 0)
      return Stop(LosslessGain::kRefused,
                  Formatted("'%s': %+.2f dB is nearer no change than one 1.5 dB step of MP3's "
                            "lossless gain",
                            in_path, db));
  }
  Media::ReplaceFile temp;
  std::string error;
  if (!temp.Begin(target, like, &error))
    return Stop(in_place && error.find("owner") != std::string::npos ? LosslessGain::kRefused
                                                                      : LosslessGain::kWriteFailed,
                error);
  int write_errno = 0;
  const Media::ByteSink sink = [&](const unsigned char *p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(temp.fd(), p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return write_errno = w < 0 ? errno : ENOSPC, false;
      p += w, n -= static_cast<size_t>(w);
    }
    return true;
  };
  Media::OpusGainChange change;
  size_t limited = 0;
  const std::string refused = mp3 ? Media::RewriteMp3GlobalGain(bytes, steps, sink, &limited)
                                  : Media::RewriteOpusOutputGain(bytes, steps, sink, &change);
  if (write_errno != 0)
    return Stop(LosslessGain::kWriteFailed,
                Formatted("cannot write '%s': %s", out_name, std::strerror(write_errno)));
  if (!refused.empty())
    return Stop(LosslessGain::kRefused,
                Formatted("'%s' cannot take a lossless gain: %s", in_path, refused.c_str()));
  if (mp3) {
    if (std::string e = Media::WriteMp3GainUndo(temp.fd(), steps, scan); !e.empty())
      return Stop(LosslessGain::kWriteFailed,
                  Formatted("cannot write '%s': %s", out_name, e.c_str()));
  }
  if (!temp.Commit(&error)) return Stop(LosslessGain::kWriteFailed, error);

  LosslessGain r;
  if (mp3) {
    r.mp3_steps = steps;
    r.applied_db = 1.5 * steps;
    r.notes.push_back(Formatted(
        "'%s': %+d steps of 1.5 dB in every granule's global_gain (%+.2f dB; asked %+.2f dB), "
        "audio otherwise untouched; undo recorded in its APEv2 tag (MP3GAIN_UNDO)",
        out_name, steps, 1.5 * steps, db));
    if (limited > 0)
      r.notes.push_back(Formatted(
          "'%s': %zu granule%s reached the field's limit (global_gain spans %d..%d, the field "
          "0..255) and %s held there, as mp3gain holds them: undoing will not give %s back "
          "exactly",
          out_name, limited, limited == 1 ? "" : "s", scan.min_gain, scan.max_gain,
          limited == 1 ? "was" : "were", limited == 1 ? "it" : "them"));
  } else {
    r.opus_old_gain = change.old_gain;
    r.opus_new_gain = change.new_gain;
    r.applied_db = (change.new_gain - change.old_gain) / 256.0;
    r.notes.push_back(Formatted(
        "'%s': Opus output gain %+.2f dB -> %+.2f dB (%+.2f dB, exact to 1/256 dB); audio "
        "untouched, %d R128 gain tag%s moved to match",
        out_name, change.old_gain / 256.0, change.new_gain / 256.0,
        (change.new_gain - change.old_gain) / 256.0, change.tags_adjusted,
        change.tags_adjusted == 1 ? "" : "s"));
  }
  return r;
}

}  // namespace Tormel::Vorna::Core::Media
