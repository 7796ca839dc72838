// qhost table and qhost export: their options, where the commands come
// from (a script, a pipe, the terminal), the tables named on the command
// line, and starting tablink. The shell itself is TableShell.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host/qhost_commands.h"
#include "host/qhost_interrupt.h"
#include "host/qhost_prompt.h"
#include "host/qhost_table_shell.h"
#include "host/qhost_words.h"

#ifndef QHOST_VERSION
#define QHOST_VERSION "unknown"
#endif

namespace host {

using namespace tablink;

namespace {

const char kExportUsage[] =
    "usage: qhost export [--deleted] [--encoding CP] [--program PATH] [--timeout MS]\n"
    "                    TABLE.dbf [OUT.csv|-]\n"
    "\n"
    "Writes the records of a dBASE III table as CSV (RFC 4180, UTF-8, a header\n"
    "row of field names and a last column DELETED), into OUT.csv or, without\n"
    "it or with -, to standard output. Records marked deleted are left out and\n"
    "counted on standard error; --deleted keeps them. OUT.csv is replaced whole\n"
    "once written (a symbolic link's target, its mode and owner kept); a device\n"
    "or a pipe is written in place.\n"
    "\n"
    "--encoding CP: the code page of the table's texts, 1252 (Windows, the\n"
    "default), 437 or 850 (DOS); without it, the one the table's header names\n"
    "in its language driver byte, if any.\n";

// dBASE version bytes that are not text: a file starting with one is a
// table, whatever its name (a script never starts with one).
bool IsVersionByte(unsigned char byte) {
  return byte == 0x02 || byte == 0x03 || byte == 0x83 || byte == 0x8B || byte == 0xCB || byte == 0xF5 ||
         byte == 0xFB;
}

// A file given on the command line is a table (rather than a script) when
// its name ends in .dbf, in any case, or it starts with a version byte.
bool IsTableFile(const std::string& path) {
  if (path.size() > 4 && Lower(path.substr(path.size() - 4)) == ".dbf") return true;
  std::ifstream file(path, std::ios::binary);
  int first = file.get();
  return first != EOF && IsVersionByte(static_cast<unsigned char>(first));
}

struct TableOptions {
  bool failFast = false;
  bool echo = true;
  bool deleted = false;  // qhost export
  std::optional<CodePage> encoding;
  TablinkClient::Options client;
};

// The options both commands take; -1 when parsing went on to the operands,
// else the exit code (after --help or a mistake).
int ParseTableOptions(const char* command, int argc, char** argv, const char* usage, TableOptions* options) {
  options->client.program = ResolveProgram("tablink");
  bool isExport = std::string(command) == "export";
  std::vector<OptionRule> rules = {{"help", false, 'h'}, {"program", true}, {"timeout", true}, {"encoding", true}};
  if (isExport) rules.push_back({"deleted", false});
  if (!isExport) rules.insert(rules.end(), {{"fail-fast", false}, {"no-echo", false}});
  bool helped = false;
  OptionStep step = ParseOptions(command, argc, argv, rules, false, [&](const std::string& name, const char* value) {
    if (name == "help") {
      helped = true;
      return OptionStep::kStop;
    }
    if (name == "fail-fast") options->failFast = true;
    if (name == "no-echo") options->echo = false;
    if (name == "deleted") options->deleted = true;
    if (name == "program") options->client.program = ResolveProgram(value);
    if (name == "encoding") {
      CodePage page;
      if (!ParseCodePage(value, &page)) {
        std::fprintf(stderr, "qhost %s: --encoding '%s' is not one of 1252, 437, 850\n", command, value);
        return OptionStep::kFail;
      }
      options->encoding = page;
    }
    if (name == "timeout") {
      long timeoutMs = 0;
      if (!ParseWholeOption(command, "--timeout", value, 1, kLongestTimeoutMs, &timeoutMs)) return OptionStep::kFail;
      options->client.timeoutMs = static_cast<int>(timeoutMs);
    }
    return OptionStep::kNext;
  });
  if (step == OptionStep::kFail) return 2;
  if (helped) {
    std::fputs(usage, stdout);
    return 0;
  }
  return -1;
}

// Checks that a script can be read; false after a message. A directory
// opens as a stream that reads nothing: it is named for what it is.
bool ScriptReadable(const std::string& script) {
  struct stat status;
  if (stat(script.c_str(), &status) != 0) {
    std::fprintf(stderr, "qhost table: cannot read the script '%s': %s\n", script.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    std::fprintf(stderr, "qhost table: the script '%s' is a directory\n", script.c_str());
    return false;
  }
  int fd = open(script.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "qhost table: cannot read the script '%s': %s\n", script.c_str(), std::strerror(errno));
    return false;
  }
  close(fd);
  return true;
}

bool WantsColor() {
  const char* noColor = std::getenv("NO_COLOR");
  return isatty(STDOUT_FILENO) != 0 && (noColor == nullptr || *noColor == '\0');
}

// Splits the operands into tables and at most one script; the exit code 2
// after a message when there is more than one script.
int SortOperands(int argc, char** argv, std::vector<std::string>* tables, std::string* script) {
  for (int i = optind; i < argc; ++i) {
    std::string operand = argv[i];
    if (operand != "-" && IsTableFile(operand)) {
      tables->push_back(operand);
    } else if (script->empty()) {
      *script = operand;
    } else {
      std::fprintf(stderr, "qhost table: one script at most ('%s' and '%s' given)\n\n%s", script->c_str(), argv[i],
                   TableShell::HelpText().c_str());
      return 2;
    }
  }
  return -1;
}

}  // namespace

int RunTableCommand(int argc, char** argv) {
  TableOptions options;
  std::string usage = TableShell::HelpText();
  if (int code = ParseTableOptions("table", argc, argv, usage.c_str(), &options); code >= 0) return code;
  std::vector<std::string> tables;
  std::string script;
  if (int code = SortOperands(argc, argv, &tables, &script); code >= 0) return code;
  std::ifstream file;
  std::unique_ptr<LineSource> input;
  bool interactive = false;
  std::string scriptName = "standard input";
  if (!script.empty() && script != "-") {
    if (!ScriptReadable(script)) return 2;
    file.open(script);
    if (!file) {
      std::fprintf(stderr, "qhost table: cannot read the script '%s'\n", script.c_str());
      return 2;
    }
    input = StreamLines(file);
    scriptName = script;
  } else if (isatty(STDIN_FILENO) != 0) {
    interactive = true;
    // Ctrl-C stops the command at hand; tablink, in a process group of its
    // own, does not see it.
    CatchInterrupts();
    options.client.ownProcessGroup = true;
    input = TerminalLines(PromptHistoryFile());
  } else {
    input = StreamLines(std::cin);
  }
  std::string error;
  auto client = TablinkClient::Start(options.client, &error);
  if (!client) {
    std::fprintf(stderr, "qhost table: %s\n", error.c_str());
    return 1;
  }
  TableShell shell(*client, {options.echo, options.failFast, WantsColor(), false, options.encoding});
  if (interactive) std::printf("qhost table %s: type help, or help COMMAND\n", QHOST_VERSION);
  for (const std::string& table : tables) (void)shell.OpenFile(table);
  return shell.Run(*input, interactive, scriptName);
}

int RunExportCommand(int argc, char** argv) {
  TableOptions options;
  if (int code = ParseTableOptions("export", argc, argv, kExportUsage, &options); code >= 0) return code;
  if (argc - optind < 1 || argc - optind > 2) {
    std::fputs(kExportUsage, stderr);
    return 2;
  }
  std::string table = argv[optind];
  std::string namedTarget = argc - optind == 2 ? argv[optind + 1] : "-";
  // A name for this process's standard output that is not a file
  // (/dev/stdout, /dev/fd/1, the terminal's own name) is standard output:
  // the descriptor is about to be moved aside for the shell's lines.
  struct stat named;
  struct stat output;
  bool isOutput = namedTarget != "-" && stat(namedTarget.c_str(), &named) == 0 &&
                  fstat(STDOUT_FILENO, &output) == 0 && !S_ISREG(named.st_mode) && named.st_dev == output.st_dev &&
                  named.st_ino == output.st_ino;
  const std::string target = isOutput ? std::string("-") : namedTarget;
  std::string error;
  auto client = TablinkClient::Start(options.client, &error);
  if (!client) {
    std::fprintf(stderr, "qhost export: %s\n", error.c_str());
    return 1;
  }
  // The shell's own lines go to standard error: standard output is the
  // CSV's when the target is "-".
  std::fflush(stdout);
  int records = dup(STDOUT_FILENO);
  if (records < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "qhost export: %s\n", std::strerror(errno));
    return 1;
  }
  TableShell shell(*client, {false, true, isatty(STDERR_FILENO) != 0 && WantsColor(), true, options.encoding});
  shell.SetStandardOutput(records);
  if (!shell.OpenFile(table)) {
    shell.Quit();
    return 1;
  }
  int code = shell.ExportLastTable(target, options.deleted);
  close(records);
  return code;
}

}  // namespace host
