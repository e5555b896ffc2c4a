#include "media/replaygain_tags.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/library_messages.h"
#include "media/flac_metadata.h"
#include "media/ogg_comment.h"
#include "media/replace_file.h"
#include "media/sndfile_stdout.h"
#include "media/staged_commit.h"
#include "media/staged_stream.h"
#include "media/tag_format.h"
#include "media/xiph_comment.h"

namespace Tormel::Vorna::Core::Media {
namespace {

constexpr char kTrackGain[] = "REPLAYGAIN_TRACK_GAIN";
constexpr char kTrackPeak[] = "REPLAYGAIN_TRACK_PEAK";
constexpr char kAlbumGain[] = "REPLAYGAIN_ALBUM_GAIN";
constexpr char kAlbumPeak[] = "REPLAYGAIN_ALBUM_PEAK";
constexpr char kReference[] = "REPLAYGAIN_REFERENCE_LOUDNESS";
constexpr char kR128Track[] = "R128_TRACK_GAIN";
constexpr char kR128Album[] = "R128_ALBUM_GAIN";

constexpr char kWritable[] =
    "FLAC, Ogg Vorbis, Opus, Ogg FLAC, Speex, MP3, WAV, AIFF, MP4/M4A, WMA, WavPack, Monkey's Audio and Musepack files";

// Opus's gains are relative to EBU R128's -23 LUFS.
constexpr double kR128Reference = -23.0;

// A value rounded to `decimals` first, so a gain just below zero never
// shows as "-0.00".
std::string Format(const char *fmt, double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  double r = std::round(v * scale) / scale;
  if (r == 0) r = 0;
  char text[64];
  std::snprintf(text, sizeof text, fmt, r);
  return text;
}

std::string GainText(double db) { return Format("%.2f dB", db, 2); }
std::string PeakText(double linear) { return Format("%.6f", linear, 6); }

using Tags = std::vector<std::pair<std::string, std::string>>;

// The tags to set, and those to take away first, for a tag format.
void TagsFor(TagFormat format, const ReplayGainValues &v, Tags *set,
             std::vector<std::string> *remove) {
  if (format == TagFormat::kOpus) {
    *remove = {kR128Track, kTrackGain, kTrackPeak, kAlbumGain, kAlbumPeak, kReference};
    if (v.album) remove->push_back(kR128Album);
    set->emplace_back(kR128Track, std::to_string(R128Gain(v.track_gain_db, v.reference_lufs)));
    if (v.album)
      set->emplace_back(kR128Album, std::to_string(R128Gain(v.album_gain_db, v.reference_lufs)));
    return;
  }
  *remove = {kTrackGain, kTrackPeak, kReference};
  set->emplace_back(kTrackGain, GainText(v.track_gain_db));
  set->emplace_back(kTrackPeak, PeakText(v.track_peak));
  if (v.album) {
    remove->push_back(kAlbumGain);
    remove->push_back(kAlbumPeak);
    set->emplace_back(kAlbumGain, GainText(v.album_gain_db));
    set->emplace_back(kAlbumPeak, PeakText(v.album_peak));
  }
  set->emplace_back(kReference, Format("%.2f LUFS", v.reference_lufs, 2));
}

void Apply(XiphComment *c, const Tags &set, const std::vector<std::string> &remove) {
  for (const std::string &key : remove) c->Remove(key);
  for (const auto &[key, value] : set) c->Add(key, value);
}

std::string WriteFlac(TagLib::IOStream *s, const Tags &set, const std::vector<std::string> &remove) {
  std::optional<FlacMetadata> m = ReadFlacMetadata(s);
  if (!m) return "its FLAC metadata is damaged";
  std::vector<FlacBlock> blocks;
  bool have_comment = false;
  for (const FlacBlock &b : m->blocks) {
    if (b.type == kFlacStreamInfo || b.type == kFlacSeekTable || b.type == kFlacPadding) continue;
    if (b.type == kFlacVorbisComment && !have_comment) {
      std::optional<XiphComment> c = XiphComment::Parse(b.data);
      if (!c) return "its Vorbis comment is damaged";
      Apply(&*c, set, remove);
      blocks.push_back({kFlacVorbisComment, c->Render()});
      have_comment = true;
      continue;
    }
    blocks.push_back(b);
  }
  if (!have_comment) {
    XiphComment c;
    Apply(&c, set, remove);
    blocks.insert(blocks.begin(), {kFlacVorbisComment, c.Render()});
  }
  std::vector<size_t> too_big;
  if (!WriteFlacMetadata(s, *m, blocks, &too_big)) return "it could not be written";
  return "";
}

std::string WriteOgg(TagLib::Ogg::File *f, TagFormat format, const Tags &set,
                     const std::vector<std::string> &remove) {
  std::optional<XiphComment> c = ReadOggComment(f, format);
  if (!c) return "its comment header is damaged";
  Apply(&*c, set, remove);
  return WriteOggComment(f, format, *c) ? "" : "it could not be written";
}

bool Listed(const std::vector<std::string> &keys, const std::string &name) {
  return std::any_of(keys.begin(), keys.end(), [&](const std::string &k) { return SameKey(k, name); });
}

// Sets the TXXX frames, each where a frame of its name already stood (any
// case, the first of several), so the tag keeps its layout and a new value
// of the old length changes only its own bytes; the frames of the other
// names to remove, and duplicates, go. RVA2 frames for the track or the
// album, a third way to hold the same gain, get the new gain too.
void ApplyId3(TagLib::ID3v2::Tag *tag, const Tags &set, const std::vector<std::string> &remove,
              const ReplayGainValues &v) {
  std::vector<bool> done(set.size(), false);
  // Plain pointers: a copy of TagLib's list could delete the frames it held.
  const TagLib::ID3v2::FrameList &list = tag->frameList("TXXX");
  const std::vector<TagLib::ID3v2::Frame *> frames(list.begin(), list.end());
  for (TagLib::ID3v2::Frame *frame : frames) {
    auto *txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
    if (txxx == nullptr) continue;
    const std::string name = txxx->description().to8Bit(true);
    if (!Listed(remove, name)) continue;
    size_t i = 0;
    while (i < set.size() && !SameKey(set[i].first, name)) ++i;
    if (i < set.size() && !done[i]) {
      done[i] = true;
      txxx->setDescription(TagLib::String(set[i].first, TagLib::String::UTF8));
      txxx->setText(TagLib::String(set[i].second, TagLib::String::UTF8));
    } else {
      tag->removeFrame(frame);
    }
  }
  for (size_t i = 0; i < set.size(); ++i) {
    if (done[i]) continue;
    auto *txxx = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::Latin1);
    txxx->setDescription(TagLib::String(set[i].first, TagLib::String::UTF8));
    txxx->setText(TagLib::String(set[i].second, TagLib::String::UTF8));
    tag->addFrame(txxx);
  }
  const TagLib::ID3v2::FrameList &rva2 = tag->frameList("RVA2");
  const std::vector<TagLib::ID3v2::Frame *> volumes(rva2.begin(), rva2.end());
  for (TagLib::ID3v2::Frame *frame : volumes) {
    auto *old = dynamic_cast<TagLib::ID3v2::RelativeVolumeFrame *>(frame);
    if (old == nullptr) continue;
    const TagLib::String id = old->identification().upper();
    const bool album = id == "ALBUM";
    if (id != "TRACK" && !(album && v.album)) continue;
    // A fresh frame: the old one's other channels and peak would be stale.
    auto *now = new TagLib::ID3v2::RelativeVolumeFrame();
    now->setIdentification(old->identification());
    now->setVolumeAdjustment(static_cast<float>(album ? v.album_gain_db : v.track_gain_db));
    tag->removeFrame(frame);
    tag->addFrame(now);
  }
}

// An APEv2 tag on an MP3 that holds ReplayGain items gets the new values
// (players that read APE first would apply the old ones); true when it was
// changed. One without them is left alone.
bool ApplyApe(TagLib::APE::Tag *tag, const Tags &set, const std::vector<std::string> &remove) {
  if (tag == nullptr) return false;
  bool holds = false;
  for (const auto &item : tag->itemListMap()) holds = holds || Listed(remove, item.first.to8Bit(true));
  if (!holds) return false;
  for (const std::string &key : remove) tag->removeItem(TagLib::String(key, TagLib::String::UTF8));
  for (const auto &[key, value] : set)
    tag->addValue(TagLib::String(key, TagLib::String::UTF8), TagLib::String(value, TagLib::String::UTF8));
  return true;
}

TagLib::String Utf8(const std::string &s) { return TagLib::String(s, TagLib::String::UTF8); }

// MP4 keeps ReplayGain in freeform atoms of iTunes' namespace. One of the
// same name in any namespace or case is the same tag to a player, and goes.
constexpr char kItunesFreeform[] = "----:com.apple.iTunes:";

// TagLib trusts the lengths and counts of the atoms it rebuilds:
//   - a free atom after ilst stating gigabytes is taken as room for the new
//     tag, and filled with that much padding;
//   - when the tag before the audio changes size, every chunk offset in the
//     stco and co64 tables is moved, as many as each table's count states,
//     up to four billion times past the atom and the file's end.
// So every atom under moov must lie within its parent, moov within the
// file, and each table hold what it counts; else the file is refused.
// TagLib 2 reads an atom's place through accessors, TagLib 1 as fields.
#if TAGLIB_MAJOR_VERSION >= 2
long long AtomOffset(const TagLib::MP4::Atom *a) { return a->offset(); }
long long AtomLength(const TagLib::MP4::Atom *a) { return a->length(); }
const TagLib::MP4::AtomList &AtomChildren(const TagLib::MP4::Atom *a) { return a->children(); }
#else
long long AtomOffset(const TagLib::MP4::Atom *a) { return a->offset; }
long long AtomLength(const TagLib::MP4::Atom *a) { return a->length; }
const TagLib::MP4::AtomList &AtomChildren(const TagLib::MP4::Atom *a) { return a->children; }
#endif

bool WithinParents(const TagLib::MP4::Atom *atom, long long from, long long to) {
  const long long offset = AtomOffset(atom), length = AtomLength(atom);
  if (length < 8 || offset < from || length > to - offset) return false;
  for (const TagLib::MP4::Atom *child : AtomChildren(atom))
    if (!WithinParents(child, offset, offset + length)) return false;
  return true;
}

std::string Mp4TreeDamage(TagLib::File *file) {
  TagLib::MP4::Atoms atoms(file);
  TagLib::MP4::Atom *moov = atoms.find("moov");
  if (moov == nullptr) return "";
  if (!WithinParents(moov, 0, file->length())) return "its MP4 atoms run past the atoms holding them";
  for (const auto &[name, entry] : {std::pair{"stco", 4L}, std::pair{"co64", 8L}}) {
    for (TagLib::MP4::Atom *table : moov->findall(name, true)) {
      if (AtomLength(table) < 16) return "its MP4 chunk offset tables are damaged";
      file->seek(AtomOffset(table) + 12);
      const TagLib::ByteVector count = file->readBlock(4);
      if (count.size() != 4 || count.toUInt() > (AtomLength(table) - 16) / entry)
        return "its MP4 chunk offset tables are damaged";
    }
  }
  return "";
}

void ApplyMp4(TagLib::MP4::Tag *tag, const Tags &set, const std::vector<std::string> &remove) {
  std::vector<TagLib::String> stale;
  for (const auto &[key, item] : tag->itemMap()) {
    const std::string k = key.to8Bit(true);
    if (k.rfind("----:", 0) != 0) continue;
    const size_t colon = k.find(':', 5);
    if (colon != std::string::npos && Listed(remove, k.substr(colon + 1))) stale.push_back(key);
  }
  for (const TagLib::String &key : stale) tag->removeItem(key);
  for (const auto &[key, value] : set)
    tag->setItem(Utf8(kItunesFreeform + key), TagLib::StringList(Utf8(value)));
}

// ASF attribute names are compared in any case, as Windows' own tagger
// does.
void ApplyAsf(TagLib::ASF::Tag *tag, const Tags &set, const std::vector<std::string> &remove) {
  std::vector<TagLib::String> stale;
  for (const auto &[name, attributes] : tag->attributeListMap())
    if (Listed(remove, name.to8Bit(true))) stale.push_back(name);
  for (const TagLib::String &name : stale) tag->removeItem(name);
  for (const auto &[key, value] : set)
    tag->setAttribute(Utf8(key), TagLib::ASF::Attribute(Utf8(value)));
}

// The APEv2 tag of WavPack, Monkey's Audio and Musepack; TagLib's item
// keys compare in any case already.
void ApplyApeTag(TagLib::APE::Tag *tag, const Tags &set, const std::vector<std::string> &remove) {
  for (const std::string &key : remove) tag->removeItem(Utf8(key));
  for (const auto &[key, value] : set) tag->addValue(Utf8(key), Utf8(value));
}

// Saves the APEv2 tag of a WavPack, Monkey's Audio or Musepack file, made
// when it has none.
bool SaveApe(TagFormat format, TagLib::File *file, const Tags &set,
             const std::vector<std::string> &remove) {
  if (format == TagFormat::kWavPack) {
    auto *f = static_cast<TagLib::WavPack::File *>(file);
    ApplyApeTag(f->APETag(true), set, remove);
    return f->save();
  }
  if (format == TagFormat::kApe) {
    auto *f = static_cast<TagLib::APE::File *>(file);
    ApplyApeTag(f->APETag(true), set, remove);
    return f->save();
  }
  auto *f = static_cast<TagLib::MPC::File *>(file);
  ApplyApeTag(f->APETag(true), set, remove);
  return f->save();
}

TagLib::ID3v2::Version VersionOf(TagLib::ID3v2::Tag *tag) {
  return tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

TagFormat TagFormatOfFile(int fd, const char *path) {
  TagFormat format = TagFormatOfContent(fd);
  if (format == TagFormat::kNone && WhySndfileWouldPrint(fd).empty()) {
    SF_INFO info{};
    const std::string named(path);
    Media::LibraryFileScope scope(named);
    SNDFILE *sf = sf_open(path, SFM_READ, &info);
    if (sf != nullptr) {
      sf_close(sf);
      format = TagFormatOf(info.format);
    }
  }
  return format;
}

}  // namespace

int R128Gain(double gain_db, double reference_lufs) {
  const double q = std::round(256.0 * (gain_db + (kR128Reference - reference_lufs)));
  return static_cast<int>(std::clamp(q, -32768.0, 32767.0));
}

std::optional<std::string> ShiftedReplayGain(std::string_view key, std::string_view value,
                                             double factor) {
  const bool gain = SameKey(key, kTrackGain) || SameKey(key, kAlbumGain);
  const bool peak = SameKey(key, kTrackPeak) || SameKey(key, kAlbumPeak);
  const bool r128 = SameKey(key, kR128Track) || SameKey(key, kR128Album);
  if (!gain && !peak && !r128) return std::nullopt;
  const std::string text(value);
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return std::nullopt;
  const double db = 20 * std::log10(std::fabs(factor));
  if (!std::isfinite(db)) return std::nullopt;
  if (peak) return PeakText(v * std::fabs(factor));
  if (gain) return GainText(v - db);
  return std::to_string(static_cast<int>(std::clamp(std::round(v - 256 * db), -32768.0, 32767.0)));
}

bool CanWriteReplayGain(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const TagFormat format = TagFormatOfFile(fd, path);
  close(fd);
  return format != TagFormat::kNone;
}

const char *ReplayGainFormats() { return kWritable; }

std::string WriteReplayGain(const char *path, const ReplayGainValues &values) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return std::string("cannot open it: ") + std::strerror(errno);
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  const TagFormat format = TagFormatOfFile(fd, path);
  if (format == TagFormat::kNone) return std::string("ReplayGain tags are written only in ") + kWritable;
  if (format == TagFormat::kAsf)
    if (std::string why = AsfOutOfBounds(fd); !why.empty()) return "it " + why;
  Tags set;
  std::vector<std::string> remove;
  TagsFor(format, values, &set, &remove);

