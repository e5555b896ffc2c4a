#include "media/tag_copy.h"

#include <sndfile.h>
#include <fcntl.h>
#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>

#include "media/base64.h"
#include "media/fd_stream.h"
#include "media/flac_metadata.h"
#include "media/flac_seektable.h"
#include "media/lossy_settings.h"
#include "media/ogg_comment.h"
#include "media/replaygain_tags.h"
#include "media/riff_chunks.h"
#include "media/sndfile_metadata.h"
#include "media/sndfile_stdout.h"
#include "media/tag_format.h"
#include "media/xiph_comment.h"
#include "media/xattr_copy.h"

namespace Tormel::Vorna::Core::Media {
namespace {

using TagLib::ByteVector;

std::string Bytes(const ByteVector &v) { return std::string(v.data(), v.size()); }
ByteVector Vector(const std::string &s) {
  return ByteVector(s.data(), static_cast<unsigned int>(s.size()));
}
std::string Utf8(const TagLib::String &s) { return s.to8Bit(true); }

// Everything read from IN.
struct Source {
  TagFormat format = TagFormat::kNone;
  std::unique_ptr<TagLib::FileStream> stream;
  std::unique_ptr<TagLib::File> file;
  TagLib::PropertyMap properties;   // after the ReplayGain shift
  std::optional<XiphComment> xiph;  // IN's comment, pictures taken out
  std::vector<std::string> pictures;  // FLAC PICTURE block bodies
  std::vector<FlacBlock> flac_extra;  // APPLICATION, CUESHEET
  TagLib::ID3v2::Tag *id3 = nullptr;  // IN's, when it has one
  TagLib::RIFF::Info::Tag *info = nullptr;
  TagLib::APE::Tag *ape = nullptr;      // MP3's APEv2 and ID3v1, when it has them
  TagLib::ID3v1::Tag *id3v1 = nullptr;
  std::vector<Chunk> chunks;            // a WAV's or AIFF's
  std::string flac_head;                // an ID3v2 tag before "fLaC"
  bool flac_seektable = false;
  std::vector<std::string> not_utf8;    // fields whose text is other bytes
  std::vector<std::string> info_only;   // RIFF INFO fields only RIFF INFO holds
  const Chunk *info_to_append = nullptr;  // IN's INFO chunk, for OUT's end
  std::vector<std::string> dropped;     // encoder settings OUT's encoder made untrue
};

void AddLost(std::vector<std::string> *lost, const std::string &name) {
  for (const std::string &l : *lost)
    if (l == name) return;
  lost->push_back(name);
}

// As AddLost, for a field name in whichever case the file has it.
void AddKey(std::vector<std::string> *names, const std::string &key) {
  for (const std::string &n : *names)
    if (SameKey(n, key)) return;
  names->push_back(key);
}

// Adds the fields of `from` that `into` has no value for: a second tag of
// the file (APEv2, ID3v1, RIFF INFO, AIFF text chunks) whose fields the
// first one lacks.
void MergeMissing(TagLib::PropertyMap *into, const TagLib::PropertyMap &from) {
  for (const auto &[key, values] : from)
    if (!into->contains(key) && !values.isEmpty()) into->insert(key, values);
}

constexpr struct {
  int id;
  const char *key;
} kSndfileStrings[] = {
    {SF_STR_TITLE, "TITLE"},     {SF_STR_ARTIST, "ARTIST"},     {SF_STR_ALBUM, "ALBUM"},
    {SF_STR_COMMENT, "COMMENT"}, {SF_STR_DATE, "DATE"},         {SF_STR_COPYRIGHT, "COPYRIGHT"},
    {SF_STR_GENRE, "GENRE"},     {SF_STR_TRACKNUMBER, "TRACKNUMBER"}, {SF_STR_LICENSE, "LICENSE"},
};

// libsndfile's strings of the file open on `fd` (closed here) as
// properties; those that are not UTF-8 are named in *not_utf8 instead.
TagLib::PropertyMap SndfileStrings(int fd, std::vector<std::string> *not_utf8) {
  TagLib::PropertyMap map;
  if (fd < 0 || !WhySndfileWouldPrint(fd).empty()) {
    if (fd >= 0) close(fd);
    return map;
  }
  SF_INFO info{};
  SNDFILE *f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (f == nullptr) return map;
  for (const auto &s : kSndfileStrings) {
    const char *text = sf_get_string(f, s.id);
    if (text == nullptr) continue;
    if (IsValidUtf8(text)) {
      map.insert(s.key, TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
    } else if (not_utf8) {
      not_utf8->push_back(s.key);
    }
  }
  sf_close(f);
  return map;
}

// RIFF INFO fields as properties, under the names TagLib gives the same
// fields elsewhere; those with no such name are put in *unmapped.
TagLib::PropertyMap InfoProperties(TagLib::RIFF::Info::Tag *info, std::vector<std::string> *unmapped) {
  static constexpr struct {
    const char *id, *key;
  } kInfoKeys[] = {
      {"INAM", "TITLE"},     {"IART", "ARTIST"},     {"IPRD", "ALBUM"},       {"ICMT", "COMMENT"},
      {"IGNR", "GENRE"},     {"ICRD", "DATE"},       {"ITRK", "TRACKNUMBER"}, {"IPRT", "TRACKNUMBER"},
      {"ICOP", "COPYRIGHT"}, {"ISFT", "ENCODING"},   {"ITCH", "ENCODEDBY"},   {"IENG", "ENGINEER"},
      {"ILNG", "LANGUAGE"},  {"IMUS", "COMPOSER"},   {"ISRC", "ISRC"},        {"IWRI", "LYRICIST"},
      {"ISBJ", "SUBTITLE"},  {"ISMP", "SMPTE"},      {"IBPM", "BPM"},
  };
  TagLib::PropertyMap map;
  for (const auto &[id, text] : info->fieldListMap()) {
    const std::string name = Bytes(id);
    const char *key = nullptr;
    for (const auto &k : kInfoKeys)
      if (name == k.id) key = k.key;
    if (key == nullptr) {
      unmapped->push_back("INFO " + name);
    } else if (!map.contains(key) && !text.isEmpty()) {
      map.insert(key, TagLib::StringList(text));
    }
  }
  return map;
}

// Tags that describe how IN's lossy stream was encoded, which OUT's
// encoder made untrue: Vorbis comment keys, and ID3v2's TSSE.
bool EncoderSettingsKey(const std::string &key) {
  for (const char *k : {"ENCODER", "ENCODER_OPTIONS", "ENCODEROPTIONS", "ENCODER_SETTINGS",
                        "ENCODERSETTINGS", "ENCODING"})
    if (SameKey(key, k)) return true;
  return false;
}

std::string PictureFromApic(const TagLib::ID3v2::AttachedPictureFrame &apic) {
  TagLib::FLAC::Picture p;
  p.setType(static_cast<TagLib::FLAC::Picture::Type>(apic.type()));
  p.setMimeType(apic.mimeType());
  p.setDescription(apic.description());
  p.setData(apic.picture());
  return Bytes(p.render());
}

TagLib::ID3v2::AttachedPictureFrame *ApicFromPicture(const std::string &body,
                                                     TagLib::String::Type encoding) {
  const TagLib::FLAC::Picture p(Vector(body));
  auto *apic = new TagLib::ID3v2::AttachedPictureFrame;
  apic->setTextEncoding(encoding);
  apic->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type()));
  apic->setMimeType(p.mimeType());
  apic->setDescription(p.description());
  apic->setPicture(p.data());
  return apic;
}

// A tag's frames as plain pointers. A copy of TagLib's own list would share
// its storage, which deletes every frame when the copy goes: the frames
// moved into another tag with it.
std::vector<TagLib::ID3v2::Frame *> FramesOf(const TagLib::ID3v2::FrameList &list) {
  return std::vector<TagLib::ID3v2::Frame *>(list.begin(), list.end());
}

TagLib::ID3v2::Tag *Id3Of(TagFormat format, TagLib::File *f, bool create) {
  switch (format) {
    case TagFormat::kMp3:
      return static_cast<TagLib::MPEG::File *>(f)->ID3v2Tag(create);
    case TagFormat::kWav: {
      auto *wav = static_cast<TagLib::RIFF::WAV::File *>(f);
      return create || wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    }
    case TagFormat::kAiff: {
      auto *aiff = static_cast<TagLib::RIFF::AIFF::File *>(f);
      return create || aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
    }
    default:
      return nullptr;
  }
}

void ShiftXiph(XiphComment *c, double factor) {
  for (auto &[key, value] : c->fields)
    if (auto shifted = ShiftedReplayGain(key, value, factor)) value = *shifted;
}

void ShiftProperties(TagLib::PropertyMap *map, double factor) {
  for (auto &[key, values] : *map) {
    for (TagLib::String &v : values)
      if (auto shifted = ShiftedReplayGain(Utf8(key), Utf8(v), factor))
        v = TagLib::String(*shifted, TagLib::String::UTF8);
  }
}

void ShiftId3(TagLib::ID3v2::Tag *tag, double factor) {
  for (TagLib::ID3v2::Frame *frame : tag->frameList("TXXX")) {
    auto *txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
    if (txxx == nullptr) continue;
    const TagLib::StringList fields = txxx->fieldList();
    if (fields.size() != 2) continue;  // the description, then one value
    if (auto shifted = ShiftedReplayGain(Utf8(fields[0]), Utf8(fields[1]), factor))
      txxx->setText(TagLib::String(*shifted, TagLib::String::UTF8));
  }
}

// Reads IN; false when TagLib cannot (then there is nothing to carry but
// what libsndfile already did).
bool ReadSource(const char *path, TagFormat format, bool lossy, double factor, Source *s) {
  s->format = format;
  s->stream = std::make_unique<TagLib::FileStream>(path, true);
  if (!s->stream->isOpen()) return false;
  if (format == TagFormat::kFlac) {
    if (std::optional<FlacMetadata> m = ReadFlacMetadata(s->stream.get())) {
      if (m->start > 0) {
        s->stream->seek(0);
        s->flac_head = Bytes(s->stream->readBlock(static_cast<unsigned long>(m->start)));
      }
      for (FlacBlock &b : m->blocks) {
        if (b.type == kFlacSeekTable) s->flac_seektable = true;
        if (b.type == kFlacVorbisComment && !s->xiph) {
          s->xiph = XiphComment::Parse(b.data);
        } else if (b.type == kFlacPicture) {
          s->pictures.push_back(std::move(b.data));
        } else if (b.type == kFlacApplication || b.type == kFlacCueSheet) {
          s->flac_extra.push_back(std::move(b));
        }
      }
    }
  }
  s->file = OpenTagFile(format, s->stream.get());
  if (!s->file) return false;
  s->properties = s->file->properties();
  if (format == TagFormat::kMp3) {
    // TagLib's map is the first tag's; the others' fields go along too.
    auto *mp3 = static_cast<TagLib::MPEG::File *>(s->file.get());
    if (mp3->hasAPETag()) s->ape = mp3->APETag();
    if (mp3->hasID3v1Tag()) s->id3v1 = mp3->ID3v1Tag();
    if (s->ape) MergeMissing(&s->properties, s->ape->properties());
    if (s->id3v1) MergeMissing(&s->properties, s->id3v1->properties());
  }
  if (format == TagFormat::kWav) {
    auto *wav = static_cast<TagLib::RIFF::WAV::File *>(s->file.get());
    if (wav->hasInfoTag()) {
      const TagLib::PropertyMap info = InfoProperties(wav->InfoTag(), &s->info_only);
      if (wav->hasID3v2Tag()) {
        MergeMissing(&s->properties, info);
      } else {
        // TagLib's own reading of INFO keeps only the year of a date.
        for (const auto &[key, values] : info) s->properties.replace(key, values);
      }
    }
  }
  if (format == TagFormat::kWav || format == TagFormat::kAiff) {
    // RIFF INFO and AIFF's text chunks, as libsndfile reads them.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      s->chunks = ReadChunks(fd);
      MergeMissing(&s->properties, SndfileStrings(dup(fd), &s->not_utf8));
      close(fd);
    }
    // libsndfile keeps one text per kind; a second NAME, ANNO or COMT
    // becomes another value of its property.
    for (const Chunk &c : s->chunks) {
      const char *key = TextChunkProperty(c.id);
      const std::string text = ChunkText(c);
      if (key == nullptr || text.empty() || !IsValidUtf8(text)) continue;
      const TagLib::String value(text, TagLib::String::UTF8);
      TagLib::StringList &values = s->properties[key];
      if (!values.contains(value)) values.append(value);
    }
  }
  if (format == TagFormat::kWav) {
    // INFO text in another encoding (Latin-1, most often) is read as such
    // by TagLib: the field is carried, not lost.
    std::erase_if(s->not_utf8, [&](const std::string &key) { return s->properties.contains(key); });
  }
  if (lossy) {
    std::vector<std::string> keys;
    for (const auto &[key, values] : s->properties)
      if (EncoderSettingsKey(Utf8(key))) keys.push_back(Utf8(key));
    for (const std::string &key : keys) {
      s->properties.erase(key);
      AddKey(&s->dropped, key);
    }
  }
  ShiftProperties(&s->properties, factor);
  if (IsOgg(format)) {
    s->xiph = ReadOggComment(static_cast<TagLib::Ogg::File *>(s->file.get()), format);
    if (s->xiph) {
      for (const auto &[key, value] : s->xiph->fields)
        if (SameKey(key, kPictureKey))
          if (std::optional<std::string> body = Base64Decode(value)) s->pictures.push_back(*body);
      s->xiph->Remove(kPictureKey);
    }
  }
  if (s->xiph) {
    ShiftXiph(&*s->xiph, factor);
    if (lossy) {
      std::vector<std::string> keys;
      for (const auto &[key, value] : s->xiph->fields)
        if (EncoderSettingsKey(key)) keys.push_back(key);
      for (const std::string &key : keys) {
        s->xiph->Remove(key);
        AddKey(&s->dropped, key);
      }
    }
    for (const auto &[key, value] : s->xiph->fields)
      if (!IsValidUtf8(value)) AddLost(&s->not_utf8, key);
  }
  if (IsId3(format)) {
    s->id3 = Id3Of(format, s->file.get(), false);
    if (s->id3) {
      ShiftId3(s->id3, factor);
      if (lossy) {
        for (TagLib::ID3v2::Frame *f : FramesOf(s->id3->frameList("TSSE"))) s->id3->removeFrame(f);
      }
      for (TagLib::ID3v2::Frame *f : s->id3->frameList("APIC"))
        if (auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(f))
          s->pictures.push_back(PictureFromApic(*apic));
    }
  }
  if (format == TagFormat::kWav) {
    auto *wav = static_cast<TagLib::RIFF::WAV::File *>(s->file.get());
    if (wav->hasInfoTag()) s->info = wav->InfoTag();
  }
  return true;
}

