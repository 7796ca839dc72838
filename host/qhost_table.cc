// qhost table (not built yet).
#include <cstdio>

#include "host/qhost_commands.h"

int RunTableCommand(int argc, char** argv) {
  std::fputs("qhost: 'table' is not available yet\n", stderr);
  return 2;
}
