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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Media {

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

// What a FLAC stream's metadata may hold, so that reading it (here, or by
// TagLib, which keeps every block and every comment field as an object of
// its own) costs at most a few times the file's size: a file of a million
// empty blocks is refused rather than read into a gigabyte. Real files
// hold a few dozen blocks and a few hundred fields. Each block's size is
// also checked against the file's length before it is read.
constexpr size_t kMaxFlacBlocks = 4096;
constexpr uint32_t kMaxFlacCommentFields = 65536;

// "" when `s` holds no FLAC stream or its metadata is within the bounds
// above; else what is wrong, as the end of a sentence naming the file
// ("has over 4096 FLAC metadata blocks, ..."). Reads only the blocks' headers.
std::string FlacMetadataOutOfBounds(TagLib::IOStream *s);
// The same for the file at `path` ("" when it cannot be opened: its
// reader says so).
std::string FlacMetadataOutOfBounds(const char *path);

// The blocks of the FLAC stream `s`; nothing when it is not FLAC, its
// blocks run past its end or there are more than kMaxFlacBlocks.
std::optional<FlacMetadata> ReadFlacMetadata(TagLib::IOStream *s);

// Replaces the blocks of `s` (as read into `old`) by its STREAMINFO and
// SEEKTABLE followed by `blocks`. A block over 16 MiB, which FLAC cannot
// hold, is left out and its index put in *too_big. A non-empty `id3_head`
// (another file's ID3v2 tag, carried over) replaces whatever was before
// "fLaC". False on a write error.
bool WriteFlacMetadata(TagLib::IOStream *s, const FlacMetadata &old,
                       const std::vector<FlacBlock> &blocks, std::vector<size_t> *too_big,
                       const std::string &id3_head = std::string());

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_FLAC_METADATA_H_
