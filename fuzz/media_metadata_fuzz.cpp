// The tag parsers `vorna gain` and `vorna loudness --tag` run on files they
// are given: FLAC metadata blocks, Vorbis comments, base64 pictures. On any
// bytes they must not crash, and what they accept must come back whole:
//
//   - a FLAC stream whose blocks were read is rewritten with the same
//     blocks (padding aside) and the same frames after them, and reads back;
//   - a Vorbis comment that parsed renders to bytes that parse again to
//     the same vendor and the same number of fields;
//   - base64 gives back what it encoded.
#include <taglib/tbytevectorstream.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/base64.h"
#include "media/flac_metadata.h"
#include "media/xiph_comment.h"

namespace Media = Tormel::Vorna::Core::Media;

namespace {

[[noreturn]] void Fail(const char *what) {
  std::printf("MISMATCH: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

std::vector<Media::FlacBlock> Tags(const Media::FlacMetadata &m) {
  std::vector<Media::FlacBlock> out;
  for (const Media::FlacBlock &b : m.blocks)
    if (b.type != Media::kFlacStreamInfo && b.type != Media::kFlacSeekTable &&
        b.type != Media::kFlacPadding)
      out.push_back(b);
  return out;
}

void Flac(const std::string &bytes) {
  TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
  const auto m = Media::ReadFlacMetadata(&stream);
  if (!m) return;
  if (m->end > static_cast<long>(bytes.size()) || m->blocks.empty()) Fail("blocks past the end");
  const std::vector<Media::FlacBlock> tags = Tags(*m);
  std::vector<size_t> too_big;
  Media::WriteFlacMetadata(&stream, *m, tags, &too_big);
  const auto again = Media::ReadFlacMetadata(&stream);
  if (!again) Fail("a rewritten stream does not read back");
  const std::vector<Media::FlacBlock> tags_again = Tags(*again);
  if (tags_again.size() != tags.size()) Fail("blocks lost in a rewrite");
  for (size_t i = 0; i < tags.size(); ++i)
    if (tags[i].type != tags_again[i].type || tags[i].data != tags_again[i].data)
      Fail("a block changed in a rewrite");
  const TagLib::ByteVector &data = *stream.data();
  const std::string frames(data.data() + again->end, data.size() - static_cast<size_t>(again->end));
  if (frames != bytes.substr(static_cast<size_t>(m->end))) Fail("the frames changed in a rewrite");
}

void Comment(const std::string &bytes) {
  const auto c = Media::XiphComment::Parse(bytes);
  if (!c) return;
  const auto again = Media::XiphComment::Parse(c->Render());
  if (!again || again->vendor != c->vendor || again->fields.size() != c->fields.size())
    Fail("a comment does not render back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  Flac(bytes);
  Comment(bytes);
  const auto decoded = Media::Base64Decode(Media::Base64Encode(bytes));
  if (!decoded || *decoded != bytes) Fail("base64 does not round-trip");
  return 0;
}
