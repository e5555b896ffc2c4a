// Which tag format a music file holds, and the TagLib class that edits it.
// The format is told by libsndfile's SF_FORMAT_*, or for the containers
// libsndfile does not read by the file's first bytes, never by the file's
// name: `vorna gain` tags its temporary file, whose name ends in
// ".vorna-XXXXXX".
//
//   FLAC                    Vorbis comment, PICTURE blocks
//   Ogg Vorbis, Opus,       Vorbis comment (pictures as METADATA_BLOCK_PICTURE)
//   Ogg FLAC, Speex
//   MP3                     ID3v2 (APIC pictures)
//   WAV                     ID3v2 in an "id3 " chunk, and RIFF INFO
//   AIFF, AIFC              ID3v2 in an "ID3 " chunk
//   MP4 (M4A: AAC, ALAC)    iTunes atoms in moov/udta/meta/ilst, freeform
//                           ones as "----:com.apple.iTunes:NAME"
//   WMA (ASF)               attributes of the ASF header
//   WavPack, Monkey's       APEv2 at the end (and ID3v1, kept as it is)
//   Audio, Musepack
//
// Other containers (CAF, AU, W64, RF64, ...) hold no tags TagLib reads or
// writes: only what libsndfile itself carries as strings.
#ifndef VORNA_MEDIA_TAG_FORMAT_H_
#define VORNA_MEDIA_TAG_FORMAT_H_

#include <taglib/tfile.h>
#include <taglib/tiostream.h>

#include <memory>
#include <string>

namespace Tormel::Vorna::Core::Media {

enum class TagFormat {
  kNone, kFlac, kOggVorbis, kOpus, kOggFlac, kSpeex, kMp3, kWav, kAiff, kMp4, kAsf, kWavPack, kApe, kMpc
};

TagFormat TagFormatOf(int sf_format);

// The format of the MP4, ASF, WavPack, Monkey's Audio, Musepack, Ogg FLAC
// or Speex file open at `fd` (read from offset 0; an ID3v2 tag some taggers
// put before the APE and Musepack streams is skipped), else kNone. An Ogg
// stream is told by its first packet's start.
TagFormat TagFormatOfContent(int fd);

// "FLAC", "Ogg Vorbis", ... for messages.
const char *TagFormatName(TagFormat format);

// "" when the ASF file at `fd` states no more tag records in its header
// objects (content descriptors, metadata, metadata library) than their
// sizes can hold, else what is wrong. TagLib reads each stated record,
// past its object's end if need be: a damaged header of a few hundred
// bytes would cost it hundreds of thousands of empty attributes.
std::string AsfOutOfBounds(int fd);

bool IsXiph(TagFormat format);  // FLAC and the Ogg formats
bool IsOgg(TagFormat format);   // Ogg Vorbis, Opus, Ogg FLAC, Speex
bool IsId3(TagFormat format);   // MP3, WAV, AIFF
bool IsApe(TagFormat format);   // WavPack, Monkey's Audio, Musepack

// The TagLib file for `stream` (not owned; it must outlive the file), or
// null for kNone or a stream TagLib finds invalid.
std::unique_ptr<TagLib::File> OpenTagFile(TagFormat format, TagLib::IOStream *stream,
                                          bool read_properties = false);

// A duplicate of `fd` for a TagLib::FileStream to own, at offset 0 (TagLib's
// RIFF reader starts where the stream stands); -1 on failure.
int Rewound(int fd);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_TAG_FORMAT_H_
