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
#include "host/program_host.h"

namespace clips {

namespace {

constexpr int kAttachTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 5000;
constexpr int kPaintTimeoutMs = 10000;
constexpr char kChannelName[] = "WEDGIX.EXE";
constexpr char kSnapshotPrefix[] = "WEDGIX-";
constexpr char kSnapshotEnding[] = ".png";
constexpr size_t kLongestSnapshotNumber = 6;

// The number of the newest finished snapshot in `directory`, 0 for none.
int NewestSnapshot(const std::string& directory) {
  int newest = 0;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return 0;
  const size_t prefix = sizeof kSnapshotPrefix - 1;
  const size_t ending = sizeof kSnapshotEnding - 1;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() <= prefix + ending || name.compare(0, prefix, kSnapshotPrefix) != 0 ||
        name.compare(name.size() - ending, ending, kSnapshotEnding) != 0)
      continue;
    std::string digits = name.substr(prefix, name.size() - prefix - ending);
    if (digits.size() > kLongestSnapshotNumber || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    newest = std::max(newest, std::atoi(digits.c_str()));
  }
  closedir(dir);
  return newest;
}

std::string SnapshotPath(const std::string& directory, int number) {
  return directory + "/" + kSnapshotPrefix + std::to_string(number) + kSnapshotEnding;
}

void RemoveDirectory(const std::string& directory) {
  if (directory.empty()) return;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((directory + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(directory.c_str());
}

// Copies `from` to `to` through a file beside `to`, renamed at the end, so
// `to` is never seen half written.
bool CopyPicture(const std::string& from, const std::string& to, std::string* error) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = from + ": " + std::strerror(errno);
    return false;
  }
  std::string partial = to + ".part-" + std::to_string(getpid());
  int out = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    *error = to + ": " + std::strerror(errno);
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  while (ok) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = from + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < got && ok;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        *error = to + ": " + std::strerror(errno);
        ok = false;
      } else {
        done += put;
      }
    }
  }
  close(in);
  if (close(out) != 0 && ok) {
    *error = to + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(partial.c_str(), to.c_str()) != 0) {
    *error = to + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(partial.c_str());
  return ok;
}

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
  RemoveDirectory(snapshotDirectory_);
  snapshotDirectory_.clear();
}

void ChartSession::Shutdown() { EndProgram(); }

bool ChartSession::EnsureProgram(Mode mode, Reasons* reasons) {
  if (program_ && (!program_->Running() || mode_ != mode)) EndProgram();
  if (program_) return true;
  host::ProgramHost::Options options;
  options.program = wedgixPath_;
  options.expectedName = kChannelName;
  options.environment = environment_;
  if (mode == Mode::kPictures) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/qclips-chart-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      reasons->push_back("no directory for the pictures: " + std::string(std::strerror(errno)));
      return false;
    }
    snapshotDirectory_ = name.data();
    options.environment.emplace_back("PLATFORM_BACKEND", "headless");
    options.environment.emplace_back("PLATFORM_SNAPSHOT_DIR", snapshotDirectory_);
  }
  std::string error;
  program_ = host::ProgramHost::Start(options, &error);
  if (!program_) {
    reasons->push_back("cannot start wedgix: " + error);
    RemoveDirectory(snapshotDirectory_);
    snapshotDirectory_.clear();
    return false;
  }
  mode_ = mode;
  if (program_->Attach(kAttachTimeoutMs) != host::AttachOutcome::Accepted) {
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
  if (mode == Mode::kDisplay && !DisplayNamed() && !saidNoDisplay_) {
    reasons->push_back("no display: wedgix draws off screen and nothing is shown; a picture file keeps the chart");
    saidNoDisplay_ = true;
  }
  int before = mode == Mode::kPictures ? NewestSnapshot(snapshotDirectory_) : 0;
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
    int newest = NewestSnapshot(snapshotDirectory_);
    if (newest >= wanted) {
      painted = newest;
      break;
    }
    if (!program_->Running() || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (painted == 0) {
    std::string said = program_->Running() ? "" : program_->Stderr();
    reasons->push_back(program_->Running() ? "wedgix drew nothing for " + file
                                           : "wedgix ended without drawing " + file);
    if (!said.empty()) {
      if (said.back() == '\n') said.pop_back();
      reasons->push_back("wedgix said: " + host::Utf8FromAnsi(said));
    }
    EndProgram();
    return false;
  }
  std::string error;
  if (!CopyPicture(SnapshotPath(snapshotDirectory_, painted), *png, &error)) {
    reasons->push_back("cannot write the picture: " + error);
    return false;
  }
  return true;
}

}  // namespace clips
