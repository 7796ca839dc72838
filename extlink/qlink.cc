// QLINK over a SOCK_SEQPACKET descriptor inherited from the host.
#include "extlink/qlink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>

#include "platform/event_wait.h"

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

// Receives one packet: the code into `code`, at most `capacity` data bytes
// into `buffer`. Returns the number of data bytes delivered, or a negative
// QLINK result.
int ReceivePacket(int fd, uint16_t* code, void* buffer, size_t capacity) {
  uint8_t header[2];
  iovec parts[2] = {{header, sizeof header}, {buffer, capacity}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = capacity > 0 ? 2 : 1;
  for (;;) {
    ssize_t got = recvmsg(fd, &message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return QLINK_BROKEN;
    // A zero-length read is the host's end of the socket closing.
    if (got == 0) return QLINK_BROKEN;
    if (got < 2) return QLINK_SHORT;
    *code = static_cast<uint16_t>(header[0] | (header[1] << 8));
    return static_cast<int>(got - 2);
  }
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
  int got = ReceivePacket(fd, &answer, ignored, sizeof ignored);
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
  switch (PlatformWaitReadable(state.fd)) {
    case WaitResult::Readable: break;
    case WaitResult::QuitPending: return QLINK_ENDED;
    case WaitResult::Failed: return QLINK_BROKEN;
  }
  uint16_t received = 0;
  int got = ReceivePacket(state.fd, &received, buffer, capacity);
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
