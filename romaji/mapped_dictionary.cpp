// MappedDictionary on POSIX systems: a private, read-only mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "romaji/compiled_dictionary.h"

namespace Tormel::Vorna::Core::Romaji {

// Maps a compiled dictionary read-only into an object that owns both the mapping and the open
// descriptor. Open has the bytes checked before it builds that object, and Whole later asks the
// same descriptor for the file's current size, so the destructor is what closes it.
std::unique_ptr<MappedDictionary> MappedDictionary::Open(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void *address = MAP_FAILED;
  size_t size = 0;
  // mmap refuses a length of 0, so an empty file is left at MAP_FAILED, just as a failed fstat is.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    size = static_cast<size_t>(st.st_size);
    address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  if (address == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // Holds both resources until the object owns them, so a rejected file or a throwing new leaks
  // neither.
  struct Unmap {
    void *a;
    size_t n;
    int fd;
    ~Unmap() {
      if (a != nullptr) munmap(a, n);
      if (fd >= 0) close(fd);
    }
  } unmap{address, size, fd};
  std::optional<CompiledDictionary> dictionary =
      CompiledDictionary::FromBytes(std::string_view(static_cast<const char *>(address), size));
  if (!dictionary) return nullptr;
  auto mapped = std::unique_ptr<MappedDictionary>(new MappedDictionary(address, size, *dictionary, fd));
  unmap.a = nullptr;
  unmap.fd = -1;
  return mapped;
}

bool MappedDictionary::Whole() const {
  struct stat st;
  return fstat(fd_, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) >= size_;
}

MappedDictionary::~MappedDictionary() {
  munmap(const_cast<void *>(address_), size_);
  close(fd_);
}

}  // namespace Tormel::Vorna::Core::Romaji
