// `vorna loudness --tag` hands TagLib whatever file it is given: an MP4's
// atom tree, an ASF header, an APEv2 tag at the end of a WavPack or
// Musepack stream. On any bytes the writer must not crash, and a file it
// refuses must be left byte for byte as it was; one it tags must read back
// with the new gain.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "media/replaygain_tags.h"
#include "media/staged_stream.h"
#include "media/tag_format.h"

namespace Media = Tormel::Vorna::Core::Media;

namespace {

[[noreturn]] void Fail(const char *what) {
  std::printf("MISMATCH: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One folder for the run, in memory where there is one: every input is
// written, tagged and synced there.
const std::string &Folder() {
  static const std::string folder = [] {
    std::string t = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vorna-fuzz-XXXXXX" : "/tmp/vorna-fuzz-XXXXXX";
    if (mkdtemp(t.data()) == nullptr) Fail("no scratch folder");
    return t;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string path = Folder() + "/input";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  const std::string why = Media::WriteReplayGain(path.c_str(), {-6.52, 0.988553});
  if (!why.empty()) {
    if (Slurp(path) != bytes) Fail("a refused file was changed");
    return 0;
  }
  // Tagged: TagLib must take the result as valid, and the gain must be in
  // it (as UTF-8 text, or UTF-16LE in an ASF attribute).
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("a tagged file cannot be opened");
  const Media::TagFormat format = Media::TagFormatOfContent(fd);
  if (format != Media::TagFormat::kNone) {
    Media::StagedStream stream(fd, path);
    if (!Media::OpenTagFile(format, &stream)) Fail("a tagged file does not read back");
    const std::string tagged = Slurp(path);
    const std::string gain = "-6.52 dB";
    std::string wide;
    for (char c : gain) wide += std::string{c, '\0'};
    if (tagged.find(format == Media::TagFormat::kAsf ? wide : gain) == std::string::npos)
      Fail("a tagged file lacks its gain");
  }
  close(fd);
  return 0;
}
