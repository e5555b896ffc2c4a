// vorna: the library's functions at a shell.
//
//   vorna                 the tour (same as `vorna tour`)
//   vorna tour            a short walk through the SQL functions
//   vorna search QUERY [DB]
//   vorna scan --db LIBRARY [--loudness] DIR...
//   vorna gain --db X [--volume V] IN OUT    (or --in-place IN)
//   vorna gain --normalize [--target LUFS] [--no-clip] IN OUT
//   vorna loudness [--json] FILE...
//   vorna fold [--plain] TEXT...
//   vorna help [COMMAND]
//   vorna --version
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli/commands.h"
#include "cli_version.h"
#include "media/library_messages.h"
#include "media/replace_file.h"

namespace Media = Tormel::Vorna::Core::Media;
namespace Cli = Tormel::Vorna::Core::Cli;

namespace {

struct Command {
  const char *name;
  int (*run)(int, char **);
  const char *summary;
};

constexpr Command kCommands[] = {
    {"tour", Cli::RunTour, "a short walk through the SQL functions"},
    {"search", Cli::RunSearch, "search track titles and artists"},
    {"scan", Cli::RunScan, "build or update a library database from folders of music"},
    {"gain", Cli::RunGain, "apply a gain to an audio file, or normalise its loudness"},
    {"loudness", Cli::RunLoudness, "EBU R128 loudness, true peak and ReplayGain of files"},
    {"fold", Cli::RunFold, "fold text as LCMapUpper does, with its code points"},
    {"help", Cli::RunHelp, "the manual, or a command's --help"},
};

int Usage(FILE *out) {
  std::fprintf(out, "usage: vorna [COMMAND [ARGS...]]\n       vorna --version\n\ncommands:\n");
  for (const Command &c : kCommands) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
  std::fprintf(out, "\nWithout a command, vorna runs the tour. 'vorna help' is the manual;\n"
                    "'vorna COMMAND --help' explains one command.\n");
  return 0;
}

// A command that throws (out of memory on a hostile file, a library's
// exception) ends with a message and a status, never an abort. Commands
// write files only through temporaries, so what it leaves is consistent.
int Run(const Command &c, int argc, char **argv) {
  Media::RouteLibraryMessages((std::string("vorna ") + c.name).c_str());
  try {
    return c.run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "vorna %s: out of memory\n", c.name);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vorna %s: %s\n", c.name, e.what());
  } catch (...) {
    std::fprintf(stderr, "vorna %s: stopped by an unexpected error\n", c.name);
  }
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Media::RemoveTemporariesOnSignals();
  if (argc < 2) return Cli::RunTour(0, argv + 1);
  const char *name = argv[1];
  if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h")) return Usage(stdout);
  if (!std::strcmp(name, "--version")) {
    std::printf("vorna %s\n", VORNA_CLI_VERSION);
    return 0;
  }
  for (const Command &c : kCommands)
    if (!std::strcmp(name, c.name)) return Run(c, argc - 2, argv + 2);
  std::fprintf(stderr, "vorna: unknown command '%s'\nTry 'vorna --help'.\n", name);
  return 2;
}
