// MappedDictionary on Windows: a read-only view of a file mapping. Paths
// are UTF-8, opened through the wide-character API.
#include <windows.h>

#include "romaji/compiled_dictionary.h"
#include "romaji/dictionary_path.h"

namespace Tormel::Vorna::Core::Romaji {

// Maps a compiled dictionary as a read-only view and checks it before an object takes the view
// over. The view is all that is kept after Open, so the destructor has no handle to close.
std::unique_ptr<MappedDictionary> MappedDictionary::Open(const std::string &path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return nullptr;
  // Without FILE_SHARE_WRITE the open fails while another handle has the file open for writing.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  HANDLE mapping = nullptr;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
      static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX)
    mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  // The mapping object keeps the file open by itself, and the view in turn keeps the mapping, so
  // neither handle is needed past its own step.
  CloseHandle(file);
  if (mapping == nullptr) return nullptr;
  void *address = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);
  if (address == nullptr) return nullptr;
  const auto bytes = static_cast<size_t>(size.QuadPart);
  std::optional<CompiledDictionary> dictionary =
      CompiledDictionary::FromBytes(std::string_view(static_cast<const char *>(address), bytes));
  if (!dictionary) {
    UnmapViewOfFile(address);
    return nullptr;
  }
  // Covers a throwing new below; a rejected file has already been unmapped by hand.
  struct Unmap {
    void *a;
    ~Unmap() {
      if (a != nullptr) UnmapViewOfFile(a);
    }
  } unmap{address};
  auto mapped = std::unique_ptr<MappedDictionary>(new MappedDictionary(address, bytes, *dictionary));
  unmap.a = nullptr;
  return mapped;
}

// A mapped file cannot be truncated on Windows.
bool MappedDictionary::Whole() const { return true; }

MappedDictionary::~MappedDictionary() { UnmapViewOfFile(address_); }

}  // namespace Tormel::Vorna::Core::Romaji
