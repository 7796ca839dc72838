// tablink's command handlers in this process, driven by arbitrary command
// frames over a table and memo file that live in memory. Replies travel over
// a real channel whose host end this target holds and drains after every
// frame.
//
// Host file names resolve through the file system, so the names of the
// two files are looked up in memory and never on the disk: a frame that
// names "t.dbf" reaches the table as the host's case-blind names do.
//
// Input: two bytes (little-endian) giving the table file's length, the
// table file (T.DBF), two bytes giving the memo file's length, the memo
// file (T.DBT), then frames, each one byte choosing the command, two bytes
// giving the payload's length (at most 5000 count) and the payload. Before
// the frames slot 0 is reserved, named T.DBF and opened, so the frames
// start on an open table.
//
// Checked after every frame: at most one reply, never longer than the
// message buffer. At the end every slot is closed and no file is left open.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "extlink/qlink.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/memory_files.h"
#include "server/command_loop.h"
#include "server/handlers.h"
#include "server/server.h"

namespace {

using server::DispatchCommand;
using server::ResetSlots;
using server::Server;

// Every code the command loop handles, less CMD_QUIT (which ends the
// program), and the codes it ignores.
constexpr uint16_t kCodes[] = {server::CMD_OPEN,   server::CMD_CLOSE,      server::CMD_NEXT,        server::CMD_APPEND,   server::CMD_INSERT,
                               server::CMD_DELETE, server::CMD_STORE,      server::CMD_GOTO,        server::CMD_PACK,     server::CMD_READ_FIELDS,
                               server::CMD_WRITE_FIELD, server::CMD_POSITION, server::CMD_COUNT,    server::CMD_AT_END,   server::CMD_SET_NAME,
                               server::CMD_RESERVE, server::CMD_RECALL,    server::SILENT_CODES[0], server::SILENT_CODES[1]};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
constexpr char kTableName[] = "T.DBF";
constexpr char kMemoName[] = "T.DBT";

// The host end of this process's channel, attached once.
int HostEnd() {
  static const int hostEnd = [] {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) std::abort();
    setenv("QLINK_FD", std::to_string(pair[1]).c_str(), 1);
    const uint8_t accept[2] = {0, 0};
    if (send(pair[0], accept, sizeof accept, 0) != 2) std::abort();  // answered before it is asked
    uint16_t channel = 0, reserved = 0;
    if (extlink::QLinkAttach("tablink.exe", &channel, &reserved) < 0) std::abort();
    uint8_t attach[64];
    if (recv(pair[0], attach, sizeof attach, 0) < 2) std::abort();
    return pair[0];
  }();
  return hostEnd;
}

// Takes the replies of one frame off the channel; aborts on more than one
// or on one longer than a message may be. One call takes up to two, so a
// frame costs one system call here, not a second one that finds nothing.
void DrainReplies() {
  constexpr size_t kPacketSize = 2 + server::MAX_MESSAGE + 64;
  static uint8_t packets[2][kPacketSize];
  iovec parts[2] = {{packets[0], kPacketSize}, {packets[1], kPacketSize}};
  mmsghdr messages[2] = {};
  for (size_t i = 0; i < 2; ++i) {
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int got = recvmmsg(HostEnd(), messages, 2, MSG_DONTWAIT, nullptr);
  if (got <= 0) return;
  if (got > 1) std::abort();
  if (messages[0].msg_len < 2 || messages[0].msg_len > 2 + server::MAX_MESSAGE) std::abort();
}

void Run(Server& server, uint16_t code, const uint8_t* payload, size_t length) {
  if (length > 0) std::memcpy(server.messageBuffer, payload, length);
  server.receivedLength = static_cast<uint16_t>(length);
  DispatchCommand(server, code);
  DrainReplies();
}

// Reads a little-endian length and the bytes it counts (cut to what is left).
std::string TakeCounted(const uint8_t*& data, size_t& size, size_t limit) {
  if (size < 2) return {};
  size_t length = static_cast<size_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  if (length > limit) length = limit;
  if (length > size) length = size;
  std::string bytes(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("PLATFORM_BACKEND", "headless", 1);
  setenv("TABLINK_QUIET", "1", 1);  // the reason lines are made, not written
  HostEnd();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::MemoryFileSystem files;
  files.Create(kTableName, TakeCounted(data, size, 0xFFFF));
  files.Create(kMemoName, TakeCounted(data, size, 0xFFFF));
  platform::FixedClock clock(platform::LocalDate{2024, 6, 30});
  auto server = std::make_unique<Server>(files, platform::RealMemory(), clock);
  server->conversion.LoadLocaleTexts();
  ResetSlots(*server);

  const uint8_t slot0[2] = {0, 0};
  Run(*server, server::CMD_RESERVE, nullptr, 0);
  uint8_t name[2 + sizeof kTableName] = {0, 0};  // slot 0, then the name and its zero byte
  std::memcpy(name + 2, kTableName, sizeof kTableName);
  Run(*server, server::CMD_SET_NAME, name, sizeof name);
  Run(*server, server::CMD_OPEN, slot0, sizeof slot0);

  while (size >= 3) {
    const uint16_t code = kCodes[data[0] % kCodeCount];
    size_t length = static_cast<size_t>(data[1] | (data[2] << 8));
    data += 3;
    size -= 3;
    if (length > server::MAX_MESSAGE) length = server::MAX_MESSAGE;
    if (length > size) length = size;
    Run(*server, code, data, length);
    data += length;
    size -= length;
  }

  CloseAllSlots(*server);
  for (const server::TableSlot& slot : server->slotTable)
    if (slot.open()) std::abort();
  if (files.openCount() != 0) std::abort();  // a file left open
  return 0;
}
