#include <cstdio>

#include "cli/commands.h"

namespace vorna_cli {

int RunSearch(int, char **) {
  std::fprintf(stderr, "vorna search: not available in this build\n");
  return 2;
}

}  // namespace vorna_cli