// The comment OUT gets: IN's own when IN is of the Vorbis family, else one
// made from IN's properties (keys upper case, as the convention is).
XiphComment CommentFor(const Source &s, const std::string &vendor) {
  XiphComment c;
  if (s.xiph) {
    c = *s.xiph;
  } else {
    TagLib::Ogg::XiphComment made;
    made.setProperties(s.properties);
    for (const auto &[key, values] : made.fieldListMap())
      for (const TagLib::String &v : values) c.Add(Utf8(key), Utf8(v));
  }
  c.vendor = vendor;
  return c;
}

std::string WriteFlac(const Source &s, TagLib::IOStream *out, std::vector<std::string> *lost) {
  std::optional<FlacMetadata> m = ReadFlacMetadata(out);
  if (!m) return "cannot read back the FLAC it wrote";
  const bool flac_in = s.format == TagFormat::kFlac;
  std::vector<FlacBlock> blocks;
  if (flac_in && s.flac_seektable) {
    // Offsets count from the first frame, so the table holds whatever the
    // metadata before the frames comes to.
    if (std::optional<std::string> table = BuildSeekTable(out, m->blocks[0].data, m->end)) {
      blocks.push_back({kFlacSeekTable, *table});
    } else {
      lost->push_back("SEEKTABLE (its frames could not be indexed)");
    }
  }
  std::string vendor;
  for (const FlacBlock &b : m->blocks)
    if (b.type == kFlacVorbisComment)
      if (auto c = XiphComment::Parse(b.data)) vendor = c->vendor;
  blocks.push_back({kFlacVorbisComment, CommentFor(s, vendor).Render()});
  for (const std::string &p : s.pictures) blocks.push_back({kFlacPicture, p});
  if (flac_in)
    for (const FlacBlock &b : s.flac_extra) blocks.push_back(b);
  std::vector<size_t> too_big;
  if (!WriteFlacMetadata(out, *m, blocks, &too_big, flac_in ? s.flac_head : std::string()))
    return "cannot write its tags";
  for (size_t i : too_big) {
    const int type = blocks[i].type;
    lost->push_back(std::string(type == kFlacPicture ? "a picture" : type == kFlacVorbisComment ? "the Vorbis comment" : "a block") +
                    " over FLAC's 16 MiB block size");
  }
  return "";
}

