/*
 * Walks the top-level chunks of a WAV or AIFF file, sorts them by id and appends chunks to such a
 * file. ReadChunks joins a LIST's type to its id; the id tests compare that whole name, and
 * RenderChunks cuts it back to four characters on the way out. Byte order follows the container's
 * magic, which ReadChunks and AppendChunks each look up for themselves. Nothing is kept between
 * calls.
 */
#include "media/riff_chunks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Tormel::Vorna::Core::Media {
namespace {

constexpr size_t kMaxChunks = 4096;
// Both limits are inclusive. A chunk over either one is still listed, with an empty body and
// `read` false.
constexpr uint64_t kMaxBody = 16 << 20;
constexpr uint64_t kMaxBodies = 64 << 20;

// Loops because pread may return fewer bytes than asked. End of file counts as failure too, so
// true means that all `n` bytes are there.
bool ReadAt(int fd, uint64_t at, void *to, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, static_cast<char *>(to) + done, n - done, static_cast<off_t>(at + done));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// A write that goes in short is a full disk or a size limit all the same.
bool WriteAt(int fd, uint64_t at, const void *from, size_t n, std::string *error) {
  const char *p = static_cast<const char *>(from);
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as a full disk; going round again could loop
    // forever.
    if (w <= 0) {
      *error = std::strerror(w < 0 ? errno : ENOSPC);
      return false;
    }
    p += w, at += static_cast<uint64_t>(w), n -= static_cast<size_t>(w);
  }
  return true;
}

// Each byte is widened to uint32_t before its shift: as a plain int, a top byte of 0x80 or more
// would run into the sign bit. Bytes 00 00 01 02 give 258 big-endian.
uint32_t Size(const unsigned char *b, bool big_endian) {
  return big_endian ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                    : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

}  // namespace

