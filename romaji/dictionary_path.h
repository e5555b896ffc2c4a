// Where the extension and the CLI look for the migemo dictionary: the
// environment variable VORNA_MIGEMO_DICT when it is set and not empty,
// otherwise Debian's UTF-8 dictionary (on Windows: migemo-dict beside
// vornahelper.dll). The core library reads no
// environment; only these two doors call this.
#ifndef VORNA_ROMAJI_DICTIONARY_PATH_H_
#define VORNA_ROMAJI_DICTIONARY_PATH_H_

#include <string>

namespace Tormel::Vorna::Romaji {

inline constexpr const char *kDictionaryVariable = "VORNA_MIGEMO_DICT";

std::string ConfiguredDictionaryPath();

}  // namespace Tormel::Vorna::Romaji

#endif  // VORNA_ROMAJI_DICTIONARY_PATH_H_