  if (std::string why = WhyNotWritable(path, st); !why.empty()) return why;
  const std::string p(path);
  const size_t slash = p.rfind('/');
  RemoveLeftoverTemporaries(slash == std::string::npos ? "" : p.substr(0, slash + 1));

  // TagLib edits a staged copy; the file itself is written once, at the end,
  // in one piece or by a replace (media/staged_commit.h).
  StagedStream stream(fd, path);
  std::string why;
  if (format == TagFormat::kFlac) {
    why = WriteFlac(&stream, set, remove);
  } else if (std::unique_ptr<TagLib::File> file = OpenTagFile(format, &stream); !file) {
    why = "TagLib cannot read its tags";
  } else if (IsOgg(format)) {
    why = WriteOgg(static_cast<TagLib::Ogg::File *>(file.get()), format, set, remove);
  } else {
    bool saved = false;
    if (format == TagFormat::kMp3) {
      auto *mp3 = static_cast<TagLib::MPEG::File *>(file.get());
      TagLib::ID3v2::Tag *tag = mp3->ID3v2Tag(true);
      ApplyId3(tag, set, remove, values);
      const bool ape = ApplyApe(mp3->APETag(false), set, remove);
      saved = mp3->save(TagLib::MPEG::File::ID3v2 | (ape ? TagLib::MPEG::File::APE : 0),
                        TagLib::File::StripNone, VersionOf(tag), TagLib::File::DoNotDuplicate);
    } else if (format == TagFormat::kWav) {
      auto *wav = static_cast<TagLib::RIFF::WAV::File *>(file.get());
      ApplyId3(wav->ID3v2Tag(), set, remove, values);
      saved = wav->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone,
                        VersionOf(wav->ID3v2Tag()));
    } else if (format == TagFormat::kMp4) {
      auto *mp4 = static_cast<TagLib::MP4::File *>(file.get());
      if (std::string damage = Mp4TreeDamage(mp4); !damage.empty()) return damage;
      ApplyMp4(mp4->tag(), set, remove);
      saved = mp4->save();
    } else if (format == TagFormat::kAsf) {
      auto *asf = static_cast<TagLib::ASF::File *>(file.get());
      ApplyAsf(asf->tag(), set, remove);
      saved = asf->save();
    } else if (IsApe(format)) {
      saved = SaveApe(format, file.get(), set, remove);
    } else {
      auto *aiff = static_cast<TagLib::RIFF::AIFF::File *>(file.get());
      ApplyId3(aiff->tag(), set, remove, values);
      saved = aiff->save(VersionOf(aiff->tag()));
    }
    if (!saved) {
      why = "it could not be written";
    } else if (format == TagFormat::kMp4 || format == TagFormat::kAsf || IsApe(format)) {
      // TagLib rebuilds these containers' atom trees and headers from what
      // it parsed; a damaged one can come out as a file it no longer reads.
      // That is found here, before the file itself is touched.
      // A few ReplayGain items never need a mebibyte: more is TagLib taking
      // a damaged length at its word.
      file.reset();
      stream.seek(0);
      if (static_cast<uint64_t>(stream.length()) > stream.old_size() + (1 << 20))
        why = "rewriting its tags would grow it by over 1 MiB: its headers must be damaged";
      else if (!OpenTagFile(format, &stream))
        why = "its tags could not be rewritten so as to read back";
    }
  }
  if (why.empty() && stream.read_failed()) why = "it could not be read to the end";
  if (!why.empty()) return why;
  return CommitStaged(path, st, &stream);
}

}  // namespace Tormel::Vorna::Core::Media
