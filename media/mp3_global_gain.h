// Lossless gain on an MP3 file: every granule's global_gain (the scale of
// its quantised spectrum, in steps of 2^(1/4), 1.5 dB) is moved by the
// same whole number of steps, as Debian's mp3gain does; the rest of each
// frame stays byte for byte, and a protected frame's CRC is made again.
// The undo record players and mp3gain look for (APEv2 MP3GAIN_UNDO and
// MP3GAIN_MINMAX) is the caller's to write, from what this returns.
//
//   Mp3GainScan scan;
//   std::string error = ScanMp3GlobalGain(bytes, &scan);        // range first
//   error = RewriteMp3GlobalGain(bytes, Mp3GainSteps(-3.0), sink);
//
// The input is hostile: ID3v2 at the head, trailing tags (ID3v1, APEv2,
// Lyrics3) and any bytes between frames are passed through unchanged;
// every frame header and its side information are checked against the
// frame's length before a bit is read. A file with no Layer III frame, or
// free-format frames (whose length is not in their header), is refused.
#ifndef VORNA_MEDIA_MP3_GLOBAL_GAIN_H_
#define VORNA_MEDIA_MP3_GLOBAL_GAIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace Tormel::Vorna::Core::Media {

// Receives the rewritten file's bytes in order; false stops the rewrite.
using ByteSink = std::function<bool(const unsigned char *bytes, size_t size)>;

// The nearest whole number of 1.5 dB steps to `db`.
int Mp3GainSteps(double db);

struct Mp3GainScan {
  size_t frames = 0;    // Layer III frames whose granules carry a gain
  int min_gain = 255;   // the lowest and highest global_gain among them
  int max_gain = 0;
};

// Walks the frames; "" or why the file cannot take this kind of gain.
std::string ScanMp3GlobalGain(std::span<const unsigned char> file, Mp3GainScan *scan);

// Writes `file` to `sink` with every global_gain moved by `steps`, held
// to 0..255 as mp3gain holds it; *limited counts the granules so held
// (an undo cannot give those back exactly). "" or why not (`sink` may
// then have had part of it).
std::string RewriteMp3GlobalGain(std::span<const unsigned char> file, int steps,
                                 const ByteSink &sink, size_t *limited);

// Records the change in the APEv2 tag of the MP3 open at `fd` (its other
// tags untouched): MP3GAIN_UNDO, the steps that undo every change so far
// ("-002,-002,N": left, right, not wrapped), and MP3GAIN_MINMAX, the
// global_gain range now ("%03d,%03d"), as mp3gain writes and reads them.
// "" or why not: a write that failed or went in short (strerror) leaves a
// file not to be used.
std::string WriteMp3GainUndo(int fd, int steps, const Mp3GainScan &before);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_MP3_GLOBAL_GAIN_H_
