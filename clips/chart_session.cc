// The knowledge base's charts over one wedgix.
#include "clips/chart_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/ansi_text.h"
#include "host/arg_client.h"
#include "host/chart_snapshots.h"
#include "host/program_host.h"

namespace clips {

namespace {

// Each limit covers a single wait. EndProgram can spend kExitTimeoutMs twice, so a wedgix that
// will not leave holds the caller for up to 10 seconds before SIGKILL.
constexpr int kAttachTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 5000;
constexpr int kPaintTimeoutMs = 10000;
constexpr char kChannelName[] = "WEDGIX.EXE";

// An empty variable counts as unset, and the headless backend outweighs both displays:
// DISPLAY=":0" with PLATFORM_BACKEND="headless" gives false.
bool DisplayNamed() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* backend = std::getenv("PLATFORM_BACKEND");
  bool named = (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
  return named && !(backend != nullptr && std::strcmp(backend, "headless") == 0);
}

}  // namespace

ChartSession::ChartSession(std::string wedgixPath, std::vector<std::pair<std::string, std::string>> environment)
    : wedgixPath_(std::move(wedgixPath)), environment_(std::move(environment)) {}

ChartSession::~ChartSession() { Shutdown(); }

// Goes from the end message to closing the channel to SIGKILL, taking each harsher step only when
// the wait before it ran out. With no program held it does nothing harmful, so failure paths and
// the destructor may call it at any time.
void ChartSession::EndProgram() {
  if (program_) {
    if (program_->Running()) {
      host::ArgClient client(*program_);
      (void)client.SendEnd();
      if (!program_->WaitExit(kExitTimeoutMs)) {
        program_->CloseChannel();
        if (!program_->WaitExit(kExitTimeoutMs)) {
          program_->Signal(SIGKILL);
          (void)program_->WaitExit(-1);
        }
      }
    }
    program_.reset();
  }
  // Released only once the program is gone, because a running wedgix saves its paints there.
  snapshots_.reset();
}

void ChartSession::Shutdown() { EndProgram(); }

bool ChartSession::EnsureProgram(Mode mode, Reasons* reasons) {
  // A wedgix that ended by itself is cleared here too, so the next chart starts a new one.
  if (program_ && (!program_->Running() || mode_ != mode)) EndProgram();
  if (program_) return true;
  host::ProgramHost::Options options;
  options.program = wedgixPath_;
  options.expectedName = kChannelName;
  options.environment = environment_;
  if (mode == Mode::kPictures) {
    snapshots_ = std::make_unique<host::ChartSnapshotDir>("qclips-chart");
    if (snapshots_->path().empty()) {
      reasons->push_back("no directory for the pictures: " + std::string(std::strerror(errno)));
      snapshots_.reset();
      return false;
    }
    // Added to the copy in options, so environment_ stays as given and a later start for the
    // display does not inherit these.
    options.environment.emplace_back("PLATFORM_BACKEND", "headless");
    options.environment.emplace_back("PLATFORM_SNAPSHOT_DIR", snapshots_->path());
  }
  std::string error;
  program_ = host::ProgramHost::Start(options, &error);
  if (!program_) {
    reasons->push_back("cannot start wedgix: " + error);
    snapshots_.reset();
    return false;
  }
  mode_ = mode;
  if (program_->Attach(kAttachTimeoutMs) != host::AttachOutcome::Accepted) {
    // The reason is built before EndProgram, which drops the program_ it reads from.
    reasons->push_back(program_->Running() ? std::string("wedgix did not attach") : program_->EndedBeforeAttachText());
    EndProgram();
    return false;
  }
  return true;
}

bool ChartSession::Show(const std::string& file, const std::string& title, const std::optional<std::string>& png,
                        Reasons* reasons) {
  std::string ansiFile, ansiTitle;
  if (!host::ArgTextFromUtf8(file, &ansiFile) || !host::ArgTextFromUtf8(title, &ansiTitle)) {
    reasons->push_back("the file name or the title holds a character code page 1252 lacks");
    return false;
  }
  Mode mode = png ? Mode::kPictures : Mode::kDisplay;
  if (!EnsureProgram(mode, reasons)) return false;
  // Only a notice, given once per session: the chart is still sent and the call can still succeed.
  if (mode == Mode::kDisplay && !DisplayNamed() && !saidNoDisplay_) {
    reasons->push_back("no display: wedgix draws off screen and nothing is shown; a picture file keeps the chart");
    saidNoDisplay_ = true;
  }
  // Read before sending, so that even a quick paint counts as new. After a fresh start with 0
  // paints, wanted is max(0, 1) + 1 = 2; with 5 already saved it is 6.
  int before = mode == Mode::kPictures ? snapshots_->Newest() : 0;
  host::ArgClient client(*program_);
  if (!client.SendText(0, ansiFile) || !client.SendText(0, ansiTitle)) {
    reasons->push_back("wedgix ended before it took the chart");
    EndProgram();
    return false;
  }
  if (mode == Mode::kDisplay) return true;
  // The window's first paint, before any chart, is never the chart.
  int wanted = std::max(before, 1) + 1;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPaintTimeoutMs);
  int painted = 0;
  for (;;) {
    // Looked at before the exit and deadline checks, so a picture saved just before either is
    // still taken.
    int newest = snapshots_->Newest();
    if (newest >= wanted) {
      painted = newest;
      break;
    }
    if (!program_->Running() || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Zero can only mean no picture, since wanted is at least 2.
  if (painted == 0) {
    std::string said = program_->Running() ? "" : program_->Stderr();
    reasons->push_back(program_->Running() ? "wedgix drew nothing for " + file
                                           : "wedgix ended without drawing " + file);
    if (!said.empty()) {
      if (said.back() == '\n') said.pop_back();
      reasons->push_back("wedgix said: " + host::Utf8FromAnsi(said));
    }
    // Ending wedgix keeps a late paint of this chart from being taken for the next one.
    EndProgram();
    return false;
  }
  std::string error;
  // A failed copy leaves wedgix running, ready for the next chart.
  if (!host::CopyPictureFile(snapshots_->Snapshot(painted), *png, &error)) {
    reasons->push_back("cannot write the picture: " + error);
    return false;
  }
  return true;
}

}  // namespace clips
