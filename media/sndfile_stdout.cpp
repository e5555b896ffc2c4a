#include "media/sndfile_stdout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Tormel::Vorna::Core::Media {

namespace {
constexpr off_t kHeader = 21;   // the dump header
constexpr off_t kPacket = 127;  // F0 7E channel 02 number, 120 data bytes, checksum, F7
}  // namespace

std::string WhySndfileWouldPrint(int fd) {
  unsigned char head[4];
  if (pread(fd, head, sizeof head, 0) != 4) return "";
  // Sysex start, non-real-time, any channel, dump header.
  if (head[0] != 0xF0 || head[1] != 0x7E || (head[2] & 0x80) != 0 || head[3] != 0x01) return "";
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  // libsndfile reads the first packet as it opens, and what it reads past
  // the end is the packet before: the bytes there must be a packet's.
  if (st.st_size < kHeader + 2) return "is damaged: a MIDI sample dump with no data packet";
  std::vector<unsigned char> chunk(static_cast<size_t>(kPacket) * 512);
  for (off_t at = kHeader; at < st.st_size;) {
    const ssize_t got = pread(fd, chunk.data(), chunk.size(), at);
    if (got <= 0) return "";  // libsndfile's own reads fail the same way, quietly
    for (ssize_t p = 0; p < got; p += kPacket)
      if (chunk[p] != 0xF0 || (p + 1 < got && chunk[p + 1] != 0x7E))
        return "is damaged: its MIDI sample dump packet at byte " + std::to_string(at + p) +
               " is not one";
    at += got;
  }
  return "";
}

}  // namespace Tormel::Vorna::Core::Media
