// qhost chart: starts wedgix, sends it each chart file name and title, waits
// between the charts (for Enter, or a number of seconds), then ends the
// exchange with code 129.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/arg_client.h"
#include "host/program_host.h"
#include "host/qhost_commands.h"

namespace {

const char kChartUsage[] =
    "usage: qhost chart [--wait SECONDS | --key] [--program PATH] FILE TITLE [FILE TITLE ...]\n"
    "\n"
    "Starts wedgix and shows each chart data file in its window under the\n"
    "title that follows it, one after the other, then ends the exchange.\n"
    "A chart file holds lines of LABEL,NUMBER.\n"
    "\n"
    "  --wait SECONDS  show each chart this long (may be a fraction)\n"
    "  --key           show each chart until Enter is pressed\n"
    "                  (the default when standard input is a terminal;\n"
    "                  otherwise the default is --wait 0)\n"
    "  --program PATH  the wedgix to run (default: the one beside qhost)\n"
    "\n"
    "Exit status: 0 when wedgix took every chart and ended with the exchange,\n"
    "1 when it ended early (a chart file it could not read, no channel),\n"
    "2 for a usage error.\n";

constexpr int kAttachTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 10000;

// Waits for Enter on standard input, or its end, while watching the
// program; false when the program ended first.
bool WaitForKey(ProgramHost& host) {
  std::fputs("qhost: press Enter for the next step\n", stderr);
  for (;;) {
    if (!host.Running()) return false;
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, 200);
    if (ready > 0) {
      char buffer[256];
      ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0 || std::memchr(buffer, '\n', static_cast<size_t>(got)) != nullptr) return true;
    }
  }
}

// Waits `seconds` while watching the program; false when it ended first.
bool WaitSeconds(ProgramHost& host, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    if (!host.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return host.Running();
}

}  // namespace

int RunChartCommand(int argc, char** argv) {
  bool waitForKey = isatty(STDIN_FILENO) != 0;
  double seconds = 0;
  std::string program;
  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kChartUsage, stdout);
      return 0;
    } else if (argument == "--key") {
      waitForKey = true;
    } else if (argument == "--wait" && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(seconds >= 0)) {
        std::fprintf(stderr, "qhost chart: bad --wait '%s'\n", argv[i]);
        return 2;
      }
      waitForKey = false;
    } else if (argument == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (argument.size() > 1 && argument[0] == '-' && texts.empty()) {
      std::fprintf(stderr, "qhost chart: unknown option '%s'\n\n%s", argument.c_str(), kChartUsage);
      return 2;
    } else {
      texts.push_back(argument);
    }
  }
  if (texts.empty() || texts.size() % 2 != 0) {
    std::fputs(kChartUsage, stderr);
    return 2;
  }

  ProgramHost::Options options;
  options.program = program.empty() ? ResolveProgram("wedgix") : program;
  options.expectedName = "WEDGIX.EXE";
  options.captureStderr = false;
  std::string error;
  auto host = ProgramHost::Start(options, &error);
  if (!host) {
    std::fprintf(stderr, "qhost chart: %s\n", error.c_str());
    return 1;
  }
  if (host->Attach(kAttachTimeoutMs) != AttachOutcome::Accepted) {
    std::fputs("qhost chart: wedgix did not attach\n", stderr);
    return 1;
  }
  ArgClient client(*host);
  bool running = true;
  for (size_t i = 0; i < texts.size() && running; i += 2) {
    std::string file, title;
    if (!ArgTextFromUtf8(texts[i], &file) || !ArgTextFromUtf8(texts[i + 1], &title)) {
      std::fputs("qhost chart: a text holds a character Windows ANSI lacks\n", stderr);
      client.SendEnd();
      host->WaitExit(kExitTimeoutMs);
      return 2;
    }
    running = client.SendText(0, file) && client.SendText(0, title);
    if (running) running = waitForKey ? WaitForKey(*host) : WaitSeconds(*host, seconds);
  }
  if (running) client.SendEnd();
  std::optional<int> code = host->WaitExit(kExitTimeoutMs);
  if (!running) {
    std::fputs("qhost chart: wedgix ended before the exchange did\n", stderr);
    return 1;
  }
  if (!code) {
    std::fputs("qhost chart: wedgix did not end\n", stderr);
    return 1;
  }
  return 0;
}
