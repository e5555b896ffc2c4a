// The module's folder on Windows, from GetModuleFileNameW of the DLL that
// holds this code. Everything goes through the wide-character API, so a
// folder named outside the ANSI code page (音楽\) or longer than MAX_PATH
// still holds the dictionary; paths are handed on as UTF-8, which
// libmigemo opens the same way.
#include <windows.h>

#include <cstdlib>

#include "romaji/dictionary_path.h"

namespace Tormel::Vorna::Core::Romaji {

namespace {

std::string Utf8(const std::wstring &wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// The folder of the module this code is linked into, with its final
// separator and without a \\?\ prefix (WidePath adds it back where it is
// needed); empty when the system cannot say.
std::string ModuleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModuleFolder), &self))
    return {};
  // The name is cut to the buffer without a word; a longer buffer is tried
  // until it fits, up to the longest path Windows has.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path = path.substr(4);
  std::string folder = Utf8(path);
  size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

bool IsFile(const std::string &path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::wstring WidePath(const std::string &path) {
  if (path.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                    static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      wide.data(), n);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // Absolute, with its ".." steps resolved: the \\?\ form takes the path as
  // it stands.
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {};
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return {};
  full.resize(got);
  // A folder's path must leave room for a file name of 8.3 form.
  if (full.size() < MAX_PATH - 12) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool IsReadableFile(const std::string &path, uint64_t *size) {
  const std::wstring wide = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  if (size != nullptr)
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

std::string ConfiguredDictionaryPath() {
  // The variable as Windows keeps it, in UTF-16.
  const wchar_t *variable = _wgetenv(L"VORNA_MIGEMO_DICT");
  if (variable != nullptr && *variable != L'\0') return Utf8(variable);
  std::vector<std::string> candidates = DictionaryCandidates(ModuleFolder(), '\\', false);
  for (const std::string &candidate : candidates)
    if (IsFile(candidate)) return Utf8(WidePath(candidate));
  return candidates.empty() ? std::string() : candidates.front();
}

}  // namespace Tormel::Vorna::Core::Romaji
