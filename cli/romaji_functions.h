// The CLI's way onto a connection: VornaHelper's functions, with the
// dictionary-backed romaji generator behind migemo.
#ifndef VORNA_CLI_ROMAJI_FUNCTIONS_H_
#define VORNA_CLI_ROMAJI_FUNCTIONS_H_

#include <sqlite3.h>

namespace Tormel::Vorna::Core::Cli {

// Installs the functions on `db`. The dictionary (VORNA_MIGEMO_DICT, else
// Debian's UTF-8 dictionary) is opened on the first call; when it cannot
// be, this says so once on stderr and migemo matches queries literally.
// Returns whether the generator is there.
bool InstallFunctions(sqlite3 *db);

}  // namespace Tormel::Vorna::Core::Cli

#endif  // VORNA_CLI_ROMAJI_FUNCTIONS_H_
