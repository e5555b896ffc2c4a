// Where MPEG audio lies among the tags players put around it: an ID3v2
// tag before it, and an ID3v1 tag, with an APEv2 tag or a Lyrics3 block
// before that one, after it. FLAC files sometimes carry the same ID3v2
// tag before their "fLaC".
//
//   const size_t start = std::min(Id3v2TagSize(file), file.size());
//   const size_t end = MpegAudioEnd(file);
#ifndef VORNA_MEDIA_MPEG_TAGS_H_
#define VORNA_MEDIA_MPEG_TAGS_H_

#include <cstddef>
#include <span>

namespace Tormel::Vorna::Core::Media {

// The bytes of the ID3v2 tag (with its footer) that `head` starts with,
// as its header states them, which may be more than `head` holds; 0 when
// `head` starts with no tag or its size is not syncsafe.
size_t Id3v2TagSize(std::span<const unsigned char> head);

// Where the audio in `bytes` (a file, or the end of one) ends: before an
// ID3v1 tag, and an APEv2 tag or Lyrics3 block just before that. A tag
// that states more bytes than `bytes` holds is not one.
size_t MpegAudioEnd(std::span<const unsigned char> bytes);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_MPEG_TAGS_H_
