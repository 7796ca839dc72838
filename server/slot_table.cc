// The slot table: the server's state, emptying and closing every slot,
// loading a slot's current record, and the slot checks of the handlers.
#include <cstring>

#include "server/handlers.h"
#include "server/slot_access.h"

namespace server {

using tablefile::RESULT_OK;

Server::Server() : Server(platform::RealFileSystem(), platform::RealMemory(), platform::RealClock()) {}

// The slots' blocks and the engine draw on the same memory service. It is held by reference, so it
// must outlive the server.
Server::Server(platform::FileSystem& files, platform::Memory& slotMemory, platform::Clock& clock)
    : memory(slotMemory), engine(files, slotMemory, clock) {}

// Only marks the slots free: it closes no table and releases no block. open() looks at `table`,
// not `inUse`, so a table still open here would go on counting as open.
void ResetSlots(Server& server) {
  server.openSlotCount = 0;
  for (TableSlot& slot : server.slotTable) {
    slot.inUse = 0;
    slot.fileName[0] = '\0';
  }
}

void CloseAllSlots(Server& server) {
  for (TableSlot& slot : server.slotTable)
    if (slot.open()) CloseSlot(server, slot);
}

TableSlot* RequestSlot(Server& server) {
  uint16_t number = RequestWord(server, SLOT_OFFSET);
  if (number < MAX_SLOTS) return &server.slotTable[number];
  NoteReason(server, "there is no such slot (slots are 0 to 9)");
  return nullptr;
}

TableSlot* RequestOpenSlot(Server& server) {
  TableSlot* slot = RequestSlot(server);
  // A null slot passes straight through, which keeps the reason RequestSlot has already noted.
  if (slot == nullptr || slot->open()) return slot;
  NoteReason(server, slot->inUse == 0 ? "no table is open in this slot (it is not reserved)"
                                      : "no table is open in this slot");
  return nullptr;
}

void RefuseCommand(Server& server, uint16_t length) {
  // Wipes the request too, so its words must be read before this call.
  std::memset(server.messageBuffer, 0, length);
  SendCommandReply(server, STATUS_FAILED, length);
}

void ReleaseSlotBlocks(Server& server, TableSlot& slot) {
  slot.fieldTable = server.memory.Free(slot.fieldTable);
  slot.recordBuffer = server.memory.Free(slot.recordBuffer);
}

bool CloseSlot(Server& server, TableSlot& slot) {
  bool closed = true;
  if (slot.table != tablefile::NO_TABLE && server.engine.TableClose(slot.table) != RESULT_OK) closed = false;
  // The memo file is closed even when closing the table failed; either failure makes the result
  // false.
  if (slot.memo != tablefile::NO_MEMO && server.engine.MemoClose(slot.memo) != RESULT_OK) closed = false;
  slot.table = tablefile::NO_TABLE;
  slot.memo = tablefile::NO_MEMO;
  // Tested before `inUse` is cleared, so closing a slot twice cannot lower the unsigned count
  // twice and wrap it from 0 to 65535.
  if (slot.inUse == 1) --server.openSlotCount;
  slot.inUse = 0;
  ReleaseSlotBlocks(server, slot);
  return closed;
}

bool LoadCurrent(Server& server, TableSlot& slot) {
  uint32_t count = 0;
  uint8_t deleted = 0;
  bool counted = server.engine.TableCount(slot.table, &count) == RESULT_OK;
  // With 5 records, `current` 7 or 0 is noted here and never read. When counting itself failed,
  // the engine's reason stands.
  if (counted && (slot.current == 0 || slot.current > count)) NoteRecordOutside(server, slot.current, count);
  bool loaded = counted && slot.current != 0 && slot.current <= count &&
                server.engine.TableReadRecord(slot.table, slot.current, server.messageBuffer, &deleted) == RESULT_OK;
  if (loaded) {
    BlockLock record(server.memory, slot.recordBuffer);
    if (record.ok()) {
      slot.atEnd = 0;
      std::memcpy(record.data(), server.messageBuffer, slot.recordLength);
      slot.active = deleted ? 0 : 1;
      return true;
    }
    NoteOutOfMemory(server);
  }
  // The record buffer and `active` keep their earlier values, so `atEnd` must be checked before
  // they are used.
  slot.current = NO_RECORD;
  slot.atEnd = 1;
  return false;
}

}  // namespace server
