// Whether an MPEG audio file counts its own frames.
//
// An MP3 may open with a Xing, Info (LAME) or VBRI frame that states how
// many frames and bytes follow; libsndfile's length is then that count.
// Without one (any MP2, an MP3 from an encoder that writes none) the
// length is a guess from the first frame's size and bitrate: 0.1% long for
// 256 kbit/s MP2, about 1.4% for the smallest frames, and anything at all
// for VBR. Two files joined keep the first one's count. libsndfile stops
// reading at its length, so where that is no true count the rest of the
// audio would be silently left out; such a file is decoded to its end by
// another decoder instead.
//
//   if (!MpegCountsItsFrames(fd)) ... // decode to the end, length unknown
#ifndef VORNA_MEDIA_MPEG_FRAME_COUNT_H_
#define VORNA_MEDIA_MPEG_FRAME_COUNT_H_

namespace Tormel::Vorna::Core::Media {

// True when the first MPEG audio frame after any ID3v2 tags is a Xing,
// Info or VBRI frame counting frames and bytes, and those bytes reach the
// end of the file's audio (before any ID3v1, APEv2 or Lyrics3 tag) within
// a frame; false for anything else, a read error included. The
// file is read with pread; its offset is left alone.
bool MpegCountsItsFrames(int fd);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_MPEG_FRAME_COUNT_H_
