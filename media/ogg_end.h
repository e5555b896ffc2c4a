// Whether an Ogg file was cut short. A cut Ogg stream decodes cleanly to
// its last whole page, and its stated length is read from that page's
// granule position, so neither the decoder nor the length tells: only the
// end does. A whole file ends with a complete page flagged end-of-stream.
#ifndef VORNA_MEDIA_OGG_END_H_
#define VORNA_MEDIA_OGG_END_H_

namespace Tormel::Vorna::Core::Media {

// True when the Ogg file open on `fd` ends inside a page, or its last page
// is not flagged end-of-stream. False when it cannot be read.
bool OggEndsCut(int fd);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_OGG_END_H_
