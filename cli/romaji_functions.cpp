/*
 * Registers VornaHelper's SQL functions on a connection, handing them one migemo generator shared
 * by the whole process.
 */
#include "cli/romaji_functions.h"

#include <cstdio>
#include <memory>
#include <string>

#include "host/vorna_helper.h"
#include "romaji/dictionary_path.h"
#include "romaji/romaji_generator.h"

namespace Tormel::Vorna::Core::Cli {

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;
namespace Romaji = Tormel::Vorna::Core::Romaji;

Romaji::RomajiGenerator *Generator() {
  // The static's initialiser runs once, even when threads race to it. A failed open is kept as
  // null, so it is neither retried nor reported again.
  static const std::unique_ptr<Romaji::RomajiGenerator> romaji = [] {
    std::string path = Romaji::ConfiguredDictionaryPath();
    auto opened = Romaji::RomajiGenerator::Open(path);
    if (!opened)
      std::fprintf(stderr,
                   "vorna: no migemo dictionary at %s (%s names one); queries match "
                   "literally only\n",
                   path.c_str(), Romaji::kDictionaryVariable);
    return opened;
  }();
  return romaji.get();
}

}  // namespace

// Registration goes ahead without a dictionary, with an empty MigemoGenerator; false tells the
// caller only that.
bool InstallFunctions(sqlite3 *db) {
  Romaji::RomajiGenerator *romaji = Generator();
  VornaHelper::RegisterSQLiteUserFunctions(
      Runtime::IntPtr(db), romaji ? romaji->AsMigemoGenerator() : VornaHelper::MigemoGenerator());
  return romaji != nullptr;
}

}  // namespace Tormel::Vorna::Core::Cli
