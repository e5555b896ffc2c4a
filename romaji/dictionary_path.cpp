#include "romaji/dictionary_path.h"

#include <cstdlib>

#include "romaji/romaji_generator.h"

namespace Tormel::Vorna::Romaji {

std::string ConfiguredDictionaryPath() {
  const char *path = std::getenv(kDictionaryVariable);
  return path != nullptr && *path != '\0' ? path : RomajiGenerator::kDefaultDictionary;
}

}  // namespace Tormel::Vorna::Romaji
