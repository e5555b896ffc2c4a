// The `vorna` command's subcommands. Each takes the arguments after its
// name and returns the process exit code: 0 done (or found), 1 nothing
// found, 2 bad usage or an input it could not use.
#ifndef VORNA_CLI_COMMANDS_H_
#define VORNA_CLI_COMMANDS_H_

namespace Tormel::Vorna::Core::Cli {

int RunTour(int argc, char **argv);
int RunSearch(int argc, char **argv);
int RunScan(int argc, char **argv);
int RunGain(int argc, char **argv);
int RunLoudness(int argc, char **argv);
int RunFold(int argc, char **argv);
int RunHelp(int argc, char **argv);

}  // namespace Tormel::Vorna::Core::Cli

#endif  // VORNA_CLI_COMMANDS_H_
