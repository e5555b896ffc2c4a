// The module's folder on Linux, from the loaded object that holds this
// code: dl_iterate_phdr is in libc on every glibc the module runs on, where
// dladdr needs libdl before glibc 2.34.
#include "romaji/dictionary_path.h"

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace Tormel::Vorna::Core::Romaji {

namespace {

struct Search {
  uintptr_t address;
  const char *file;  // the loader's own string, alive while the object is
};

// Called by glibc: it allocates nothing and throws nothing.
int FindObject(dl_phdr_info *info, size_t, void *data) noexcept {
  auto *search = static_cast<Search *>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search->address >= start && search->address < start + segment.p_memsz) {
      // The main program reports an empty name.
      search->file = info->dlpi_name;
      return 1;
    }
  }
  return 0;
}

// The folder of the object this code is linked into, with its final '/';
// empty when it cannot be told (the main program).
std::string ModuleFolder() {
  Search search{reinterpret_cast<uintptr_t>(&FindObject), nullptr};
  dl_iterate_phdr(FindObject, &search);
  const std::string file = search.file != nullptr ? search.file : "";
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

bool IsFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool IsReadableFile(const std::string &path, uint64_t *size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
    return false;
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::string ConfiguredDictionaryPath() {
  const char *path = std::getenv(kDictionaryVariable);
  if (path != nullptr && *path != '\0') return path;
  std::vector<std::string> candidates = DictionaryCandidates(ModuleFolder(), '/', true);
  for (const std::string &candidate : candidates)
    if (IsFile(candidate)) return candidate;
  return candidates.back();
}

}  // namespace Tormel::Vorna::Core::Romaji