std::string WriteOgg(const Source &s, TagFormat format, TagLib::File *out) {
  auto *ogg = static_cast<TagLib::Ogg::File *>(out);
  std::optional<XiphComment> old = ReadOggComment(ogg, format);
  XiphComment c = CommentFor(s, old ? old->vendor : std::string());
  for (const std::string &p : s.pictures) c.Add(kPictureKey, Base64Encode(p));
  return WriteOggComment(ogg, format, c) ? "" : "cannot write its tags";
}

std::string WriteId3(Source &s, TagFormat format, TagLib::File *out, double factor,
                     std::vector<std::string> *lost) {
  TagLib::ID3v2::Tag *tag = Id3Of(format, out, true);
  for (TagLib::ID3v2::Frame *f : FramesOf(tag->frameList())) tag->removeFrame(f);
  TagLib::ID3v2::Version version = TagLib::ID3v2::v4;
  if (s.id3) {
    // The frames themselves move across, so each keeps its exact content.
    if (s.id3->header()->majorVersion() == 3) version = TagLib::ID3v2::v3;
    for (TagLib::ID3v2::Frame *f : FramesOf(s.id3->frameList())) {
      s.id3->removeFrame(f, false);
      tag->addFrame(f);
    }
    // Fields of IN's other tags (APEv2, RIFF INFO) that no frame holds, when
    // OUT has no such tag to keep them in: frames of their own.
    if (s.format != format) {
      const TagLib::PropertyMap have = tag->properties();
      TagLib::PropertyMap extra;
      for (const auto &[key, values] : s.properties)
        if (!have.contains(key)) extra.insert(key, values);
      if (!extra.isEmpty()) {
        TagLib::ID3v2::Tag made;
        const TagLib::PropertyMap unsupported = made.setProperties(extra);
        for (const auto &[key, values] : unsupported) AddLost(lost, Utf8(key));
        for (TagLib::ID3v2::Frame *f : FramesOf(made.frameList())) {
          made.removeFrame(f, false);
          tag->addFrame(f);
        }
      }
    }
  } else {
    const TagLib::PropertyMap unsupported = tag->setProperties(s.properties);
    for (const auto &[key, values] : unsupported) lost->push_back(Utf8(key));
    for (const std::string &p : s.pictures) tag->addFrame(ApicFromPicture(p, TagLib::String::UTF8));
  }
  bool saved;
  if (format == TagFormat::kMp3) {
    auto *mp3 = static_cast<TagLib::MPEG::File *>(out);
    int tags = TagLib::MPEG::File::ID3v2;
    if (s.format == TagFormat::kMp3 && s.ape) {
      TagLib::APE::Tag *ape = mp3->APETag(true);
      for (const auto &[key, item] : s.ape->itemListMap()) {
        TagLib::APE::Item copy = item;
        if (item.type() == TagLib::APE::Item::Text && item.values().size() == 1)
          if (auto shifted = ShiftedReplayGain(Utf8(key), Utf8(item.values()[0]), factor))
            copy.setValue(TagLib::String(*shifted, TagLib::String::UTF8));
        ape->setItem(key, copy);
      }
      tags |= TagLib::MPEG::File::APE;
    }
    if (s.format == TagFormat::kMp3 && s.id3v1) {
      TagLib::ID3v1::Tag *v1 = mp3->ID3v1Tag(true);
      v1->setTitle(s.id3v1->title());
      v1->setArtist(s.id3v1->artist());
      v1->setAlbum(s.id3v1->album());
      v1->setComment(s.id3v1->comment());
      v1->setYear(s.id3v1->year());
      v1->setTrack(s.id3v1->track());
      v1->setGenreNumber(s.id3v1->genreNumber());
      tags |= TagLib::MPEG::File::ID3v1;
    }
    saved = mp3->save(tags, TagLib::File::StripOthers, version, TagLib::File::DoNotDuplicate);
  } else if (format == TagFormat::kWav) {
    auto *wav = static_cast<TagLib::RIFF::WAV::File *>(out);
    // IN's INFO goes across as stored, after the tags: TagLib reads its text
    // as UTF-8 and would drop a field in another encoding.
    const Chunk *raw_info = nullptr;
    for (const Chunk &c : s.chunks)
      if (c.id == "LIST/INFO" && c.read) raw_info = &c;
    if (raw_info) {
      s.info_to_append = raw_info;
      saved = wav->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, version);
      return saved ? "" : "cannot write its tags";
    }
    if (s.info) {
      TagLib::RIFF::Info::Tag *info = wav->InfoTag();
      for (const auto &[id, text] : info->fieldListMap()) info->removeField(id);
      for (const auto &[id, text] : s.info->fieldListMap()) info->setFieldText(id, text);
    }
    saved = wav->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, version);
  } else {
    saved = static_cast<TagLib::RIFF::AIFF::File *>(out)->save(version);
  }
  return saved ? "" : "cannot write its tags";
}

