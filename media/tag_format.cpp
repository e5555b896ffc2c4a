#include "media/tag_format.h"

#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include "media/metadata_bounds.h"

namespace vorna_media {

TagFormat TagFormatOf(int sf_format) {
  const int sub = sf_format & SF_FORMAT_SUBMASK;
  switch (sf_format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
      return TagFormat::kFlac;
    case SF_FORMAT_OGG:
      if (sub == SF_FORMAT_VORBIS) return TagFormat::kOggVorbis;
      if (sub == SF_FORMAT_OPUS) return TagFormat::kOpus;
      return TagFormat::kNone;
    case SF_FORMAT_MPEG:
      return TagFormat::kMp3;
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return TagFormat::kWav;
    case SF_FORMAT_AIFF:
      return TagFormat::kAiff;
    default:
      return TagFormat::kNone;
  }
}

const char *TagFormatName(TagFormat format) {
  switch (format) {
    case TagFormat::kFlac: return "FLAC";
    case TagFormat::kOggVorbis: return "Ogg Vorbis";
    case TagFormat::kOpus: return "Opus";
    case TagFormat::kMp3: return "MP3";
    case TagFormat::kWav: return "WAV";
    case TagFormat::kAiff: return "AIFF";
    case TagFormat::kNone: break;
  }
  return "this format";
}

bool IsXiph(TagFormat f) {
  return f == TagFormat::kFlac || f == TagFormat::kOggVorbis || f == TagFormat::kOpus;
}

bool IsId3(TagFormat f) {
  return f == TagFormat::kMp3 || f == TagFormat::kWav || f == TagFormat::kAiff;
}

std::unique_ptr<TagLib::File> OpenTagFile(TagFormat format, TagLib::IOStream *stream,
                                          bool read_properties) {
  std::unique_ptr<TagLib::File> f;
  // Metadata past the bounds would cost TagLib gigabytes to read.
  if (!MetadataOutOfBounds(stream).empty()) return f;
  TagLib::ID3v2::FrameFactory *frames = TagLib::ID3v2::FrameFactory::instance();
  switch (format) {
    case TagFormat::kFlac:
      f = std::make_unique<TagLib::FLAC::File>(stream, frames, read_properties);
      break;
    case TagFormat::kOggVorbis:
      f = std::make_unique<TagLib::Ogg::Vorbis::File>(stream, read_properties);
      break;
    case TagFormat::kOpus:
      f = std::make_unique<TagLib::Ogg::Opus::File>(stream, read_properties);
      break;
    case TagFormat::kMp3:
      f = std::make_unique<TagLib::MPEG::File>(stream, frames, read_properties);
      break;
    case TagFormat::kWav:
      f = std::make_unique<TagLib::RIFF::WAV::File>(stream, read_properties);
      break;
    case TagFormat::kAiff:
      f = std::make_unique<TagLib::RIFF::AIFF::File>(stream, read_properties);
      break;
    case TagFormat::kNone:
      break;
  }
  if (f && !f->isValid()) f.reset();
  return f;
}

int Rewound(int fd) {
  const int copy = dup(fd);
  if (copy >= 0 && lseek(copy, 0, SEEK_SET) != 0) {
    close(copy);
    return -1;
  }
  return copy;
}

}  // namespace vorna_media
