// The comment packet of an Ogg Vorbis or Opus stream, read and written with
// its fields exactly as they are (see xiph_comment.h). Writing replaces
// only that packet: the audio packets stay byte for byte, though the pages
// after it are renumbered when the comment takes more or fewer pages.
#ifndef VORNA_MEDIA_OGG_COMMENT_H_
#define VORNA_MEDIA_OGG_COMMENT_H_

#include <taglib/oggfile.h>

#include <optional>

#include "media/xiph_comment.h"

namespace Tormel::Vorna::Core::Media {

// `opus` tells the stream's codec (Opus, else Vorbis).
std::optional<XiphComment> ReadOggComment(TagLib::Ogg::File *file, bool opus);

// Replaces the comment packet and saves the file; false when TagLib could not.
bool WriteOggComment(TagLib::Ogg::File *file, bool opus, const XiphComment &comment);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_OGG_COMMENT_H_
