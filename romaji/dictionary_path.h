// Where the extension and the CLI look for the migemo dictionary. The
// dictionary is an optional package of its own (it is GPL-licensed data;
// the code is not), installed beside the module by the same tool that
// installed the module, so the module finds it from its own file's folder
// with no setting. In order, the first that is a regular file wins:
//
//   1. $VORNA_MIGEMO_DICT, when it is set and not empty (used even when it
//      names nothing: the user asked for that file);
//   2. relative to the folder D of the module this code is linked into,
//      the extension's .so or .dll (the CLI, a program, has none and goes
//      on to step 3):
//        D/migemo-dict/migemo-dict        a folder beside the module: the
//                                         Windows zips, a .NET app
//                                         published for one runtime, a copy
//                                         by hand
//        D/migemo-dict                    the dictionary file itself beside
//                                         the module, tables beside it
//        D/../../../migemo-dict/migemo-dict
//                                         .NET, portable app: the module in
//                                         runtimes/<rid>/native/, the
//                                         dictionary package's folder in the
//                                         app's own
//        D/../../vornahelper_migemo_dict/migemo-dict/migemo-dict
//                                         pip: vornahelper/_native/ and the
//                                         dictionary wheel's package side by
//                                         side in site-packages
//        D/../../../vornahelper-migemo-dict/migemo-dict/migemo-dict
//                                         npm: vornahelper/lib/<platform>-<arch>/
//                                         and the dictionary package side by
//                                         side in node_modules
//   3. the dictionary DEB's, /usr/share/vornahelper/migemo-dict/migemo-dict
//      (text, tables and compiled form), then Debian's UTF-8 dictionary,
//      /usr/share/cmigemo/utf-8/migemo-dict (neither on Windows).
//
// When none exists, Debian's path is answered (on Windows, the first
// candidate), so an error names a real place; the generator then finds no
// dictionary and migemo matches literally. The libmigemo tables
// (roma2hira.dat and the others) are read from the dictionary's own folder,
// and so is its compiled form, migemo-dict.compiled, mapped instead of the
// text when it is there and valid (romaji/compiled_dictionary.h). The core library reads no environment;
// only the extension and the CLI call this.
#ifndef VORNA_ROMAJI_DICTIONARY_PATH_H_
#define VORNA_ROMAJI_DICTIONARY_PATH_H_

#include <cstdint>
#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Romaji {

inline constexpr const char *kDictionaryVariable = "VORNA_MIGEMO_DICT";

// The dictionary to open, as described above. Paths here are UTF-8, on
// Windows too (there made absolute, and long ones given the \\?\ prefix).
std::string ConfiguredDictionaryPath();

// True when `path` is a regular file we may read; its size then goes to
// `size` when that is not null.
bool IsReadableFile(const std::string &path, uint64_t *size = nullptr);

#ifdef _WIN32
// `path` for the wide-character API: absolute, with the \\?\ prefix when
// it is too long for the plain form; empty when it is not UTF-8.
std::wstring WidePath(const std::string &path);
#endif

// Steps 2 and 3 above for a module in `module_folder` (ending in a
// separator; empty when unknown, which leaves only step 3), in order.
// `separator` is '/' or '\\'; `debian` adds Debian's path.
inline std::vector<std::string> DictionaryCandidates(const std::string &module_folder,
                                                     char separator, bool debian) {
  std::vector<std::string> found;
  if (!module_folder.empty()) {
    const std::string up = std::string("..") + separator;
    const std::string name = std::string("migemo-dict") + separator + "migemo-dict";
    found.push_back(module_folder + name);
    found.push_back(module_folder + "migemo-dict");
    found.push_back(module_folder + up + up + up + name);
    found.push_back(module_folder + up + up + "vornahelper_migemo_dict" + separator + name);
    found.push_back(module_folder + up + up + up + "vornahelper-migemo-dict" + separator + name);
  }
  if (debian) {
    found.push_back("/usr/share/vornahelper/migemo-dict/migemo-dict");
    found.push_back("/usr/share/cmigemo/utf-8/migemo-dict");
  }
  return found;
}

}  // namespace Tormel::Vorna::Core::Romaji

#endif  // VORNA_ROMAJI_DICTIONARY_PATH_H_
