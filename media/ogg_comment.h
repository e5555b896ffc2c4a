// The comment packet of an Ogg Vorbis, Opus, FLAC or Speex stream, read and
// written with its fields exactly as they are (see xiph_comment.h). It is
// the stream's second packet in each:
//
//   Vorbis   "\x03vorbis", the comment, a framing bit
//   Opus     "OpusTags", the comment
//   FLAC     a metadata block header (last-block flag, type 4, 24-bit
//            big-endian length), the comment
//   Speex    the comment alone
//
// Writing replaces only that packet: the audio packets stay byte for byte,
// though the pages after it are renumbered when the comment takes more or
// fewer pages.
#ifndef VORNA_MEDIA_OGG_COMMENT_H_
#define VORNA_MEDIA_OGG_COMMENT_H_

#include <taglib/oggfile.h>

#include <optional>

#include "media/tag_format.h"
#include "media/xiph_comment.h"

namespace Tormel::Vorna::Core::Media {

// `format` is one of the Ogg formats (IsOgg). Nothing when the packet is
// not a comment of that codec or its lengths run past the packet.
std::optional<XiphComment> ReadOggComment(TagLib::Ogg::File *file, TagFormat format);

// Replaces the comment packet and saves the file; false when TagLib could
// not, or the comment is too large for the packet's own length field.
bool WriteOggComment(TagLib::Ogg::File *file, TagFormat format, const XiphComment &comment);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_OGG_COMMENT_H_
