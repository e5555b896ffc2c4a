// MappedDictionary on POSIX systems: a private, read-only mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "romaji/compiled_dictionary.h"

namespace Tormel::Vorna::Romaji {

std::unique_ptr<MappedDictionary> MappedDictionary::Open(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void *address = MAP_FAILED;
  size_t size = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    size = static_cast<size_t>(st.st_size);
    address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (address == MAP_FAILED) return nullptr;
  std::optional<CompiledDictionary> dictionary =
      CompiledDictionary::FromBytes(std::string_view(static_cast<const char *>(address), size));
  if (!dictionary) {
    munmap(address, size);
    return nullptr;
  }
  struct Unmap {
    void *a;
    size_t n;
    ~Unmap() {
      if (a != nullptr) munmap(a, n);
    }
  } unmap{address, size};
  auto mapped = std::unique_ptr<MappedDictionary>(new MappedDictionary(address, size, *dictionary));
  unmap.a = nullptr;
  return mapped;
}

MappedDictionary::~MappedDictionary() { munmap(const_cast<void *>(address_), size_); }

}  // namespace Tormel::Vorna::Romaji
