// qhost chart: starts wedgix, sends it each chart file name and title, waits
// between the charts (for Enter, or a number of seconds), then ends the
// exchange with code 129. With --png wedgix draws off screen and each
// chart's picture is copied out of its snapshots.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/arg_client.h"
#include "host/ascii_case.h"
#include "host/chart_snapshots.h"
#include "host/program_host.h"
#include "host/qhost_commands.h"

namespace host {

namespace {

const char kChartUsage[] =
    "usage: qhost chart [--wait SECONDS | --key | --png FILE] [--program PATH]\n"
    "                   FILE TITLE [FILE TITLE ...]\n"
    "\n"
    "Starts wedgix and shows each chart data file in its window under the\n"
    "title that follows it, one after the other, then ends the exchange.\n"
    "A chart file holds lines of LABEL,NUMBER.\n"
    "\n"
    "  --wait SECONDS  show each chart this long (may be a fraction)\n"
    "  --key           show each chart until Enter is pressed\n"
    "                  (the default when standard input is a terminal;\n"
    "                  otherwise the default is --wait 0)\n"
    "  --png FILE      draw off screen (with or without a display) and write\n"
    "                  each chart as a PNG picture: the first to FILE, the\n"
    "                  second to FILE-2 (x.png: x-2.png), and so on; prints\n"
    "                  each picture's path (no window: --wait and --key\n"
    "                  do not apply)\n"
    "  --program PATH  the wedgix to run (default: the one beside qhost)\n"
    "\n"
    "Exit status: 0 when wedgix took every chart and ended with the exchange,\n"
    "1 when it ended early (a chart file it could not read, no channel),\n"
    "2 for a usage error.\n";

constexpr int kAttachTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 10000;
constexpr int kPaintTimeoutMs = 10000;

// Where chart `n` (from 1) goes: FILE, then FILE-2 ..., with the number put
// before a ".png" ending.
std::string PicturePath(const std::string& file, size_t n) {
  if (n == 1) return file;
  std::string suffix = "-" + std::to_string(n);
  size_t slash = file.rfind('/');
  size_t dot = file.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) && file.size() - dot == 4) {
    if (Lower(file.substr(dot)) == ".png") return file.substr(0, dot) + suffix + file.substr(dot);
  }
  return file + suffix;
}

