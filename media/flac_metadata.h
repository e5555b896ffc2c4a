// The metadata blocks at the head of a FLAC stream, read and rewritten
// without touching the audio frames after them (so the STREAMINFO MD5 and
// every frame stay as they are).
//
//   fLaC | STREAMINFO | ... VORBIS_COMMENT ... PICTURE ... PADDING | frames
//
// A rewrite keeps the stream's own STREAMINFO and SEEKTABLE and puts the
// given blocks after them. When they fit in the space the old blocks and
// their padding took, the rest becomes padding and the frames do not move;
// otherwise the frames move up and 4 KiB of padding is left for the next
// edit. An ID3v2 tag some writers put before "fLaC" is stepped over and kept.
#ifndef VORNA_MEDIA_FLAC_METADATA_H_
#define VORNA_MEDIA_FLAC_METADATA_H_

#include <taglib/tiostream.h>

#include <optional>
#include <string>
#include <vector>

namespace vorna_media {

enum FlacBlockType : int {
  kFlacStreamInfo = 0,
  kFlacPadding = 1,
  kFlacApplication = 2,
  kFlacSeekTable = 3,
  kFlacVorbisComment = 4,
  kFlacCueSheet = 5,
  kFlacPicture = 6,
};

struct FlacBlock {
  int type;
  std::string data;  // the block's body, without its 4-byte header
};

struct FlacMetadata {
  long start = 0;  // where "fLaC" is
  long end = 0;    // where the first frame is
  std::vector<FlacBlock> blocks;
};

// The blocks of the FLAC stream `s`; nothing when it is not FLAC or its
// blocks run past its end.
std::optional<FlacMetadata> ReadFlacMetadata(TagLib::IOStream *s);

// Replaces the blocks of `s` (as read into `old`) by its STREAMINFO and
// SEEKTABLE followed by `blocks`. A block over 16 MiB, which FLAC cannot
// hold, is left out and its index put in *too_big. A non-empty `id3_head`
// (another file's ID3v2 tag, carried over) replaces whatever was before
// "fLaC". False on a write error.
bool WriteFlacMetadata(TagLib::IOStream *s, const FlacMetadata &old,
                       const std::vector<FlacBlock> &blocks, std::vector<size_t> *too_big,
                       const std::string &id3_head = std::string());

}  // namespace vorna_media

#endif  // VORNA_MEDIA_FLAC_METADATA_H_
