// qclips: the expert-system shell with the programs as its functions.
// `qclips FILE.clp...` loads each file, then resets and runs; `qclips`
// alone gives the shell's prompt.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "clips/chart_session.h"
#include "clips/shell_functions.h"
#include "clips/string_tools.h"
#include "clips/table_session.h"
#include "host/program_directory.h"
#include "host/program_host.h"

extern "C" {
#include <clips.h>
}

namespace clips {

namespace {

const char kUsage[] =
    "usage: qclips [FILE.clp...]\n"
    "       qclips --help | --version\n"
    "\n"
    "The expert-system shell with the table server, the string tools and the\n"
    "chart program as its functions. With files: loads each in order, then\n"
    "(reset) and (run), and exits 0, or with the code of (exit N). Without:\n"
    "the shell's prompt.\n"
    "\n"
    "functions:\n"
    "  (table-open ?file)            the slot, or FALSE\n"
    "  (table-close ?slot)           TRUE / FALSE\n"
    "  (table-count ?slot)  (table-position ?slot)\n"
    "  (table-goto ?slot ?n)  (table-next ?slot)\n"
    "  (table-fields ?slot)          the field names\n"
    "  (table-get ?slot ?field)  (table-put ?slot ?field ?value)\n"
    "  (table-store ?slot)  (table-delete ?slot)  (table-recall ?slot)\n"
    "  (table-append ?slot)  (table-insert ?slot)  (table-blank ?slot)\n"
    "  (table-pack ?slot)\n"
    "  (table-assert-records ?slot ?template)  (table-update ?slot ?fact)\n"
    "  (txt-put ?subject ?insertion ?position words|chars)\n"
    "  (txt-cut ?subject ?position ?count words|chars)\n"
    "  (txt-take ?subject ?position ?count words|chars)\n"
    "  (txt-seek ?subject ?pattern ?start ?case ?whole words|chars)\n"
    "  (txt-tally ?subject)          (characters words lines)\n"
    "  (pie-chart ?file ?title [?png])\n"
    "\n"
    "The programs are found beside qclips. Every failure's reason is one\n"
    "line on werror (standard error), naming the function.\n";

// Above the shell's standard routers, below those a knowledge base may add
// to catch its output (dribble and the like use 40 and above).
constexpr int kErrorRouterPriority = 30;

struct Programs {
  explicit Programs(const std::string& directory)
      : tables(directory + "/tablink"), tools(directory), charts(directory + "/wedgix") {}
  void Shutdown() {
    tables.Shutdown();
    charts.Shutdown();
  }
  TableSession tables;
  StringTools tools;
  ChartSession charts;
};

// A router that takes no input or output: it is there for its exit
// function, which the shell calls before (exit) ends the process.
int NoRouterName(void*, const char*) { return 0; }

// The shell's own routers send werror to standard output with the rest;
// this one takes werror (the shell's error messages and every function's
// reason lines) and writes it to standard error.
int IsErrorRouter(void*, const char* name) { return std::strcmp(name, WERROR) == 0; }
int PrintError(void*, const char*, const char* text) {
  std::fputs(text, stderr);
  return 1;
}
int EndPrograms(void* env, int) {
  static_cast<Programs*>(GetEnvironmentRouterContext(env))->Shutdown();
  return 1;
}

// At the prompt, the shell's own standard-input router reads on past the
// end of its input for ever; this one ends the session there as (exit)
// does, so `qclips < commands` and Ctrl-D end.
int IsInputRouter(void*, const char* name) { return std::strcmp(name, STDIN) == 0; }
int ReadInput(void* env, const char*) {
  int c = std::getc(stdin);
  if (c == EOF) {
    std::fputs("\n", stdout);  // the last prompt's line
    EnvExitRouter(env, EXIT_SUCCESS);
  }
  return c;
}
int UnreadInput(void*, int c, const char*) { return std::ungetc(c, stdin); }

// The answer to --help, --version or an unknown option: the exit status;
// none when the arguments are files to run (or none at all).
std::optional<int> AnswerOptions(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qclips %s\n", QCLIPS_VERSION);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "qclips: unknown option %s\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  return std::nullopt;
}

// The programs' functions and the routers that end the programs with the
// shell and keep its errors apart; false, said on standard error, when the
// shell refuses one.
bool AddFunctionsAndRouters(void* env, Sessions* sessions, Programs* programs) {
  if (!DefineShellFunctions(env, sessions) ||
      !EnvAddRouterWithContext(env, "qclips-programs", 0, NoRouterName, nullptr, nullptr, nullptr, EndPrograms,
                               programs) ||
      !EnvAddRouter(env, "qclips-werror", kErrorRouterPriority, IsErrorRouter, PrintError, nullptr, nullptr, nullptr)) {
    std::fputs("qclips: the shell refused the functions\n", stderr);
    return false;
  }
  return true;
}

// Loads each file in turn, then resets and runs; the exit status (1 at the
// first file that cannot be opened or has errors, and nothing is run).
int LoadAndRun(void* env, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int loaded = EnvLoad(env, argv[i]);
    if (loaded == 0) {
      std::fprintf(stderr, "qclips: cannot open %s\n", argv[i]);
      return 1;
    }
    if (loaded < 0) {
      std::fprintf(stderr, "qclips: %s has errors\n", argv[i]);
      return 1;
    }
  }
  EnvReset(env);
  EnvRun(env, -1);
  return 0;
}

int Main(int argc, char** argv) {
  if (std::optional<int> answered = AnswerOptions(argc, argv)) return *answered;
  // Before any thread: SIGINT, SIGTERM and SIGHUP end the programs cleanly.
  host::ProgramHost::EndProgramsOnSignals();

  Programs programs(host::ProgramDirectory().value_or("."));
  Sessions sessions{programs.tables, programs.tools, programs.charts};
  void* env = CreateEnvironment();
  if (env == nullptr) {
    std::fputs("qclips: the shell could not make its environment\n", stderr);
    return 1;
  }
  if (!AddFunctionsAndRouters(env, &sessions, &programs)) return 1;
  if (argc == 1) {
    if (!EnvAddRouter(env, "qclips-input", kErrorRouterPriority, IsInputRouter, nullptr, ReadInput, UnreadInput,
                      nullptr)) {
      std::fputs("qclips: the shell refused its input router\n", stderr);
      return 1;
    }
    CommandLoop(env);  // ends the process through (exit) or the end of the input
    return 0;
  }
  int status = LoadAndRun(env, argc, argv);
  programs.Shutdown();
  DestroyEnvironment(env);
  return status;
}

}  // namespace

}  // namespace clips

int main(int argc, char** argv) { return clips::Main(argc, argv); }