// Waits for a snapshot newer than `after` (and never the first, which is
// the window before any chart) while wedgix runs; its number, or 0.
int WaitForPaint(ProgramHost& host, const ChartSnapshotDir& snapshots, int after) {
  int wanted = std::max(after, 1) + 1;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPaintTimeoutMs);
  for (;;) {
    int newest = snapshots.Newest();
    if (newest >= wanted) return newest;
    if (!host.Running() || std::chrono::steady_clock::now() > until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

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

// How the charts are shown: in a window for a while or until Enter, or
// drawn off screen and kept as pictures.
struct ChartPacing {
  bool waitForKey = false;
  double seconds = 0;
  std::string png;                       // empty: in a window
  std::optional<ChartSnapshotDir> snapshots;  // with png: where wedgix draws
};

// Says so when nothing will be seen: no display (or the headless backend)
// and no folder for snapshots.
void WarnWhenNothingIsShown() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* backend = std::getenv("PLATFORM_BACKEND");
  const char* snapshotDir = std::getenv("PLATFORM_SNAPSHOT_DIR");
  bool noDisplay = (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0');
  bool headless = noDisplay || (backend != nullptr && std::strcmp(backend, "headless") == 0);
  if (headless && (snapshotDir == nullptr || *snapshotDir == '\0'))
    std::fputs("qhost chart: no display: wedgix draws off screen and nothing is shown; "
               "--png FILE keeps the pictures\n",
               stderr);
}

// Starts wedgix (drawing into `snapshots` when there are any) and takes its
// attach; null, with the reason printed, when either fails.
std::unique_ptr<ProgramHost> StartWedgix(const std::string& program, const ChartSnapshotDir* snapshots) {
  ProgramHost::Options options;
  options.program = program.empty() ? ResolveProgram("wedgix") : program;
  options.expectedName = "WEDGIX.EXE";
  options.captureStderr = false;
  if (snapshots != nullptr) {
    options.environment = {{"PLATFORM_BACKEND", "headless"}, {"PLATFORM_SNAPSHOT_DIR", snapshots->path()}};
  }
  std::string error;
  auto host = ProgramHost::Start(options, &error);
  if (!host) {
    std::fprintf(stderr, "qhost chart: %s\n", error.c_str());
    return nullptr;
  }
  if (host->Attach(kAttachTimeoutMs) != AttachOutcome::Accepted) {
    std::fputs("qhost chart: wedgix did not attach\n", stderr);
    return nullptr;
  }
  return host;
}

// After a chart was sent off screen: waits for wedgix to paint it and copies
// the picture to `picture`. An exit code when qhost must stop now; nullopt
// to go on, with `running` false when wedgix has ended.
std::optional<int> KeepPicture(ProgramHost& host, ArgClient& client, const ChartSnapshotDir& snapshots, int before,
                               const std::string& chartFile, const std::string& picture, bool* running) {
  int painted = WaitForPaint(host, snapshots, before);
  if (painted == 0) {
    *running = host.Running();
    if (!*running) return std::nullopt;
    std::fprintf(stderr, "qhost chart: wedgix drew nothing for %s\n", chartFile.c_str());
    host.CloseChannel();
    host.WaitExit(kExitTimeoutMs);
    return 1;
  }
  std::string error;
  if (!CopyPictureFile(snapshots.Snapshot(painted), picture, &error)) {
    std::fprintf(stderr, "qhost chart: cannot write the picture: %s\n", error.c_str());
    client.SendEnd();
    host.WaitExit(kExitTimeoutMs);
    return 1;
  }
  return std::nullopt;
}

// Sends each chart file and title (`texts`, in pairs, UTF-8) and waits
// between them as `pacing` says. An exit code when qhost must stop early;
// nullopt when every chart went, or wedgix ended (`running` false).
std::optional<int> SendCharts(ProgramHost& host, ArgClient& client, const std::vector<std::string>& texts,
                              const ChartPacing& pacing, bool* running, std::vector<std::string>* pictures) {
  for (size_t i = 0; i < texts.size() && *running; i += 2) {
    std::string file, title;
    if (!ArgTextFromUtf8(texts[i], &file) || !ArgTextFromUtf8(texts[i + 1], &title)) {
      std::fputs("qhost chart: a text holds a character Windows ANSI lacks\n", stderr);
      client.SendEnd();
      host.WaitExit(kExitTimeoutMs);
      return 2;
    }
    int before = pacing.snapshots ? pacing.snapshots->Newest() : 0;
    *running = client.SendText(0, file) && client.SendText(0, title);
    if (*running && pacing.snapshots) {
      std::string picture = PicturePath(pacing.png, i / 2 + 1);
      if (auto code = KeepPicture(host, client, *pacing.snapshots, before, texts[i], picture, running)) return code;
      if (!*running) break;
      pictures->push_back(picture);
    } else if (*running) {
      *running = pacing.waitForKey ? WaitForKey(host) : WaitSeconds(host, pacing.seconds);
    }
  }
  return std::nullopt;
}

// Reads qhost chart's options into `pacing` and `program`. An exit code when
// the command ends here (help, or a usage error), nullopt to go on with the
// charts from argv[optind].
std::optional<int> ParseChartOptions(int argc, char** argv, ChartPacing* pacing, std::string* program) {
  pacing->waitForKey = isatty(STDIN_FILENO) != 0;
  // "+" (options first): options come before the charts; a title may start with '-'.
  bool helped = false;
  OptionStep step = ParseOptions(
      "chart", argc, argv, {{"help", false, 'h'}, {"key", false}, {"wait", true}, {"png", true}, {"program", true}},
      true, [&](const std::string& name, const char* value) {
        if (name == "help") {
          helped = true;
          return OptionStep::kStop;
        }
        if (name == "key") {
          pacing->waitForKey = true;
        } else if (name == "wait") {
          if (!ParseDecimalOption("chart", "--wait", value, 0, 86400, &pacing->seconds)) return OptionStep::kFail;
          pacing->waitForKey = false;
        } else if (name == "png") {
          if (*value == '\0') {
            std::fputs("qhost chart: --png needs a file name\n", stderr);
            return OptionStep::kFail;
          }
          pacing->png = value;
        } else {
          *program = value;
        }
        return OptionStep::kNext;
      });
  if (step == OptionStep::kFail) return 2;
  if (helped) {
    std::fputs(kChartUsage, stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace

int RunChartCommand(int argc, char** argv) {
  ChartPacing pacing;
  std::string program;
  if (auto code = ParseChartOptions(argc, argv, &pacing, &program)) return *code;
  std::vector<std::string> texts(argv + optind, argv + argc);
  if (texts.empty() || texts.size() % 2 != 0) {
    std::fputs(kChartUsage, stderr);
    return 2;
  }

  if (!pacing.png.empty()) {
    pacing.snapshots.emplace("qhost-chart");
    if (pacing.snapshots->path().empty()) {
      std::fprintf(stderr, "qhost chart: no temporary directory for the pictures: %s\n", std::strerror(errno));
      return 1;
    }
    pacing.waitForKey = false;
  } else {
    WarnWhenNothingIsShown();
  }
  auto host = StartWedgix(program, pacing.snapshots ? &*pacing.snapshots : nullptr);
  if (!host) return 1;
  ArgClient client(*host);
  bool running = true;
  std::vector<std::string> pictures;
  if (auto code = SendCharts(*host, client, texts, pacing, &running, &pictures)) return *code;
  if (running) client.SendEnd();
  std::optional<int> code = host->WaitExit(kExitTimeoutMs);
  for (const std::string& picture : pictures) std::printf("%s\n", picture.c_str());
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

}  // namespace host
