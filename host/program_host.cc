// Starting a program on a channel and speaking the host's side of it.
#include "host/program_host.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

extern char** environ;

namespace host {

namespace {

constexpr int kSignalGraceMs = 1000;    // after the channel closes, before SIGTERM
constexpr int kTerminateGraceMs = 2000; // after SIGTERM, before SIGKILL
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kAttachExitWaitMs = 1000;  // for a program that closed its channel unattached

// The hosts alive in this process, for the signal thread. Never destroyed:
// the signal thread may still hold it while the process exits.
std::mutex& HostsMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::vector<ProgramHost*>& LiveHosts() {
  static auto* hosts = new std::vector<ProgramHost*>;
  return *hosts;
}

// The terminal's settings as the process found them.
struct SavedTerminal {
  bool saved = false;
  termios attributes{};
};
SavedTerminal& TerminalState() {
  static SavedTerminal state;
  return state;
}

sigset_t EndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

std::string HowItEnded(int code) {
  if (code >= 128) return "it was killed by signal " + std::to_string(code - 128);
  return "it ended with exit code " + std::to_string(code);
}

constexpr uint16_t kAttachCode = 0xFFFF;
constexpr uint16_t kAcceptCode = 0;
constexpr uint16_t kRefuseCode = 1;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// How long a receive looks for a message before it blocks: QLINK_SPIN_US
// microseconds (default 50, 0 switches it off, at most 10 ms), and nothing
// when this process may run on one CPU only. Taken once per host, at its
// first receive.
int64_t HostSpinBudgetNs() {
  int64_t us = 50;
  if (const char* text = std::getenv("QLINK_SPIN_US")) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    us = (*text != '\0' && *end == '\0' && value >= 0) ? std::min<int64_t>(value, 10000) : 0;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) us = 0;
  return us * 1000;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::unique_ptr<ProgramHost> ProgramHost::Start(const Options& options, std::string* error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  int errPipe[2] = {-1, -1};
  if (options.captureStderr && pipe2(errPipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    return nullptr;
  }

  // The child's environment: ours, with QLINK_FD and the options applied.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  variables.erase("QLINK_FD");
  if (options.giveChannel) variables["QLINK_FD"] = std::to_string(pair[1]);
  for (const auto& [name, value] : options.environment) variables[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argText{options.program};
  argText.insert(argText.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto itself clears close-on-exec for the child's end of the channel.
  if (options.giveChannel) posix_spawn_file_actions_adddup2(&actions, pair[1], pair[1]);
  if (options.captureStderr) posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // The program starts with no signal blocked, whatever this process blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (options.ownProcessGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (options.captureStderr) close(errPipe[1]);
  if (rc != 0) {
    *error = "cannot start " + options.program + ": " + std::strerror(rc);
    close(pair[0]);
    if (options.captureStderr) close(errPipe[0]);
    return nullptr;
  }

  std::unique_ptr<ProgramHost> host(new ProgramHost());
  host->pid_ = pid;
  host->channel_ = pair[0];
  host->expectedName_ = options.expectedName;
  host->refuseAttach_ = options.refuseAttach;
  size_t slash = options.program.rfind('/');
  host->programName_ = slash == std::string::npos ? options.program : options.program.substr(slash + 1);
  auto runtime = variables.find("XDG_RUNTIME_DIR");
  if (runtime != variables.end()) host->runtimeDirectory_ = runtime->second;
  if (options.captureStderr) {
    host->stderrFd_ = errPipe[0];
    fcntl(host->stderrFd_, F_SETFL, fcntl(host->stderrFd_, F_GETFL) | O_NONBLOCK);
    host->stderrReader_ = std::thread([raw = host.get()] { raw->CollectStderr(); });
  }
  {
    std::lock_guard<std::mutex> lock(HostsMutex());
    LiveHosts().push_back(host.get());
  }
  return host;
}

ProgramHost::~ProgramHost() {
  {
    // Waits here while a signal is ending the programs: the process then
    // exits from the signal thread.
    std::lock_guard<std::mutex> lock(HostsMutex());
    auto& hosts = LiveHosts();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
  }
  CloseChannel();
  if (pid_ > 0 && !ReapIfEnded().has_value()) {
    if (!WaitExit(200).has_value()) {
      kill(pid_, SIGKILL);
      WaitExit(-1);
    }
  }
  std::lock_guard<std::mutex> join(joinMutex_);
  if (stderrReader_.joinable()) stderrReader_.join();
}

// A reader thread keeps the pipe from filling while nobody asks; Stderr()
// drains it as well, so what the program wrote before its last reply is
// there without waiting for the thread.
void ProgramHost::CollectStderr() {
  for (;;) {
    pollfd entry{stderrFd_, POLLIN, 0};
    if (poll(&entry, 1, -1) < 0 && errno != EINTR) break;
    std::lock_guard<std::mutex> lock(stderrMutex_);
    if (!DrainStderrLocked()) break;
  }
  std::lock_guard<std::mutex> lock(stderrMutex_);
  close(stderrFd_);
  stderrFd_ = -1;
}

bool ProgramHost::DrainStderrLocked() const {
  if (stderrFd_ < 0 || stderrEnded_) return false;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(stderrFd_, chunk, sizeof chunk);
    if (got > 0) {
      stderr_.append(chunk, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    stderrEnded_ = true;  // end of file, or the pipe failed
    return false;
  }
}

std::string ProgramHost::Stderr() const {
  std::lock_guard<std::mutex> lock(stderrMutex_);
  DrainStderrLocked();
  return stderr_;
}

std::string ProgramHost::LockFileFor(const std::string& channelName) const {
  // The programs' single-copy rule: <dir>/<channel name>.lock, <dir> being
  // $XDG_RUNTIME_DIR or /tmp/qlink-<uid>.
  std::string directory = runtimeDirectory_;
  if (directory.empty()) directory = "/tmp/qlink-" + std::to_string(getuid());
  return directory + "/" + channelName + ".lock";
}

std::string ProgramHost::EndedBeforeAttachText() const {
  if (!heldLockFile_.empty())
    return "another " + programName_ + " is running for this user: " + heldLockFile_;
  return programName_ + " ended before it attached";
}

AttachOutcome ProgramHost::Attach(int timeoutMs) {
  HostMessage message;
  switch (Receive(&message, timeoutMs)) {
    case ReceiveOutcome::TimedOut: return AttachOutcome::TimedOut;
    case ReceiveOutcome::Closed: {
      // A second copy ends at once and says nothing: whether another copy
      // holds the lock tells that case apart (it cannot be taken while
      // held). The program itself may hold it until it has ended.
      heldLockFile_.clear();
      if (!expectedName_.empty() && WaitExit(kAttachExitWaitMs).has_value()) {
        std::string lock = LockFileFor(expectedName_);
        int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
          if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) heldLockFile_ = lock;
          close(fd);
        }
      }
      return AttachOutcome::Exited;
    }
    case ReceiveOutcome::Message: break;
  }
  if (message.code != kAttachCode) {
    Send(kRefuseCode, nullptr, 0);
    return AttachOutcome::Refused;
  }
  size_t end = 0;
  while (end < message.data.size() && message.data[end] != 0) ++end;
  attachedName_.assign(message.data.begin(), message.data.begin() + static_cast<long>(end));
  bool accept = !refuseAttach_ && (expectedName_.empty() || attachedName_ == expectedName_);
  Send(accept ? kAcceptCode : kRefuseCode, nullptr, 0);
  return accept ? AttachOutcome::Accepted : AttachOutcome::Refused;
}

bool ProgramHost::Send(uint16_t code, const std::vector<uint8_t>& data) {
  return Send(code, data.data(), data.size());
}

bool ProgramHost::Send(uint16_t code, const void* data, size_t length) {
  if (channel_ < 0) return false;
  uint8_t header[2] = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)};
  iovec parts[2] = {{header, 2}, {const_cast<void*>(data), length}};
  msghdr packet{};
  packet.msg_iov = parts;
  packet.msg_iovlen = length > 0 ? 2 : 1;
  for (;;) {
    if (sendmsg(channel_, &packet, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool ProgramHost::SendRawPacket(const void* bytes, size_t length) {
  if (channel_ < 0) return false;
  for (;;) {
    if (send(channel_, bytes, length, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

ReceiveOutcome ProgramHost::Receive(HostMessage* message, int timeoutMs) {
  if (channel_ < 0) return ReceiveOutcome::Closed;
  // One buffer for every message: no allocation per receive.
  std::vector<uint8_t>& packet = receiveBuffer_;
  if (packet.empty()) packet.resize(2 + 65536);
  // The receive itself waits: first a look for a short while (a program that
  // answers at once is met without a sleep and a wake-up), then a blocking
  // receive whose socket timeout is the time left. The timeout is set only
  // when it changes, so a steady caller pays no system call for it.
  const int64_t start = NowNs();
  const int64_t deadline = timeoutMs < 0 ? -1 : start + int64_t{timeoutMs} * 1000000;
  if (spinBudgetNs_ < 0) spinBudgetNs_ = HostSpinBudgetNs();
  const int64_t spinEnd = start + spinBudgetNs_;
  for (;;) {
    int64_t now = NowNs();
    bool look = now < spinEnd || (deadline >= 0 && now >= deadline);
    if (!look && !SetReceiveTimeout(deadline < 0 ? -1 : deadline - now)) look = true;
    ssize_t got = recv(channel_, packet.data(), packet.size(), look ? MSG_DONTWAIT : 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (deadline >= 0 && NowNs() >= deadline) return ReceiveOutcome::TimedOut;
      continue;
    }
    if (got <= 0) return ReceiveOutcome::Closed;
    if (got < 2) continue;  // not a message; the program side never sends these
    message->code = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
    message->data.assign(packet.begin() + 2, packet.begin() + got);
    return ReceiveOutcome::Message;
  }
}

bool ProgramHost::SetReceiveTimeout(int64_t ns) {
  // Whole microseconds, at least one (a zero timeout means "for ever").
  int64_t us = ns < 0 ? 0 : std::max<int64_t>(1, (ns + 999) / 1000);
  // A timeout within a millisecond of the one set is good enough (the
  // kernel counts it in clock ticks anyway); the caller keeps the deadline.
  if (receiveTimeoutUs_ >= 0 && (us == 0) == (receiveTimeoutUs_ == 0) &&
      std::llabs(us - receiveTimeoutUs_) < 1000)
    return true;
  timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  if (setsockopt(channel_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  receiveTimeoutUs_ = us;
  return true;
}

std::optional<int> ProgramHost::ReapIfEnded() {
  std::lock_guard<std::mutex> lock(exitMutex_);
  if (exitCode_.has_value() || pid_ <= 0) return exitCode_;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) exitCode_ = ExitCodeFromStatus(status);
  // Reaped elsewhere (a caller's own waitpid): the program has ended, and
  // how is not known; waiting for it again would wait for ever.
  if (done < 0 && errno == ECHILD) exitCode_ = -1;
  return exitCode_;
}

std::optional<int> ProgramHost::WaitExit(int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    std::optional<int> code = ReapIfEnded();
    if (code.has_value()) {
      // The program's end closed its standard error: once the reader has
      // taken the last bytes, Stderr() holds everything it wrote.
      std::lock_guard<std::mutex> join(joinMutex_);
      if (stderrReader_.joinable()) stderrReader_.join();
      return code;
    }
    if (timeoutMs >= 0 && NowMs() >= deadline) return std::nullopt;
    usleep(2000);
  }
}

bool ProgramHost::Running() { return !WaitExit(0).has_value(); }

void ProgramHost::Signal(int signal) {
  if (pid_ > 0 && !ReapIfEnded().has_value()) kill(pid_, signal);
}

std::string ProgramHost::EndForSignal(const char* signalName) {
  std::string line = "qhost: " + std::string(signalName) + ": ";
  if (std::optional<int> code = ReapIfEnded()) return line + programName_ + " had ended: " + HowItEnded(*code);
  // Not closed: the caller's thread may be using the descriptor. A shut
  // down socket reads as the end of the channel on both sides.
  {
    std::lock_guard<std::mutex> lock(exitMutex_);
    if (channel_ >= 0) shutdown(channel_, SHUT_RDWR);
  }
  line += "closed " + programName_ + "'s channel";
  auto waitFor = [this](int ms) {
    int64_t deadline = NowMs() + ms;
    for (;;) {
      if (std::optional<int> code = ReapIfEnded()) return code;
      if (NowMs() >= deadline) return std::optional<int>();
      usleep(2000);
    }
  };
  if (std::optional<int> code = waitFor(kSignalGraceMs)) return line + "; " + HowItEnded(*code);
  kill(pid_, SIGTERM);
  line += "; it had not ended after " + std::to_string(kSignalGraceMs) + " ms, so it was sent SIGTERM";
  if (std::optional<int> code = waitFor(kTerminateGraceMs)) return line + "; " + HowItEnded(*code);
  kill(pid_, SIGKILL);
  std::optional<int> code = waitFor(kTerminateGraceMs);
  return line + "; it did not end after SIGTERM either and was killed" +
         (code.has_value() ? "" : " (it has still not ended)");
}

void ProgramHost::EndAllForSignal(int signal) {
  std::lock_guard<std::mutex> lock(HostsMutex());
  // A line editor may have the terminal in its own mode: the user's shell
  // gets it back as it was when the process started.
  if (TerminalState().saved) tcsetattr(STDIN_FILENO, TCSANOW, &TerminalState().attributes);
  std::fflush(stdout);
  std::string report;
  for (ProgramHost* host : LiveHosts()) report += host->EndForSignal(SignalName(signal)) + "\n";
  if (report.empty()) report = std::string("qhost: ") + SignalName(signal) + ": no program was running\n";
  std::fflush(stdout);
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  _exit(128 + signal);
}

namespace {

std::atomic<void (*)()>& InterruptHook() {
  static std::atomic<void (*)()> hook{nullptr};
  return hook;
}

}  // namespace

void ProgramHost::RouteInterrupts(void (*hook)()) { InterruptHook().store(hook); }

void ProgramHost::EndProgramsOnSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  TerminalState().saved = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &TerminalState().attributes) == 0;
  sigset_t set = EndingSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      while (sigwait(&set, &signal) != 0) {
      }
      void (*hook)() = InterruptHook().load();
      if (signal == SIGINT && hook != nullptr) {
        hook();
        continue;
      }
      EndAllForSignal(signal);
    }
  }).detach();
}

void ProgramHost::CloseChannel() {
  std::lock_guard<std::mutex> lock(exitMutex_);  // not while a signal shuts it down
  if (channel_ >= 0) {
    close(channel_);
    channel_ = -1;
  }
}

}  // namespace host