std::vector<Chunk> ReadChunks(int fd) {
  std::vector<Chunk> chunks;
  unsigned char head[12];
  if (!ReadAt(fd, 0, head, sizeof head)) return chunks;
  const std::string magic(reinterpret_cast<char *>(head), 4), type(reinterpret_cast<char *>(head) + 8, 4);
  bool big_endian;
  // RF64's 32-bit sizes may say "see ds64" (all ones): the walk ends there.
  if ((magic == "RIFF" || magic == "RF64") && type == "WAVE") {
    big_endian = false;
  } else if (magic == "FORM" && (type == "AIFF" || type == "AIFC")) {
    big_endian = true;
  } else {
    return chunks;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return chunks;
  const uint64_t end = static_cast<uint64_t>(st.st_size);
  uint64_t kept = 0;
  // Starts after the 12 bytes of magic, size and type. The file's real length bounds the walk, not
  // the size the container states.
  for (uint64_t at = 12; at + 8 <= end && chunks.size() < kMaxChunks;) {
    unsigned char header[8];
    if (!ReadAt(fd, at, header, sizeof header)) break;
    // Held in 64 bits, so that the sum with `at` below cannot wrap round.
    const uint64_t size = Size(header + 4, big_endian);
    if (at + 8 + size > end) break;
    Chunk c{std::string(reinterpret_cast<char *>(header), 4), {}};
    // The audio is not read, and IN's other chunks only up to a budget.
    const bool audio = c.id == "data" || c.id == "SSND";
    if (!audio && size <= kMaxBody && kept + size <= kMaxBodies) {
      kept += size;
      c.body.resize(size);
      // Leaving here drops this chunk from the list, as it is pushed only further down.
      if (size > 0 && !ReadAt(fd, at + 8, c.body.data(), size)) break;
      c.read = true;
    }
    // The type is read from the file, since a body over budget is empty. A LIST too short to have
    // a type keeps the bare id.
    if (c.id == "LIST") {
      char list_type[4];
      if (size >= 4 && ReadAt(fd, at + 8, list_type, 4)) c.id = std::string("LIST/").append(list_type, 4);
    }
    chunks.push_back(std::move(c));
    // Chunks start at even offsets and the stored size leaves out the pad byte: a 5-byte body at
    // offset 12 puts the next header at 26.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

std::string ChunkText(const Chunk &c) {
  std::string text;
  if (c.id == "NAME" || c.id == "AUTH" || c.id == "(c) " || c.id == "ANNO") {
    text = c.body;
  } else if (c.id == "COMT" && c.body.size() >= 10) {
    // A count, then per comment a time stamp, a marker and the text's length.
    const size_t n = static_cast<unsigned char>(c.body[8]) << 8 | static_cast<unsigned char>(c.body[9]);
    // Only the first comment is taken. substr stops at the body's end if the stated length runs
    // past it.
    text = c.body.substr(10, n);
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

const char *TextChunkProperty(const std::string &id) {
  if (id == "NAME") return "TITLE";
  if (id == "AUTH") return "ARTIST";
  if (id == "(c) ") return "COPYRIGHT";
  if (id == "ANNO" || id == "COMT") return "COMMENT";
  return nullptr;
}

bool RegeneratedChunk(const std::string &id) {
  for (const char *k : {"bext", "cart", "cue ", "MARK", "smpl", "INST"})
    if (id == k) return true;
  return false;
}

// The size written is that of `body`, so a chunk whose body was not read would go out as empty;
// pass only those with `read` set.
std::string RenderChunks(const std::vector<const Chunk *> &chunks, bool big_endian) {
  std::string out;
  for (const Chunk *c : chunks) {
    const uint32_t n = static_cast<uint32_t>(c->body.size());
    // "LIST/adtl" becomes "LIST" again; its type is not lost, being the first four bytes of the
    // body.
    out += c->id.substr(0, 4);
    for (int i = 0; i < 4; ++i)
      out += static_cast<char>(big_endian ? n >> (24 - 8 * i) : n >> (8 * i));
    out += c->body;
    if (n & 1) out += '\0';
  }
  return out;
}

bool AppendChunks(int fd, const std::vector<const Chunk *> &chunks, std::string *error) {
  unsigned char magic[4];
  struct stat st;
  if (!ReadAt(fd, 0, magic, 4) || fstat(fd, &st) != 0) {
    *error = "cannot read it back";
    return false;
  }
  // FORM starts with F, RIFF and RF64 with R. No other check is made, so the caller must know that
  // the file is one of these.
  const bool big_endian = magic[0] == 'F';
  // A file of odd length first gets a pad byte, so that the first new chunk starts at an even
  // offset.
  const std::string tail = std::string(st.st_size & 1 ? 1 : 0, '\0') + RenderChunks(chunks, big_endian);
  // The container's size leaves out its own first 8 bytes. Adding a 5-byte body to a 1001-byte
  // file makes a tail of 1 + 14 bytes and a size of 1008.
  const uint64_t size = static_cast<uint64_t>(st.st_size) + tail.size() - 8;
  // Nothing has been written yet and *error is left alone, which tells this case from a failed
  // read or write.
  if (size > 0xffffffffu) return false;
  unsigned char field[4];
  for (int i = 0; i < 4; ++i)
    field[i] = static_cast<unsigned char>(big_endian ? size >> (24 - 8 * i) : size >> (8 * i));
  // The size field is written last, and only once the whole tail is in.
  return WriteAt(fd, static_cast<uint64_t>(st.st_size), tail.data(), tail.size(), error) &&
         WriteAt(fd, 4, field, 4, error);
}

// Ids match whole, trailing spaces included, so "LIST/INFO" is structural while "LIST/adtl" is
// not.
bool StructuralChunk(const std::string &id) {
  static const char *const kIds[] = {"fmt ", "data", "fact", "ds64", "JUNK", "junk", "PAD ",
                                     "FLLR", "PEAK", "COMM", "SSND", "FVER", "CHAN", "id3 ",
                                     "ID3 ", "LIST/INFO"};
  for (const char *k : kIds)
    if (id == k) return true;
  return false;
}

std::string EquivalentChunk(const std::string &id) {
  if (id == "cue ") return "MARK";
  if (id == "MARK") return "cue ";
  if (id == "smpl") return "INST";
  if (id == "INST") return "smpl";
  return id;
}

}  // namespace Tormel::Vorna::Core::Media
