// qhost: a command-line host that starts one of the programs and drives it
// over its channel.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/program_host.h"
#include "host/qhost_commands.h"

namespace {

const char kUsage[] =
    "usage: qhost COMMAND [ARGS...]\n"
    "\n"
    "Starts a program on a QLINK channel and drives it as its host.\n"
    "\n"
    "commands:\n"
    "  raw [--name NAME] [--timeout MS] PROGRAM\n"
    "        send messages typed on standard input, one per line as\n"
    "        CODE [HEX...] (code in hex, e.g. f02b 0000), and print each reply\n"
    "  table [--fail-fast] [SCRIPT]\n"
    "        a shell for tablink: open tables, move, read, write and browse\n"
    "        records; commands from SCRIPT, or standard input, or a prompt\n"
    "  call PROGRAM ARG...\n"
    "        run an argument program (txtput, txtseek, txtcut, txttake,\n"
    "        txttally, wedgix) with typed arguments: text:..., num:..., byte:...\n"
    "  chart FILE TITLE [FILE TITLE ...]\n"
    "        show chart data files in wedgix\n"
    "\n"
    "Programs are found beside qhost unless a path is given.\n"
    "`qhost COMMAND --help` tells more about each command.\n";

}  // namespace

std::string ProgramDirectory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string text(path);
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::string ResolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return ProgramDirectory() + "/" + name;
}

int main(int argc, char** argv) {
  // Before any thread: SIGINT, SIGTERM and SIGHUP end the program cleanly.
  ProgramHost::EndProgramsOnSignals();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string command = argv[1];
  if (command == "raw") return RunRawCommand(argc - 1, argv + 1);
  if (command == "table") return RunTableCommand(argc - 1, argv + 1);
  if (command == "call") return RunCallCommand(argc - 1, argv + 1);
  if (command == "chart") return RunChartCommand(argc - 1, argv + 1);
  std::fprintf(stderr, "qhost: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return 2;
}
