// Placeholder handlers: every table command fails with its reply layout
// until the slot handlers land.
#include <cstring>

#include "server/handlers.h"

namespace {
// Answers table commands with STATUS_FAILED and a zeroed body of the length each reply has, so no
// bytes of the request go back to the host as if they were results. The slot functions do nothing,
// since no handler here opens a table.
void Fail(Server& server, uint16_t length) {
  std::memset(server.messageBuffer, 0, length);
  SendReply(server, STATUS_FAILED, length);
}
}  // namespace

// 17 bytes are two 8-byte doubles and the flag byte.
void HandleOpen(Server& s) { Fail(s, 17); }
void HandleClose(Server& s) { Fail(s, 0); }
void HandleNext(Server& s) { Fail(s, 9); }
void HandleAppend(Server& s) { Fail(s, 8); }
void HandleInsert(Server& s) { Fail(s, 8); }
void HandleDelete(Server& s) { Fail(s, 0); }
void HandleStore(Server& s) { Fail(s, 0); }
void HandleGoto(Server& s) { Fail(s, 1); }
void HandlePack(Server& s) { Fail(s, 8); }
void HandleReadFields(Server& s) { Fail(s, 0); }
void HandleWriteField(Server& s) { Fail(s, 0); }
void HandlePosition(Server& s) { Fail(s, 8); }
void HandleCount(Server& s) { Fail(s, 8); }
void HandleAtEnd(Server& s) { Fail(s, 1); }
void HandleSetName(Server& s) { Fail(s, 0); }
void HandleReserve(Server& s) { Fail(s, 2); }
void ResetSlots(Server&) {}
void CloseAllSlots(Server&) {}
