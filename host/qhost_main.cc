// qhost: a command-line host that starts one of the programs and drives it
// over its channel.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/program_directory.h"
#include "host/program_host.h"
#include "host/qhost_commands.h"

namespace host {

#ifndef QHOST_VERSION
// Used when the build does not define QHOST_VERSION, so that --version always has something to
// print.
#define QHOST_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: qhost COMMAND [ARGS...]\n"
    "       qhost help [COMMAND] | --help | --version\n"
    "\n"
    "Starts a program on a QLINK channel and drives it as its host.\n"
    "\n"
    "commands:\n"
    "  raw [--name NAME] [--timeout MS] PROGRAM\n"
    "        send messages typed on standard input, one per line as\n"
    "        CODE [HEX...] (code in hex, e.g. f02b 0000), and print each reply\n"
    "  table [--fail-fast] [TABLE.dbf...] [SCRIPT]\n"
    "        a shell for tablink: open tables, move, read, write, browse and\n"
    "        export records; commands from SCRIPT, or standard input, or a prompt;\n"
    "        each TABLE.dbf named is opened first (slots 0, 1, ...)\n"
    "  export [--deleted] [--encoding CP] TABLE.dbf [OUT.csv|-]\n"
    "        a table's records as CSV, in one step\n"
    "  call PROGRAM ARG...\n"
    "        run a string tool (txtput, txtseek, txtcut, txttake, txttally) or\n"
    "        wedgix with typed arguments: text:..., num:..., byte:...;\n"
    "        `qhost call --help TOOL` lists a tool's arguments\n"
    "  chart [--png FILE] FILE TITLE [FILE TITLE ...]\n"
    "        show chart data files in wedgix, or draw them into PNG files\n"
    "\n"
    "Programs are found beside qhost unless a path is given.\n"
    "`qhost help COMMAND` (or `qhost COMMAND --help`) tells more about each.\n";

using Command = int (*)(int, char**);

// Null for a name that is no subcommand; both callers test for it before they call the result.
Command FindCommand(const std::string& name) {
  if (name == "raw") return RunRawCommand;
  if (name == "table") return RunTableCommand;
  if (name == "call") return RunCallCommand;
  if (name == "chart") return RunChartCommand;
  if (name == "export") return RunExportCommand;
  return nullptr;
}

}  // namespace

// Any slash counts as a path, so "./wedgix" is taken from the current directory while "wedgix" is
// looked for beside qhost. Whether the file exists is not checked here.
std::string ResolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return ProgramDirectory().value_or(".") + "/" + name;
}

// The reason is printed here, so a caller that gets null has only to return its exit code.
std::unique_ptr<ProgramHost> StartProgram(const ProgramHost::Options& options) {
  std::string error;
  auto host = ProgramHost::Start(options, &error);
  if (!host) std::fprintf(stderr, "qhost: %s\n", error.c_str());
  return host;
}

// Answers help and version requests itself and hands everything else to a subcommand, whose result
// becomes the exit code. Help that was asked for goes to standard output with code 0; a missing or
// unknown command goes to standard error with code 2.
int QhostMain(int argc, char** argv) {
  // Before any thread: SIGINT, SIGTERM and SIGHUP end the program cleanly.
  ProgramHost::EndProgramsOnSignals();
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("qhost %s\n", QHOST_VERSION);
    return 0;
  }
  if (command == "help") {
    if (argc < 3) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    Command run = FindCommand(argv[2]);
    if (run == nullptr) {
      std::fprintf(stderr, "qhost: no command '%s'\n\n%s", argv[2], kUsage);
      return 2;
    }
    // `qhost help call TOOL` is `qhost call --help TOOL`.
    std::string helpOption = "--help";
    // getopt takes arguments it may write to, so the option's text sits in a string of this
    // function, which lives until `run` returns. The last null ends the list as in a real argv.
    char* helpArgv[] = {argv[2], helpOption.data(), argc > 3 ? argv[3] : nullptr, nullptr};
    // The count leaves out the closing nulls: `help raw` passes 2 arguments, `help call txtput`
    // passes 3. Words after the third are dropped.
    return run(argc > 3 ? 3 : 2, helpArgv);
  }
  Command run = FindCommand(command);
  if (run == nullptr) {
    std::fprintf(stderr, "qhost: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return 2;
  }
  // Shifts by one so that argv[0] is the subcommand's name, where the option parsing expects it.
  return run(argc - 1, argv + 1);
}

}  // namespace host

int main(int argc, char** argv) { return host::QhostMain(argc, argv); }