size_t PictureCount(TagFormat format, TagLib::File *f) {
  switch (format) {
    case TagFormat::kFlac:
      return static_cast<TagLib::FLAC::File *>(f)->pictureList().size();
    case TagFormat::kOggVorbis:
    case TagFormat::kOpus:
    case TagFormat::kOggFlac:
    case TagFormat::kSpeex:
      if (auto *c = dynamic_cast<TagLib::Ogg::XiphComment *>(f->tag())) return c->pictureList().size();
      return 0;
    default:
      if (TagLib::ID3v2::Tag *t = Id3Of(format, f, false)) return t->frameList("APIC").size();
      return 0;
  }
}


// What reached an OUT that TagLib cannot read: the single-valued fields
// libsndfile copied as strings.
TagLib::PropertyMap SndfileProperties(int out_fd) { return SndfileStrings(Rewound(out_fd), nullptr); }

std::string ApplicationId(const FlacBlock &b) {
  std::string id = b.data.substr(0, 4);
  for (char &c : id)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return "'" + id + "'";
}

// FLAC to FLAC: the blocks that should have arrived and did not.
void NameFlacBlocksNotKept(const Source &s, TagLib::IOStream *out, std::vector<std::string> *lost) {
  if (s.format != TagFormat::kFlac) return;
  const std::optional<FlacMetadata> m = ReadFlacMetadata(out);
  std::multiset<std::string> have;
  if (m)
    for (const FlacBlock &b : m->blocks) have.insert(std::to_string(b.type) + b.data);
  for (const FlacBlock &b : s.flac_extra) {
    auto it = have.find(std::to_string(b.type) + b.data);
    if (it != have.end()) {
      have.erase(it);
    } else {
      AddLost(lost, b.type == kFlacCueSheet ? "CUESHEET" : "APPLICATION " + ApplicationId(b));
    }
  }
}

