// How much of a FLAC stream is there: the first sample of its last frame.
//
// STREAMINFO states a stream's length, and a FLAC cut short (a copy that
// stopped, a download that broke) still states the whole of it. The last
// frame header in the file says how far the audio really goes: found by
// reading back from the end for a frame sync whose header checks (CRC-8,
// the stream's own rate and channels), without decoding anything.
#ifndef VORNA_LIBRARY_FLAC_END_H_
#define VORNA_LIBRARY_FLAC_END_H_

#include <cstdint>
#include <optional>
#include <string>

namespace Tormel::Vorna::Core::Library {

// The samples (per channel) before the last frame of the FLAC file at
// `path`, which STREAMINFO says holds `rate` Hz and `channels` channels.
// Absent when the file does not start with "fLaC" or no frame header is
// found in its last 256 KiB (the last 16 KiB are read first).
std::optional<int64_t> FlacLastFrameStart(const std::string &path, int rate, int channels);

}  // namespace Tormel::Vorna::Core::Library

#endif  // VORNA_LIBRARY_FLAC_END_H_
