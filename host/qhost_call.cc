// qhost call (not built yet).
#include <cstdio>

#include "host/qhost_commands.h"

int RunCallCommand(int argc, char** argv) {
  std::fputs("qhost: 'call' is not available yet\n", stderr);
  return 2;
}
