// The top-level chunks of a WAV (RIFF or RF64, little-endian) or AIFF
// (FORM, big-endian) file, for telling which of IN's chunks reached OUT.
//
//   RIFF WAVE | fmt  | bext | LIST INFO | data | id3  ...
//   FORM AIFF | COMM | NAME | COMT | SSND | ID3  ...
//
// A LIST is named by its type too ("LIST/INFO", "LIST/adtl"). Bodies are
// read up to 16 MiB each and 64 MiB in all, the audio's never; a file of
// more than 4,096 chunks, or a chunk running past the end, ends the list
// there.
#ifndef VORNA_MEDIA_RIFF_CHUNKS_H_
#define VORNA_MEDIA_RIFF_CHUNKS_H_

#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Media {

struct Chunk {
  std::string id;    // "bext", "LIST/INFO", "(c) "
  std::string body;
  bool read = false;  // whether `body` is the chunk's (see above)
};

// The chunks of the file open on `fd` (read with pread: its offset stays);
// empty when it is neither RIFF WAVE nor FORM AIFF/AIFC.
std::vector<Chunk> ReadChunks(int fd);

// The text an AIFF text chunk (NAME, AUTH, (c) , ANNO, COMT) holds, its
// padding taken off; empty for other chunks.
std::string ChunkText(const Chunk &c);

// The property a text chunk's text stands for (NAME is TITLE, AUTH ARTIST,
// (c) COPYRIGHT, ANNO and COMT COMMENT), or null.
const char *TextChunkProperty(const std::string &id);

// True for chunks libsndfile writes anew from what it read of IN's (bext,
// cart, cue points, sampler data): present in OUT is kept, though its
// bytes may differ.
bool RegeneratedChunk(const std::string &id);

// `chunks` as they are stored: id, size, body, a pad byte after an odd body.
std::string RenderChunks(const std::vector<const Chunk *> &chunks, bool big_endian);

// Appends `chunks` to the WAV or AIFF file open on `fd` and updates its
// container's size; false when they do not fit its 32-bit size, or when a
// read or a write fails, which *error then says (the file is then to be
// abandoned: it may hold part of them).
bool AppendChunks(int fd, const std::vector<const Chunk *> &chunks, std::string *error);

// True for chunks that hold the audio or its format, or only space, which
// OUT makes anew: nothing of IN's that a person put there.
bool StructuralChunk(const std::string &id);

// The chunk of the other family that carries the same thing ("cue " and
// AIFF's "MARK", "smpl" and "INST"), or `id` itself.
std::string EquivalentChunk(const std::string &id);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_RIFF_CHUNKS_H_
