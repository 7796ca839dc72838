// The position, deletion and status commands: next, go to, position, count,
// at end, delete, recall and pack.
#include "server/handlers.h"
#include "server/slot_access.h"

namespace server {

using tablefile::RESULT_OK;

void HandleNext(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 9);
  uint16_t status = STATUS_FAILED;
  if (slot->atEnd == 0) {
    ++slot->current;
    if (LoadCurrent(server, *slot)) status = STATUS_OK;
  } else {
    NoteReason(server, "there is no current record to move on from (goto a record first)");
  }
  ReplyDouble(server, 0, slot->current);
  server.messageBuffer[8] = YesNo(slot->active);
  SendReply(server, status, 9);
}

void HandleGoto(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 1);
  slot->current = RequestLong(server, GOTO_RECORD_OFFSET);
  uint16_t status = LoadCurrent(server, *slot) ? STATUS_OK : STATUS_FAILED;
  server.messageBuffer[0] = YesNo(slot->active);
  SendReply(server, status, 1);
}

void HandlePosition(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 8);
  uint32_t count = 0;
  bool counted = server.engine.TableCount(slot->table, &count) == RESULT_OK;
  bool valid = counted && slot->current != 0 && slot->current <= count;
  if (counted && !valid) NoteRecordOutside(server, slot->current, count);
  ReplyDouble(server, 0, slot->current);
  SendReply(server, valid ? STATUS_OK : STATUS_FAILED, 8);
}

void HandleCount(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 8);
  uint32_t count = 0;
  bool counted = server.engine.TableCount(slot->table, &count) == RESULT_OK;
  ReplyDouble(server, 0, count);
  SendReply(server, counted ? STATUS_OK : STATUS_FAILED, 8);
}

void HandleAtEnd(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 1);
  server.messageBuffer[0] = YesNo(slot->atEnd);
  SendReply(server, STATUS_OK, 1);
}

void HandleDelete(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 0);
  // The mark is written through before the answer, as a store is: an OK
  // means it is in the file. A failed write-back keeps it pending.
  bool marked = server.engine.TableMarkDeleted(slot->table, slot->current) == RESULT_OK;
  if (marked) slot->active = 0;
  bool written = marked && server.engine.TableFlush(slot->table) == RESULT_OK;
  SendReply(server, written ? STATUS_OK : STATUS_FAILED, 0);
}

void HandleRecall(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 0);
  bool recalled = server.engine.TableRecall(slot->table, slot->current) == RESULT_OK;
  if (recalled) slot->active = 1;
  bool written = recalled && server.engine.TableFlush(slot->table) == RESULT_OK;
  SendReply(server, written ? STATUS_OK : STATUS_FAILED, 0);
}

void HandlePack(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 8);
  uint32_t n = 0;
  if (server.engine.TableCount(slot->table, &n) != RESULT_OK) {
    // Without a count nothing can be walked: nothing is removed.
    ReplyDouble(server, 0, 0);
    SendReply(server, STATUS_FAILED, 8);
    return;
  }
  // One pass over the table; a failure leaves it as it was, and the reply
  // then carries the count as it stands.
  uint32_t remaining = n;
  bool packed = server.engine.TablePack(slot->table, &remaining) == RESULT_OK;
  ReplyDouble(server, 0, remaining);
  SendReply(server, packed ? STATUS_OK : STATUS_FAILED, 8);
}

}  // namespace server
