// QLINK over a SOCK_SEQPACKET descriptor inherited from the host, and over
// the rings of a shared memory region when the host offers one.
#include "extlink/qlink.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <memory>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "extlink/qlink_rings.h"
#include "extlink/ring_send.h"
#include "platform/event_wait.h"
#include "platform/qlink_wire.h"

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
  std::unique_ptr<ProgramRings> rings;  // the fast path, when the host offered it
  bool broken = false;                  // the fast path found its host gone
};

ChannelState& Channel() {
  static ChannelState state;
  return state;
}

// A descriptor number in decimal from the environment variable `name`, or
// -1 when it is unset, not a number, or no open descriptor.
int DescriptorNamedBy(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 1 << 20) return -1;
  int fd = static_cast<int>(value);
  if (fcntl(fd, F_GETFD) < 0) return -1;
  return fd;
}

int DescriptorFromEnvironment() {
  int fd = DescriptorNamedBy(platform::kQLinkFdVariable);
  if (fd < 0) return -1;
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


// The fast path. The region the host offers is checked before anything of it
// is used; one that cannot be used leaves the channel on the socket, with a
// line on standard error that says why.

// Maps the region named by QLINK_SHM_FD and checks it. Null when none is
// offered, the fast path is switched off (QLINK_SHM=0), or the region cannot
// be used (then `reason` says why).
std::unique_ptr<ProgramRings> OfferedRings(std::string* reason) {
  const char* offered = std::getenv(platform::kQLinkShmFdVariable);
  if (offered == nullptr || *offered == '\0') return nullptr;
  const char* fastPath = std::getenv(platform::kQLinkShmSwitchVariable);
  if (fastPath != nullptr && std::strcmp(fastPath, "0") == 0) return nullptr;
  int fd = DescriptorNamedBy(platform::kQLinkShmFdVariable);
  if (fd < 0) {
    *reason = std::string(platform::kQLinkShmFdVariable) + " names no open descriptor";
    return nullptr;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Only a memfd sealed against shrinking: a file the host could cut would
  // end this program by SIGBUS on its next access.
  struct stat info {};
  int seals = fcntl(fd, F_GET_SEALS);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || seals < 0 || (seals & F_SEAL_SHRINK) == 0) {
    *reason = "the region is not a shared memory file sealed against shrinking";
    close(fd);
    return nullptr;
  }
  size_t size = static_cast<size_t>(info.st_size);
  if (size < platform::kQLinkShmHeaderBytes) {
    *reason = "the region holds " + std::to_string(size) + " bytes, less than its header";
    close(fd);
    return nullptr;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);  // the mapping stays; the program's own children get nothing
  if (base == MAP_FAILED) {
    *reason = std::string("the region cannot be mapped: ") + std::strerror(errno);
    return nullptr;
  }
  auto rings = std::make_unique<ProgramRings>();
  if (!rings->Open(static_cast<uint8_t*>(base), size, reason)) {
    munmap(base, size);
    return nullptr;
  }
  return rings;
}

// True when the host's end of the socket is closed or failed. Doorbell
// packets waiting there are taken on the way.
bool HostGone(int fd) {
  for (;;) {
    uint8_t byte = 0;
    ssize_t got = recv(fd, &byte, sizeof byte, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// A descriptor that always reads as ready (an eventfd holding 1, never
// read): waiting on it lets the window services do their work and return.
int AlwaysReadyDescriptor() {
  static const int fd = eventfd(1, EFD_CLOEXEC);
  return fd;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One message from the host's ring: the number of data bytes delivered, or
// a negative QLINK result. Waits as the socket receive does: a look for the
// spin budget, then a sleep on the ring's futex that looks at the socket at
// least every kQLinkShmLivenessMs (a host that has gone closes it); when the
// program has window messages, a paint or a signal to see to, it sleeps in
// the window services' wait on the socket instead, and the host rings the
// socket once.
int RingReceive(ChannelState& state, uint16_t* code, void* buffer, size_t capacity) {
  ProgramRings& rings = *state.rings;
  size_t delivered = 0;
  auto take = [&]() -> int {
    switch (rings.TryReceive(code, buffer, capacity, &delivered)) {
      case ProgramRings::Received::Message: return static_cast<int>(delivered);
      case ProgramRings::Received::Nothing: return NOTHING_YET;
      case ProgramRings::Received::Short: return QLINK_SHORT;
      case ProgramRings::Received::Broken: break;
    }
    return QLINK_BROKEN;
  };
  int got = NOTHING_YET;
  if (!PlatformWorkPending()) {
    got = take();
    if (got != NOTHING_YET) return got;
    int64_t budget = SpinBudgetNs();
    int64_t deadline = budget > 0 ? NowNs() + budget : 0;
    while (budget > 0 && !PlatformWorkPending()) {
      for (int i = 0; i < 64; ++i) {
        got = take();
        if (got != NOTHING_YET) return got;
        CpuRelax();
      }
      if (NowNs() >= deadline) break;
    }
  }
  for (;;) {
    if (PlatformWorkPending()) {
      // The window services see to their work first, as on the socket; a
      // message already in the ring then needs no doorbell, and the wait is
      // on a descriptor that is always ready.
      rings.SetReceiverWaits(platform::kQLinkShmSocketSleep);
      bool waiting = rings.HasMessage();
      int ready = waiting ? AlwaysReadyDescriptor() : -1;
      if (waiting && ready < 0) {
        rings.SetReceiverWaits(platform::kQLinkShmAwake);
        return take();
      }
      WaitResult waited = PlatformWaitReadable(waiting ? ready : state.fd);
      rings.SetReceiverWaits(platform::kQLinkShmAwake);
      if (waited == WaitResult::QuitPending) return QLINK_ENDED;
      if (waited == WaitResult::Failed || (!waiting && HostGone(state.fd))) return QLINK_BROKEN;
    } else {
      rings.SetReceiverWaits(platform::kQLinkShmFutexSleep);
      uint32_t seen = rings.LoadWord(rings.ReceiveFutex());
      got = take();
      if (got != NOTHING_YET) {
        rings.SetReceiverWaits(platform::kQLinkShmAwake);
        return got;
      }
      int woken = FutexWait(rings.ReceiveFutex(), seen, platform::kQLinkShmLivenessMs);
      rings.SetReceiverWaits(platform::kQLinkShmAwake);
      if (woken == ETIMEDOUT && HostGone(state.fd)) return QLINK_BROKEN;
    }
    got = take();
    if (got != NOTHING_YET) return got;
  }
}

int16_t RingSend(ChannelState& state, uint16_t code, const void* data, size_t length) {
  ProgramRings& rings = *state.rings;
  return SendOverRing(
      rings, state.fd, [&] { return rings.TrySend(code, data, length); }, [&] { return HostGone(state.fd); });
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
  // The region is taken before the attach is sent: the host looks at it
  // when the attach arrives, and from its answer on both ends use the rings.
  std::string refusal;
  std::unique_ptr<ProgramRings> rings = OfferedRings(&refusal);
  if (!refusal.empty())
    std::fprintf(stderr, "%s: QLINK fast path not taken: %s; the channel stays on the socket\n", name,
                 refusal.c_str());
  if (rings) rings->MarkTaken();
  std::string payload(name);
  payload.push_back('\0');
  if (SendPacket(fd, QLINK_ATTACH_CODE, payload.data(), payload.size()) < 0) return QLINK_BROKEN;
  uint16_t answer = 0;
  uint8_t ignored[16];
  int got = ReceivePacket(fd, ReceiveMode::Blocking, &answer, ignored, sizeof ignored);
  if (got < 0) return static_cast<int16_t>(got);
  if (answer != platform::kQLinkAcceptCode) return QLINK_REFUSED;
  state.fd = fd;
  state.attached = true;
  state.rings = std::move(rings);
  *channel = 0;
  return QLINK_OK;
}

int16_t QLinkReceive(uint16_t channel, uint16_t* code, uint16_t capacity, void* buffer,
                     uint16_t* length, uint16_t wait, uint32_t timeLimit) {
  ChannelState& state = Channel();
  if (!state.attached || channel != 0) return QLINK_NO_CHANNEL;
  if (state.broken) return QLINK_BROKEN;
  if (state.rings) {
    uint16_t received = 0;
    int got = RingReceive(state, &received, buffer, capacity);
    if (got == QLINK_BROKEN) state.broken = true;
    if (got < 0) return static_cast<int16_t>(got);
    *code = received;
    *length = static_cast<uint16_t>(got);
    return QLINK_OK;
  }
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
  if (state.broken) return QLINK_BROKEN;
  if (state.rings) {
    int16_t sent = RingSend(state, code, data, length);
    if (sent == QLINK_BROKEN) state.broken = true;
    return sent;
  }
  return SendPacket(state.fd, code, data, length);
}

}  // namespace extlink
