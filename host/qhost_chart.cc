// qhost chart (not built yet).
#include <cstdio>

#include "host/qhost_commands.h"

int RunChartCommand(int argc, char** argv) {
  std::fputs("qhost: 'chart' is not available yet\n", stderr);
  return 2;
}
