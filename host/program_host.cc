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
#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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
#include <utility>

#include "host/host_rings.h"
#include "host/ring_send.h"
#include "platform/qlink_wire.h"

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

constexpr uint16_t kAttachCode = platform::kQLinkAttachCode;
constexpr uint16_t kAcceptCode = platform::kQLinkAcceptCode;
constexpr uint16_t kRefuseCode = platform::kQLinkRefuseCode;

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

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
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

namespace {

// A descriptor closed when it goes out of scope, unless released.
class OwnedFd {
 public:
  OwnedFd() = default;
  ~OwnedFd() { Reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  void Own(int fd) {
    Reset();
    fd_ = fd;
  }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The descriptors a start makes: the two ends of the channel, the
// standard-error pipe (when it is captured) and the fast path's region
// (when it is offered).
struct StartDescriptors {
  OwnedFd hostEnd, programEnd, stderrRead, stderrWrite;
  std::unique_ptr<HostRings> rings;
};

bool MakeDescriptors(const ProgramHost::Options& options, StartDescriptors* made, std::string* error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  made->hostEnd.Own(pair[0]);
  made->programEnd.Own(pair[1]);
  if (options.captureStderr) {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      *error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    made->stderrRead.Own(errPipe[0]);
    made->stderrWrite.Own(errPipe[1]);
  }
  return true;
}

// Our environment with the options' variables applied.
std::map<std::string, std::string> InheritedVariables(const ProgramHost::Options& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.environment) variables[name] = value;
  return variables;
}

bool OptionsName(const ProgramHost::Options& options, const std::string& name) {
  for (const auto& entry : options.environment)
    if (entry.first == name) return true;
  return false;
}

// Offers the fast path unless the options or QLINK_SHM=0 (ours or the
// program's) turn it off, or a region cannot be made (the channel then
// stays on the socket, as for a host that offers nothing).
std::unique_ptr<HostRings> OfferedRegion(const ProgramHost::Options& options,
                                         const std::map<std::string, std::string>& variables) {
  auto fastPath = variables.find(platform::kQLinkShmSwitchVariable);
  if (!options.offerFastPath || !options.giveChannel || OptionsName(options, platform::kQLinkShmFdVariable) ||
      (fastPath != variables.end() && fastPath->second == "0"))
    return nullptr;
  std::string ignored;
  return HostRings::Create(&ignored);
}

// The program's environment: what it inherits, the channel's descriptors in
// QLINK_FD (and QLINK_SHM_FD), unless the options set them themselves.
std::vector<std::string> ProgramEnvironment(const ProgramHost::Options& options,
                                            std::map<std::string, std::string> variables,
                                            const StartDescriptors& made) {
  if (!OptionsName(options, platform::kQLinkFdVariable)) {
    variables.erase(platform::kQLinkFdVariable);
    if (options.giveChannel) variables[platform::kQLinkFdVariable] = std::to_string(made.programEnd.get());
  }
  if (!OptionsName(options, platform::kQLinkShmFdVariable)) {
    variables.erase(platform::kQLinkShmFdVariable);
    if (made.rings) variables[platform::kQLinkShmFdVariable] = std::to_string(made.rings->descriptor());
  }
  std::vector<std::string> text;
  for (const auto& [name, value] : variables) text.push_back(name + "=" + value);
  return text;
}

// posix_spawn's result (0, or an error number).
int SpawnProgram(const ProgramHost::Options& options, std::vector<std::string> environment,
                 const StartDescriptors& made, pid_t* pid) {
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{options.program};
  argText.insert(argText.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto itself clears close-on-exec for the child's copy.
  if (options.giveChannel) posix_spawn_file_actions_adddup2(&actions, made.programEnd.get(), made.programEnd.get());
  if (made.rings) posix_spawn_file_actions_adddup2(&actions, made.rings->descriptor(), made.rings->descriptor());
  if (options.captureStderr) posix_spawn_file_actions_adddup2(&actions, made.stderrWrite.get(), STDERR_FILENO);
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
  int rc = posix_spawn(pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

std::unique_ptr<ProgramHost> ProgramHost::Start(const Options& options, std::string* error) {
  StartDescriptors made;
  if (!MakeDescriptors(options, &made, error)) return nullptr;
  std::map<std::string, std::string> variables = InheritedVariables(options);
  made.rings = OfferedRegion(options, variables);
  pid_t pid = -1;
  int rc = SpawnProgram(options, ProgramEnvironment(options, variables, made), made, &pid);
  // The program has its copies (or never will): ours go.
  made.programEnd.Reset();
  made.stderrWrite.Reset();
  if (made.rings) made.rings->CloseDescriptor();
  if (rc != 0) {
    *error = "cannot start " + options.program + ": " + std::strerror(rc);
    return nullptr;
  }
  std::unique_ptr<ProgramHost> host(new ProgramHost());
  host->Adopt(options, pid, made.hostEnd.Release(), std::move(made.rings), made.stderrRead.Release());
  auto runtime = variables.find("XDG_RUNTIME_DIR");
  if (runtime != variables.end()) host->runtimeDirectory_ = runtime->second;
  {
    std::lock_guard<std::mutex> lock(HostsMutex());
    LiveHosts().push_back(host.get());
  }
  return host;
}

void ProgramHost::Adopt(const Options& options, pid_t pid, int channel, std::unique_ptr<HostRings> rings,
                        int stderrFd) {
  pid_ = pid;
  channel_ = channel;
  rings_ = std::move(rings);
  expectedName_ = options.expectedName;
  refuseAttach_ = options.refuseAttach;
  size_t slash = options.program.rfind('/');
  programName_ = slash == std::string::npos ? options.program : options.program.substr(slash + 1);
  if (stderrFd >= 0) {
    stderrFd_ = stderrFd;
    fcntl(stderrFd_, F_SETFL, fcntl(stderrFd_, F_GETFL) | O_NONBLOCK);
    stderrReader_ = std::thread([this] { CollectStderr(); });
  }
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
  return platform::QLinkLockPath(platform::QLinkLockDirectory(runtimeDirectory_.c_str(), getuid()), channelName);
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
  bool answered = Send(accept ? kAcceptCode : kRefuseCode, nullptr, 0);
  // The program marked the region before it sent its attach: from this
  // answer on, both ends use the rings.
  if (accept && answered && rings_ && rings_->Taken()) fastPath_ = true;
  return accept ? AttachOutcome::Accepted : AttachOutcome::Refused;
}

bool ProgramHost::Send(uint16_t code, const std::vector<uint8_t>& data) {
  return Send(code, data.data(), data.size());
}

bool ProgramHost::Send(uint16_t code, const void* data, size_t length) {
  if (channel_ < 0) return false;
  if (fastPath_) return SendToRing([&] { return rings_->TrySend(code, data, length); });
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
  if (fastPath_) return SendToRing([&] { return rings_->TrySendPacket(bytes, length); });
  for (;;) {
    if (send(channel_, bytes, length, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

ReceiveOutcome ProgramHost::Receive(HostMessage* message, int timeoutMs) {
  if (channel_ < 0) return ReceiveOutcome::Closed;
  if (fastPath_) return ReceiveFromRing(message, timeoutMs);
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

bool ProgramHost::ProgramGone() {
  for (;;) {
    uint8_t byte = 0;
    ssize_t got = recv(channel_, &byte, sizeof byte, MSG_DONTWAIT);
    if (got > 0) continue;  // nothing the program should send here: dropped
    if (got == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// The ring's receive waits as the socket's does: a look for the spin
// budget, then a sleep on the ring's futex, in slices of at most
// kQLinkShmLivenessMs after each of which the socket says whether the
// program is still there.
ReceiveOutcome ProgramHost::ReceiveFromRing(HostMessage* message, int timeoutMs) {
  const int64_t start = NowNs();
  const int64_t deadline = timeoutMs < 0 ? -1 : start + int64_t{timeoutMs} * 1000000;
  if (spinBudgetNs_ < 0) spinBudgetNs_ = HostSpinBudgetNs();
  const int64_t spinEnd = start + spinBudgetNs_;
  auto take = [&] {
    for (;;) {
      switch (rings_->TryReceive(&message->code, &message->data)) {
        case HostRings::Received::Message: return std::optional<ReceiveOutcome>(ReceiveOutcome::Message);
        case HostRings::Received::Short: continue;  // not a message; the program side never sends these
        case HostRings::Received::Broken: return std::optional<ReceiveOutcome>(ReceiveOutcome::Closed);
        case HostRings::Received::Nothing: return std::optional<ReceiveOutcome>();
      }
    }
  };
  for (int looks = 0;; ++looks) {
    if (std::optional<ReceiveOutcome> outcome = take()) return *outcome;
    if ((looks & 63) != 0) {
      CpuRelax();
      continue;
    }
    const int64_t now = NowNs();
    if (deadline >= 0 && now >= deadline) return ProgramGone() ? ReceiveOutcome::Closed : ReceiveOutcome::TimedOut;
    if (now < spinEnd) continue;
    int64_t sliceNs = int64_t{platform::kQLinkShmLivenessMs} * 1000000;
    if (deadline >= 0) sliceNs = std::min(sliceNs, deadline - now);
    rings_->SetReceiverWaits(platform::kQLinkShmFutexSleep);
    const uint32_t seen = HostRings::Read(rings_->ReceiveWord());
    std::optional<ReceiveOutcome> outcome = take();
    if (!outcome) {
      timespec limit{static_cast<time_t>(sliceNs / 1000000000), static_cast<long>(sliceNs % 1000000000)};
      long woken = syscall(SYS_futex, rings_->ReceiveWord(), FUTEX_WAIT, seen, &limit, nullptr, 0);
      if (woken != 0 && errno == ETIMEDOUT && ProgramGone()) outcome = ReceiveOutcome::Closed;
    }
    rings_->SetReceiverWaits(platform::kQLinkShmAwake);
    if (outcome) return *outcome;
  }
}

template <typename TrySend>
bool ProgramHost::SendToRing(TrySend trySend) {
  return SendOverRing(*rings_, channel_, trySend, [this] { return ProgramGone(); });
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
