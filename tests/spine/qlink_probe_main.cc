// A test program on the program side of the channel. It attaches under the
// name in argv[1], then receives with the capacity in argv[2] and reports
// each receive back as one message of code 0x5000:
//   result (2 bytes), code (2 bytes), length (2 bytes), the delivered bytes.
// After a failed receive it reports the result and ends with exit code 3
// (4 when that report could not be sent either).
//
// SIGPIPE keeps its default action here, whatever the host left it at, and
// the probe's socket sends raise it as POSIX allows for any connection-mode
// socket whose peer has gone: the send fails with EPIPE and, unless the
// flags say MSG_NOSIGNAL, the process gets SIGPIPE. (This kernel raises it
// for stream sockets only, so without this a channel send that forgot the
// flag would go unnoticed here and kill the program elsewhere.)
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extlink/qlink.h"

namespace {
ssize_t SignalLikePosix(ssize_t sent, int flags) {
  if (sent < 0 && errno == EPIPE && (flags & MSG_NOSIGNAL) == 0) {
    int error = errno;
    raise(SIGPIPE);
    errno = error;
  }
  return sent;
}
}  // namespace

// Every way a program can send on a socket, so that none escapes.
extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  return SignalLikePosix(syscall(SYS_sendmsg, fd, message, flags), flags);
}
extern "C" ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
                          socklen_t toSize) {
  return SignalLikePosix(syscall(SYS_sendto, fd, data, size, flags, to, toSize), flags);
}
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  return SignalLikePosix(syscall(SYS_sendto, fd, data, size, flags, nullptr, 0), flags);
}

namespace {
void Put16(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  signal(SIGPIPE, SIG_DFL);
  uint16_t channel = 0;
  uint16_t reserved = 0;
  int16_t attached = extlink::QLinkAttach(argv[1], &channel, &reserved);
  if (attached < 0) return 10 - attached;  // 11 no channel, 12 refused, 13 broken
  uint16_t capacity = static_cast<uint16_t>(std::atoi(argv[2]));
  std::vector<uint8_t> buffer(capacity + 1u, 0xAA);
  for (;;) {
    uint16_t code = 0;
    uint16_t length = 0;
    int16_t result = extlink::QLinkReceive(channel, &code, capacity, buffer.data(), &length, 1, 0);
    std::vector<uint8_t> report;
    Put16(report, result);
    Put16(report, code);
    Put16(report, result < 0 ? 0 : length);
    if (result >= 0) report.insert(report.end(), buffer.begin(), buffer.begin() + length);
    int16_t sent = extlink::QLinkSend(channel, 0x5000, static_cast<uint16_t>(report.size()), report.data(), 1, 0);
    if (result < 0) return sent < 0 ? 4 : 3;
    // The byte past the capacity must never be written.
    if (buffer[capacity] != 0xAA) return 5;
  }
}
