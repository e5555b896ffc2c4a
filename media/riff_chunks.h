// The top-level chunks of a WAV (RIFF, little-endian) or AIFF (FORM,
// big-endian) file, for telling which of IN's chunks reached OUT.
//
//   RIFF WAVE | fmt  | bext | LIST INFO | data | id3  ...
//   FORM AIFF | COMM | NAME | COMT | SSND | ID3  ...
//
// A LIST is named by its type too ("LIST/INFO", "LIST/adtl"). Bodies are
// kept up to 64 KiB (text chunks are small); a file of more than 4,096
// chunks, or a chunk running past the end, ends the list there.
#ifndef VORNA_MEDIA_RIFF_CHUNKS_H_
#define VORNA_MEDIA_RIFF_CHUNKS_H_

#include <string>
#include <vector>

namespace vorna_media {

struct Chunk {
  std::string id;    // "bext", "LIST/INFO", "(c) "
  std::string body;  // empty when over 64 KiB
};

// The chunks of the file open on `fd` (read with pread: its offset stays);
// empty when it is neither RIFF WAVE nor FORM AIFF/AIFC.
std::vector<Chunk> ReadChunks(int fd);

// The text an AIFF text chunk (NAME, AUTH, (c) , ANNO, COMT) holds, its
// padding taken off; nullopt-like empty string for other chunks.
std::string ChunkText(const Chunk &c);

// True for chunks that hold the audio or its format, or only space, which
// OUT makes anew: nothing of IN's that a person put there.
bool StructuralChunk(const std::string &id);

// The chunk of the other family that carries the same thing ("cue " and
// AIFF's "MARK", "smpl" and "INST"), or `id` itself.
std::string EquivalentChunk(const std::string &id);

}  // namespace vorna_media

#endif  // VORNA_MEDIA_RIFF_CHUNKS_H_
