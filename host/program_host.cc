// Starting a program on a channel and speaking the host's side of it.
#include "host/program_host.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

extern char** environ;

namespace {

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

  pid_t pid = -1;
  int rc = posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data());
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
  if (options.captureStderr) {
    int fd = errPipe[0];
    host->stderrReader_ = std::thread([raw = host.get(), fd] { raw->CollectStderr(fd); });
  }
  return host;
}

ProgramHost::~ProgramHost() {
  CloseChannel();
  if (!exitCode_.has_value() && pid_ > 0) {
    if (!WaitExit(200).has_value()) {
      kill(pid_, SIGKILL);
      WaitExit(-1);
    }
  }
  if (stderrReader_.joinable()) stderrReader_.join();
}

void ProgramHost::CollectStderr(int fd) {
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard<std::mutex> lock(stderrMutex_);
    stderr_.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
}

std::string ProgramHost::Stderr() const {
  std::lock_guard<std::mutex> lock(stderrMutex_);
  return stderr_;
}

AttachOutcome ProgramHost::Attach(int timeoutMs) {
  HostMessage message;
  switch (Receive(&message, timeoutMs)) {
    case ReceiveOutcome::TimedOut: return AttachOutcome::TimedOut;
    case ReceiveOutcome::Closed: return AttachOutcome::Exited;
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

std::optional<int> ProgramHost::WaitExit(int timeoutMs) {
  if (exitCode_.has_value()) return exitCode_;
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (done == pid_) {
      exitCode_ = ExitCodeFromStatus(status);
      // The program's end closed its standard error: once the reader has
      // taken the last bytes, Stderr() holds everything it wrote.
      if (stderrReader_.joinable()) stderrReader_.join();
      return exitCode_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (timeoutMs >= 0 && NowMs() >= deadline) return std::nullopt;
    if (timeoutMs >= 0) usleep(2000);
  }
}

bool ProgramHost::Running() { return !WaitExit(0).has_value(); }

void ProgramHost::Signal(int signal) {
  if (!exitCode_.has_value() && pid_ > 0) kill(pid_, signal);
}

void ProgramHost::CloseChannel() {
  if (channel_ >= 0) {
    close(channel_);
    channel_ = -1;
  }
}
