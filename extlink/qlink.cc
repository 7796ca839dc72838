// QLINK over a SOCK_SEQPACKET descriptor inherited from the host.
#include "extlink/qlink.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>

#include "platform/event_wait.h"

namespace extlink {

using platform::PlatformReceiveOrWake;
using platform::PlatformWaitReadable;
using platform::PlatformWorkPending;
using platform::WaitResult;

namespace {

// The one channel of this process. QLINK numbers it 0.
struct ChannelState {
  int fd = -1;
  bool attached = false;
};

ChannelState& Channel() {
  static ChannelState state;
  return state;
}

int DescriptorFromEnvironment() {
  const char* text = std::getenv("QLINK_FD");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 1 << 20) return -1;
  int fd = static_cast<int>(value);
  if (fcntl(fd, F_GETFD) < 0) return -1;
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) return -1;
  return fd;
}

int16_t SendPacket(int fd, uint16_t code, const void* data, size_t length) {
  uint8_t header[2] = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)};
  iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(data), length}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = length > 0 ? 2 : 1;
  for (;;) {
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent >= 0) return QLINK_OK;
    if (errno != EINTR) return QLINK_BROKEN;
  }
}

// How ReceivePacket waits for a packet that is not there yet.
enum class ReceiveMode {
  Blocking,   // block (the attach's answer)
  Look,       // do not wait
  GiveWay,    // block, but give way to a signal the program must handle
};

// No packet is waiting (Look), or a wake cut the wait short (GiveWay).
constexpr int NOTHING_YET = -100;

// Receives one packet: the code into `code`, at most `capacity` data bytes
// into `buffer`. Returns the number of data bytes delivered, NOTHING_YET, or
// a negative QLINK result.
int ReceivePacket(int fd, ReceiveMode mode, uint16_t* code, void* buffer, size_t capacity) {
  uint8_t header[2];
  iovec parts[2] = {{header, sizeof header}, {buffer, capacity}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = capacity > 0 ? 2 : 1;
  for (;;) {
    ssize_t got = mode == ReceiveMode::GiveWay ? PlatformReceiveOrWake(fd, &message)
                                               : recvmsg(fd, &message, mode == ReceiveMode::Look ? MSG_DONTWAIT : 0);
    if (got < 0 && errno == EINTR && mode != ReceiveMode::GiveWay) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (mode != ReceiveMode::Blocking) return NOTHING_YET;
      continue;
    }
    if (got < 0) return QLINK_BROKEN;
    // A zero-length read is the host's end of the socket closing.
    if (got == 0) return QLINK_BROKEN;
    if (got < 2) return QLINK_SHORT;
    *code = static_cast<uint16_t>(header[0] | (header[1] << 8));
    return static_cast<int>(got - 2);
  }
}

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// How long a receive looks for a packet before it blocks, in nanoseconds:
// QLINK_SPIN_US microseconds (0 switches the spin off), never more than
// QLINK_SPIN_MAX_US, and nothing when the process may run on one CPU only
// (the host it waits for could not run while it spins).
constexpr int64_t QLINK_SPIN_DEFAULT_US = 50;
constexpr int64_t QLINK_SPIN_MAX_US = 10000;

int64_t SpinBudgetNs() {
  static const int64_t budget = [] {
    int64_t us = QLINK_SPIN_DEFAULT_US;
    if (const char* text = std::getenv("QLINK_SPIN_US")) {
      char* end = nullptr;
      long value = std::strtol(text, &end, 10);
      us = (*text != '\0' && *end == '\0' && value >= 0) ? std::min<int64_t>(value, QLINK_SPIN_MAX_US) : 0;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) us = 0;
    return us * 1000;
  }();
  return budget;
}

// Looks for a packet for at most the spin budget, giving up early when the
// program has other work. NOTHING_YET when none came.
int SpinReceive(int fd, uint16_t* code, void* buffer, size_t capacity) {
  int64_t budget = SpinBudgetNs();
  if (budget <= 0) return NOTHING_YET;
  int64_t deadline = NowNs() + budget;
  do {
    int got = ReceivePacket(fd, ReceiveMode::Look, code, buffer, capacity);
    if (got != NOTHING_YET) return got;
    if (PlatformWorkPending()) break;
  } while (NowNs() < deadline);
  return NOTHING_YET;
}

}  // namespace

int16_t QLinkAttach(const char* name, uint16_t* channel, uint16_t* reserved) {
  ChannelState& state = Channel();
  if (state.attached) {
    *channel = 0;
    return QLINK_OK;
  }
  int fd = DescriptorFromEnvironment();
  if (fd < 0) return QLINK_NO_CHANNEL;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::string payload(name);
  payload.push_back('\0');
  if (SendPacket(fd, QLINK_ATTACH_CODE, payload.data(), payload.size()) < 0) return QLINK_BROKEN;
  uint16_t answer = 0;
  uint8_t ignored[16];
  int got = ReceivePacket(fd, ReceiveMode::Blocking, &answer, ignored, sizeof ignored);
  if (got < 0) return static_cast<int16_t>(got);
  if (answer != 0) return QLINK_REFUSED;
  state.fd = fd;
  state.attached = true;
  *channel = 0;
  return QLINK_OK;
}

int16_t QLinkReceive(uint16_t channel, uint16_t* code, uint16_t capacity, void* buffer,
                     uint16_t* length, uint16_t wait, uint32_t timeLimit) {
  ChannelState& state = Channel();
  if (!state.attached || channel != 0) return QLINK_NO_CHANNEL;
  // The packet is taken as soon as it is there: a look (for a short while,
  // see SpinBudgetNs), then a receive that blocks until it comes. Only when
  // the program has window messages, a paint or a signal to see to does it
  // wait through the window services first.
  uint16_t received = 0;
  int got = NOTHING_YET;
  if (!PlatformWorkPending()) {
    got = SpinReceive(state.fd, &received, buffer, capacity);
    if (got == NOTHING_YET && !PlatformWorkPending())
      got = ReceivePacket(state.fd, ReceiveMode::GiveWay, &received, buffer, capacity);
  }
  while (got == NOTHING_YET) {
    switch (PlatformWaitReadable(state.fd)) {
      case WaitResult::Readable: break;
      case WaitResult::QuitPending: return QLINK_ENDED;
      case WaitResult::Failed: return QLINK_BROKEN;
    }
    got = ReceivePacket(state.fd, ReceiveMode::Look, &received, buffer, capacity);
  }
  if (got < 0) return static_cast<int16_t>(got);
  *code = received;
  *length = static_cast<uint16_t>(got);
  return QLINK_OK;
}

int16_t QLinkSend(uint16_t channel, uint16_t code, uint16_t length, const void* data,
                  uint16_t wait, uint32_t timeLimit) {
  ChannelState& state = Channel();
  if (!state.attached || channel != 0) return QLINK_NO_CHANNEL;
  return SendPacket(state.fd, code, data, length);
}

}  // namespace extlink