// A WAV's or AIFF's chunks that are neither the audio nor a tag compared
// field by field. Kept: a chunk libsndfile writes anew that OUT has (or its
// equivalent in OUT's family), a text chunk whose text OUT's tags or chunks
// hold, any other chunk OUT has byte for byte. The rest is appended when
// OUT is of IN's family (and the chunk was read whole), else named.
std::string CarryChunks(const Source &s, int out_fd, TagFormat out_tf,
                        const TagLib::PropertyMap &arrived, std::vector<std::string> *lost) {
  if (s.chunks.empty()) return "";
  const std::vector<Chunk> out_chunks = ReadChunks(out_fd);
  std::set<std::string> out_ids, out_whole;
  for (const Chunk &c : out_chunks) {
    out_ids.insert(c.id);
    out_whole.insert(c.id + c.body);
  }
  std::set<std::string> values;
  for (const auto &[key, list] : arrived)
    for (const TagLib::String &v : list) values.insert(Utf8(v));
  for (const Chunk &c : out_chunks)
    if (!ChunkText(c).empty()) values.insert(ChunkText(c));
  std::vector<const Chunk *> append;
  for (const Chunk &c : s.chunks) {
    if (StructuralChunk(c.id)) continue;
    if (RegeneratedChunk(c.id) && (out_ids.count(c.id) || out_ids.count(EquivalentChunk(c.id)))) continue;
    const std::string text = ChunkText(c);
    if (!text.empty() && values.count(text)) continue;
    if (out_whole.count(c.id + c.body)) continue;
    const bool single = c.id == "NAME" || c.id == "AUTH" || c.id == "(c) ";
    if (out_tf == s.format && c.read && c.id.size() == 4 && !RegeneratedChunk(c.id) &&
        !(single && out_ids.count(c.id))) {
      append.push_back(&c);
    } else {
      AddLost(lost, c.id.substr(0, c.id.find_last_not_of(' ') + 1) + " chunk");
    }
  }
  std::string error;
  if (!append.empty() && !AppendChunks(out_fd, append, &error) && error.empty())
    for (const Chunk *c : append) AddLost(lost, c->id.substr(0, c->id.find_last_not_of(' ') + 1) + " chunk");
  return error;
}

