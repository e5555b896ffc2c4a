// Whether a FLAC file holds audio past the total its STREAMINFO states.
//
// libsndfile reads a FLAC file only as far as that total, while libFLAC,
// FFmpeg and every player decode its frames to the end. A total that
// undercounts (a file cut and joined by a tool that kept the first
// header, an encoder's slip) would have the rest left out of a
// measurement, and out of a file gained in place. The last frame's header
// tells where the audio really ends.
//
//   if (FlacHoldsMoreThanItCounts(fd)) ...  // decode it another way
#ifndef VORNA_MEDIA_FLAC_TOTAL_H_
#define VORNA_MEDIA_FLAC_TOTAL_H_

namespace Tormel::Vorna::Core::Media {

// True when the last frame header in the file's final 64 KiB (one whose
// CRC-8 holds) ends past STREAMINFO's total, which is stated (not 0).
// False otherwise, a file this cannot read included. Read with pread; the
// offset is left alone.
bool FlacHoldsMoreThanItCounts(int fd);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_FLAC_TOTAL_H_
