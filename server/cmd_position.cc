// The position, deletion and status commands: next, go to, position, count,
// at end, delete, recall and pack.
#include "server/handlers.h"
#include "server/slot_access.h"

namespace server {

using tablefile::RESULT_OK;

void HandleNext(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, NEXT_REPLY_LENGTH);
  uint16_t status = STATUS_FAILED;
  if (slot->atEnd == 0) {
    ++slot->current;
    if (LoadCurrent(server, *slot)) status = STATUS_OK;
  } else {
    NoteReason(server, "there is no current record to move on from (goto a record first)");
  }
  ReplyDouble(server, NEXT_CURRENT_OFFSET, slot->current);
  server.messageBuffer[NEXT_ACTIVE_OFFSET] = YesNo(slot->active);
  SendCommandReply(server, status, NEXT_REPLY_LENGTH);
}

void HandleGoto(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, GOTO_REPLY_LENGTH);
  slot->current = RequestLong(server, GOTO_RECORD_OFFSET);
  uint16_t status = LoadCurrent(server, *slot) ? STATUS_OK : STATUS_FAILED;
  server.messageBuffer[GOTO_ACTIVE_OFFSET] = YesNo(slot->active);
  SendCommandReply(server, status, GOTO_REPLY_LENGTH);
}

void HandlePosition(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, POSITION_REPLY_LENGTH);
  uint32_t count = 0;
  bool counted = server.engine.TableCount(slot->table, &count) == RESULT_OK;
  bool valid = counted && slot->current != 0 && slot->current <= count;
  if (counted && !valid) NoteRecordOutside(server, slot->current, count);
  ReplyDouble(server, POSITION_CURRENT_OFFSET, slot->current);
  SendCommandReply(server, valid ? STATUS_OK : STATUS_FAILED, POSITION_REPLY_LENGTH);
}

void HandleCount(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, COUNT_REPLY_LENGTH);
  uint32_t count = 0;
  bool counted = server.engine.TableCount(slot->table, &count) == RESULT_OK;
  ReplyDouble(server, COUNT_RECORDS_OFFSET, count);
  SendCommandReply(server, counted ? STATUS_OK : STATUS_FAILED, COUNT_REPLY_LENGTH);
}

void HandleAtEnd(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, AT_END_REPLY_LENGTH);
  server.messageBuffer[AT_END_FLAG_OFFSET] = YesNo(slot->atEnd);
  SendCommandReply(server, STATUS_OK, AT_END_REPLY_LENGTH);
}

namespace {

// CMD_DELETE and CMD_RECALL: the engine sets or clears the current record's
// mark and writes it through; once it is set, the slot's active flag
// follows. An empty reply.
void HandleMark(Server& server, bool deleted) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 0);
  tablefile::TableEngine& engine = server.engine;
  // The mark is written through before the answer, as a store is: an OK
  // means it is in the file. A failed write-back keeps it pending.
  const bool marked = (deleted ? engine.TableMarkDeleted(slot->table, slot->current)
                               : engine.TableRecall(slot->table, slot->current)) == RESULT_OK;
  if (marked) slot->active = deleted ? 0 : 1;
  const bool written = marked && engine.TableFlush(slot->table) == RESULT_OK;
  SendCommandReply(server, written ? STATUS_OK : STATUS_FAILED, 0);
}

}  // namespace

void HandleDelete(Server& server) { HandleMark(server, true); }

void HandleRecall(Server& server) { HandleMark(server, false); }

void HandlePack(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, PACK_REPLY_LENGTH);
  uint32_t n = 0;
  if (server.engine.TableCount(slot->table, &n) != RESULT_OK) {
    // Without a count nothing can be walked: nothing is removed.
    ReplyDouble(server, PACK_REMAINING_OFFSET, 0);
    SendCommandReply(server, STATUS_FAILED, PACK_REPLY_LENGTH);
    return;
  }
  // One pass over the table; a failure leaves it as it was, and the reply
  // then carries the count as it stands.
  uint32_t remaining = n;
  bool packed = server.engine.TablePack(slot->table, &remaining) == RESULT_OK;
  ReplyDouble(server, PACK_REMAINING_OFFSET, remaining);
  SendCommandReply(server, packed ? STATUS_OK : STATUS_FAILED, PACK_REPLY_LENGTH);
}

}  // namespace server