std::string Pictures(size_t n) { return std::to_string(n) + (n == 1 ? " picture" : " pictures"); }

}  // namespace

// A WAV chunk a WAV stream carries over: all but the audio, its format
// and filler, which the stream's own header states.
bool StreamCarries(const std::string &id) {
  for (const char *k : {"fmt ", "data", "fact", "ds64", "JUNK", "junk", "PAD ", "FLLR", "PEAK"})
    if (id == k) return false;
  return true;
}

std::string WavStreamChunks(const char *in_path, int in_format) {
  if (TagFormatOf(in_format) != TagFormat::kWav) return std::string();
  const int fd = open(in_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  const std::vector<Chunk> chunks = ReadChunks(fd);
  close(fd);
  std::vector<const Chunk *> carried;
  for (const Chunk &c : chunks)
    if (StreamCarries(c.id) && c.read) carried.push_back(&c);
  return RenderChunks(carried, false);
}

std::vector<std::string> TagNames(const char *in_path, int in_format, int out_format) {
  std::vector<std::string> names;
  Source s;
  if (!ReadSource(in_path, TagFormatOf(in_format), false, 1.0, &s)) {
    for (const std::string &x : UserXattrNames(in_path)) names.push_back("extended attribute " + x);
    return names;
  }
  if (s.format == TagFormat::kWav && TagFormatOf(out_format) == TagFormat::kWav) {
    // The stream carries IN's chunks as stored (WavStreamChunks): only
    // those too big to be read stay behind.
    bool tags_carried = true;
    for (const Chunk &c : s.chunks) {
      if (!StreamCarries(c.id) || c.read) continue;
      if (c.id == "id3 " || c.id == "ID3 " || c.id == "LIST/INFO") tags_carried = false;
      AddLost(&names, c.id.substr(0, c.id.find_last_not_of(' ') + 1) + " chunk");
    }
    if (tags_carried) {
      for (const std::string &x : UserXattrNames(in_path)) AddLost(&names, "extended attribute " + x);
      return names;
    }
  }
  TagLib::PropertyMap carried;
  if (TagFormatOf(out_format) == TagFormat::kFlac)
    carried = SndfileStrings(open(in_path, O_RDONLY | O_CLOEXEC), nullptr);
  for (const auto &[key, values] : s.properties)
    if (!carried.contains(key) || carried[key] != values) names.push_back(Utf8(key));
  if (!s.pictures.empty()) names.push_back(Pictures(s.pictures.size()));
  for (const std::string &key : s.not_utf8) AddLost(&names, key + " (not UTF-8)");
  if (s.xiph)
    for (const auto &[key, value] : s.xiph->fields)
      if (value.empty()) AddLost(&names, key + " (empty)");
  for (const FlacBlock &b : s.flac_extra)
    AddLost(&names, b.type == kFlacCueSheet ? "CUESHEET" : "APPLICATION " + ApplicationId(b));
  if (!s.flac_head.empty()) AddLost(&names, "the ID3v2 tag before the FLAC stream");
  for (const Chunk &c : s.chunks)
    if (!StructuralChunk(c.id) && ChunkText(c).empty())
      AddLost(&names, c.id.substr(0, c.id.find_last_not_of(' ') + 1) + " chunk");
  for (const std::string &id : s.info_only) AddLost(&names, id);
  for (const std::string &x : UserXattrNames(in_path)) AddLost(&names, "extended attribute " + x);
  return names;
}

TagCopy CopyTags(const char *in_path, int in_format, int out_fd, int out_format, double factor) {
  TagCopy result;
  Source s;
  if (!ReadSource(in_path, TagFormatOf(in_format), IsLossy(in_format), factor, &s)) {
    result.lost = CopyUserXattrs(in_path, out_fd, &result.error);
    return result;
  }
  result.dropped = s.dropped;
  const TagFormat out_tf = TagFormatOf(out_format);

  TagLib::PropertyMap arrived;
  size_t pictures_arrived = 0;
  if (out_tf == TagFormat::kNone) {
    arrived = SndfileProperties(out_fd);
  } else {
    {
      FdStream stream(out_fd, "");
      std::unique_ptr<TagLib::File> out = OpenTagFile(out_tf, &stream);
      if (stream.failed()) return {"cannot read it back: " + stream.error(), {}, {}};
      if (!out) return {"TagLib cannot read the file it wrote", {}, {}};
      if (out_tf == TagFormat::kFlac) {
        out.reset();  // the blocks are rewritten on the stream itself
        result.error = WriteFlac(s, &stream, &result.lost);
      } else if (IsXiph(out_tf)) {
        result.error = WriteOgg(s, out_tf, out.get());
      } else {
        result.error = WriteId3(s, out_tf, out.get(), factor, &result.lost);
      }
      // TagLib's own verdict counts only when every byte went in.
      if (stream.failed()) return {stream.error(), {}, {}};
      if (!result.error.empty()) return result;
    }
    std::string error;
    if (s.info_to_append && !AppendChunks(out_fd, {s.info_to_append}, &error))
      return {"cannot write its RIFF INFO" + (error.empty() ? "" : ": " + error), {}, {}};
    const int fd = Rewound(out_fd);
    if (fd < 0) return {"cannot reopen the written file", {}, {}};
    TagLib::FileStream stream(fd, true);
    std::unique_ptr<TagLib::File> back = OpenTagFile(out_tf, &stream);
    if (!back) return {"TagLib cannot read back the file it tagged", {}, {}};
    arrived = back->properties();
    if (out_tf == TagFormat::kMp3) {
      auto *mp3 = static_cast<TagLib::MPEG::File *>(back.get());
      if (mp3->hasAPETag()) MergeMissing(&arrived, mp3->APETag()->properties());
      if (mp3->hasID3v1Tag()) MergeMissing(&arrived, mp3->ID3v1Tag()->properties());
    }
    MergeMissing(&arrived, SndfileProperties(out_fd));
    pictures_arrived = PictureCount(out_tf, back.get());
    if (out_tf == TagFormat::kFlac) NameFlacBlocksNotKept(s, &stream, &result.lost);
  }
  if (std::string e = CarryChunks(s, out_fd, out_tf, arrived, &result.lost); !e.empty())
    return {"cannot write its chunks: " + e, {}, {}};
  if (s.format == TagFormat::kFlac && out_tf != TagFormat::kFlac) {
    for (const FlacBlock &b : s.flac_extra)
      AddLost(&result.lost, b.type == kFlacCueSheet ? "CUESHEET" : "APPLICATION " + ApplicationId(b));
    if (!s.flac_head.empty()) AddLost(&result.lost, "the ID3v2 tag before the FLAC stream");
  }
  // Bytes that are not UTF-8 go across only from Vorbis comment to Vorbis
  // comment, and from RIFF INFO to RIFF INFO, as stored.
  const bool bytes_carried = (IsXiph(s.format) && IsXiph(out_tf)) ||
                             (s.format == TagFormat::kWav && out_tf == TagFormat::kWav);
  if (!bytes_carried)
    for (const std::string &key : s.not_utf8) AddLost(&result.lost, key + " (not UTF-8)");
  // An empty value is a field all the same, which TagLib's map leaves out.
  if (s.xiph && !IsXiph(out_tf))
    for (const auto &[key, value] : s.xiph->fields)
      if (value.empty() && !arrived.contains(TagLib::String(key, TagLib::String::UTF8)))
        AddLost(&result.lost, key + " (empty)");
  if (out_tf != TagFormat::kWav)
    for (const std::string &id : s.info_only) AddLost(&result.lost, id);
  std::string xattr_error;
  for (const std::string &x : CopyUserXattrs(in_path, out_fd, &xattr_error)) AddLost(&result.lost, x);
  if (!xattr_error.empty()) return {xattr_error, {}, {}};
  for (const auto &[key, values] : s.properties) {
    if (!arrived.contains(key) || arrived[key] != values) AddLost(&result.lost, Utf8(key));
  }
  // Frames the property map has no name for (PRIV, GEOB, a COMM with a
  // description, ...) only travel with the frames themselves, between ID3v2
  // files; pictures go their own way.
  const bool frames_moved = s.id3 != nullptr && IsId3(out_tf);
  if (!frames_moved) {
    for (const TagLib::String &u : s.properties.unsupportedData())
      if (!u.startsWith("APIC")) AddLost(&result.lost, Utf8(u));
  }
  if (pictures_arrived < s.pictures.size()) {
    result.lost.push_back(Pictures(s.pictures.size() - pictures_arrived));
  }
  return result;
}

}  // namespace Tormel::Vorna::Core::Media
