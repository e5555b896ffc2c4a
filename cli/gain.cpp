#include <cstdio>

#include "cli/commands.h"

namespace vorna_cli {

int RunGain(int, char **) {
  std::fprintf(stderr, "vorna gain: not available in this build\n");
  return 2;
}

}  // namespace vorna_cli
