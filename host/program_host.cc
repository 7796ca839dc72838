// Starting a program on a channel and speaking the host's side of it.
#include "host/program_host.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

extern char** environ;

namespace {

constexpr uint16_t kAttachCode = 0xFFFF;
constexpr uint16_t kAcceptCode = 0;
constexpr uint16_t kRefuseCode = 1;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for input on fd for at most timeoutMs (negative: forever).
// 1 readable, 0 timed out, -1 failed.
int WaitReadable(int fd, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int left = timeoutMs < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
    int ready = poll(&entry, 1, left);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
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
  int ready = WaitReadable(channel_, timeoutMs);
  if (ready == 0) return ReceiveOutcome::TimedOut;
  if (ready < 0) return ReceiveOutcome::Closed;
  // One buffer for every message: no allocation per receive.
  std::vector<uint8_t>& packet = receiveBuffer_;
  if (packet.empty()) packet.resize(2 + 65536);
  for (;;) {
    ssize_t got = recv(channel_, packet.data(), packet.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ReceiveOutcome::Closed;
    if (got < 2) continue;  // not a message; the program side never sends these
    message->code = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
    message->data.assign(packet.begin() + 2, packet.begin() + got);
    return ReceiveOutcome::Message;
  }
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
