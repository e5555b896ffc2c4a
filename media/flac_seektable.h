// A SEEKTABLE for a FLAC stream, made from its own frames: the frames of
// a file `vorna gain` wrote are not IN's, so IN's table points nowhere.
//
// One point every 10 seconds (as the reference encoder's default), each the
// frame that holds that moment: its first sample, its byte offset from the
// first frame, its length in samples. A frame is taken where its header
// parses, its CRC-8 holds and its number is the one after the last frame's,
// so sync codes inside audio data are never mistaken for one.
#ifndef VORNA_MEDIA_FLAC_SEEKTABLE_H_
#define VORNA_MEDIA_FLAC_SEEKTABLE_H_

#include <taglib/tiostream.h>

#include <optional>
#include <string>

namespace Tormel::Vorna::Core::Media {

// The SEEKTABLE block body for the stream `s` whose STREAMINFO body is
// `stream_info` and whose first frame is at `first_frame`; nothing when its
// frames cannot be followed to the end.
std::optional<std::string> BuildSeekTable(TagLib::IOStream *s, const std::string &stream_info,
                                          long first_frame);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_FLAC_SEEKTABLE_H_
