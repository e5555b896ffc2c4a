// Bounds on the metadata of a file, checked from its headers alone before
// libsndfile or TagLib reads it. Those libraries keep every tag item as an
// object of its own (hundreds of bytes for what a file can state in four or
// ten), so a damaged file of millions of empty items would cost gigabytes
// and minutes; real files hold a few hundred at most. Limits:
//
//   FLAC          4096 metadata blocks, 65536 comment fields
//                 (media/flac_metadata.h)
//   Ogg Vorbis,   65536 comment fields, in a comment header over at most
//   Opus          16384 pages
//   ID3v2         65536 frames, in a tag at the head of a file (MP3, FLAC)
//                 or in a WAV's or AIFF's ID3 chunk
//   WAV, AIFF     65536 chunks
//   MP4 (M4A)     65536 atoms in the tree TagLib reads, nested at most 32
//                 deep (TagLib reads them by recursion)
//
// Every size a header states is also checked against the file's length;
// the decoders and TagLib refuse what runs past it, so that is left to them.
//
//   if (std::string why = MetadataOutOfBounds(path); !why.empty())
//     refuse("'" + path + "' " + why);
#ifndef VORNA_MEDIA_METADATA_BOUNDS_H_
#define VORNA_MEDIA_METADATA_BOUNDS_H_

#include <taglib/tiostream.h>

#include <cstdint>
#include <string>

namespace Tormel::Vorna::Core::Media {

constexpr uint32_t kMaxCommentFields = 65536;
constexpr uint32_t kMaxId3Frames = 65536;

// "" when the metadata of the file in `s` is within the bounds above (or is
// of no kind it knows); else what is wrong, as the end of a sentence naming
// the file ("has an ID3v2 tag of over 65536 frames, ...").
std::string MetadataOutOfBounds(TagLib::IOStream *s);
// The same for the file at `path` ("" when it cannot be opened: its reader
// says so).
std::string MetadataOutOfBounds(const char *path);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_METADATA_BOUNDS_H_
