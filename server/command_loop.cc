// The command table and dispatch.
#include "server/command_loop.h"

#include <cstdio>

#include "extlink/qlink.h"
#include "server/handlers.h"
#include "server/resources.h"

namespace server {

namespace {

// QLINK is called with the data segment locked in place.
struct SegmentLock {
  // The lock lasts as long as the object, so every way out of the enclosing scope, an early return
  // included, unlocks again.
  SegmentLock() { platform::LockSegment(-1); }
  ~SegmentLock() { platform::UnlockSegment(-1); }
};

// A listed code such as 0xF012 is dropped without a word; one outside the list, such as 0xF013,
// gets the unknown-command box.
bool IsSilentCode(uint16_t code) {
  for (uint16_t silent : SILENT_CODES)
    if (code == silent) return true;
  return false;
}

// The cast shows the code as a signed 16-bit number: 0xF013 appears as "Cmd = -4077".
void ShowUnknownCommand(Server& server, uint16_t code) {
  char caption[32];
  std::snprintf(caption, sizeof caption, "Cmd = %d", static_cast<int16_t>(code));
  MessageBox(server.window, "TABLINK unknown command", caption, platform::MB_ICONEXCLAMATION | platform::MB_OK);
}

}  // namespace

bool SendReply(Server& server, uint16_t status, uint16_t length) {
  // The reason goes out before the reply, so a host that has the reply can
  // already read it.
  if (status == STATUS_FAILED) ReportFailure(server);
  // Runs after a success too, so a reason noted on the way to an OK reply cannot turn up in a
  // later command's line.
  EndReason(server);
  SegmentLock lock;
  return extlink::QLinkSend(server.channel, status, length, server.messageBuffer, 1, 0) >= 0;
}

// Drops the send result: a handler ends the same way whether or not its reply went out.
void SendCommandReply(Server& server, uint16_t status, uint16_t length) {
  (void)SendReply(server, status, length);
}

void ShowServerString(Server& server, uint16_t id) {
  char text[256];
  platform::LoadString(platform::PlatformInstance(), id, text, sizeof text);
  MessageBox(server.window, text, TABLINK_CAPTION, platform::MB_ICONEXCLAMATION | platform::MB_OK);
}

bool DispatchCommand(Server& server, uint16_t code) {
  // Must precede the handler: the slot number is read from the message buffer, which handlers
  // reuse for record data and replies.
  BeginReason(server, code);
  switch (code) {
    case CMD_OPEN: HandleOpen(server); break;
    case CMD_CLOSE: HandleClose(server); break;
    case CMD_NEXT: HandleNext(server); break;
    case CMD_APPEND: HandleAppend(server); break;
    case CMD_INSERT: HandleInsert(server); break;
    case CMD_DELETE: HandleDelete(server); break;
    case CMD_STORE: HandleStore(server); break;
    case CMD_GOTO: HandleGoto(server); break;
    case CMD_PACK: HandlePack(server); break;
    case CMD_READ_FIELDS: HandleReadFields(server); break;
    case CMD_WRITE_FIELD: HandleWriteField(server); break;
    case CMD_POSITION: HandlePosition(server); break;
    case CMD_COUNT: HandleCount(server); break;
    case CMD_AT_END: HandleAtEnd(server); break;
    case CMD_SET_NAME: HandleSetName(server); break;
    case CMD_RESERVE: HandleReserve(server); break;
    case CMD_RECALL: HandleRecall(server); break;
    case CMD_QUIT:
      // This case sends no reply; the false it returns makes the loop end with LoopEnd::Quit.
      SendMessage(server.window, platform::WM_CLOSE, 0, 0);
      return false;
    default:
      if (!IsSilentCode(code)) ShowUnknownCommand(server, code);
      break;
  }
  return true;
}

LoopEnd RunCommandLoop(Server& server) {
  ResetSlots(server);
  for (;;) {
    uint16_t code = 0;
    uint16_t length = 0;
    int16_t result;
    {
      SegmentLock lock;
      result = extlink::QLinkReceive(server.channel, &code, MAX_MESSAGE, server.messageBuffer, &length, 1, 0);
    }
    // Tested ahead of the negative results, so being told to end never shows the read-failure box.
    if (result == extlink::QLINK_ENDED) return LoopEnd::Told;
    if (result < 0) {
      ShowServerString(server, STRING_READ_FAILURE);
      return LoopEnd::ReceiveFailed;
    }
    // Set before dispatch because handlers use it to bound what they read, as RequestText does for
    // the write text.
    server.receivedLength = length;
    if (!DispatchCommand(server, code)) return LoopEnd::Quit;
  }
}

}  // namespace server
