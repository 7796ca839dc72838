// The slot commands: reserve a slot, name its table, open it, close it.
#include <cstring>

#include "server/handlers.h"
#include "server/resources.h"
#include "server/slot_access.h"

namespace server {

using tablefile::RESULT_OK;

namespace {

// These four commands tell the user when their reply cannot be sent.
void Answer(Server& server, uint16_t status, uint16_t length) {
  if (!SendReply(server, status, length)) ShowServerString(server, STRING_WRITE_FAILURE);
}

void AnswerOpen(Server& server, uint16_t status, const TableSlot& slot, uint32_t count) {
  ReplyDouble(server, OPEN_CURRENT_OFFSET, slot.current);
  ReplyDouble(server, OPEN_COUNT_OFFSET, count);
  server.messageBuffer[OPEN_ACTIVE_OFFSET] = YesNo(slot.active);
  Answer(server, status, OPEN_REPLY_LENGTH);
}

// Closes a table that CMD_OPEN has just opened and cannot keep.
void AbandonOpen(Server& server, TableSlot& slot) {
  // Nothing was changed through these handles and the open is answered as
  // failed either way: a failed close has nothing to lose and nobody to tell.
  if (slot.memo != tablefile::NO_MEMO) (void)server.engine.MemoClose(slot.memo);
  (void)server.engine.TableClose(slot.table);
  slot.table = tablefile::NO_TABLE;
  slot.memo = tablefile::NO_MEMO;
  ReleaseSlotBlocks(server, slot);
}

// The steps of CMD_OPEN after the table has opened.

// The record length and field count of the table just opened, and its
// fields in server.fieldInfos. False, with the reason noted, when the engine
// cannot describe it or its records do not fit the message buffer (the
// scratch area of one record: a record that does not fit cannot be served).
bool DescribeOpenedTable(Server& server, TableSlot& slot, uint16_t* dataLength, uint8_t* fieldCount) {
  uint8_t month = 0, day = 0, year = 0;
  if (server.engine.TableDescribe(slot.table, dataLength, &month, &day, &year, fieldCount, server.fieldInfos) !=
      RESULT_OK) {
    return false;
  }
  if (*dataLength > MAX_MESSAGE) {
    NoteReason(server, std::string(slot.fileName) + ": records of " + std::to_string(*dataLength) +
                           " bytes do not fit the 5000-byte message buffer");
    return false;
  }
  return true;
}

// Allocates the slot's field table (filled from server.fieldInfos) and its
// record buffer, all blank. False, with the reason noted, when memory runs
// out; `hasMemo` says whether a field is a memo field.
bool MakeSlotBlocks(Server& server, TableSlot& slot, uint16_t dataLength, uint8_t fieldCount, bool* hasMemo) {
  slot.fieldCount = fieldCount;
  slot.fieldTable = server.memory.Allocate(sizeof(FieldEntry) * fieldCount, true);
  slot.recordBuffer = server.memory.Allocate(dataLength, true);
  BlockLock fields(server.memory, slot.fieldTable);
  BlockLock record(server.memory, slot.recordBuffer);
  if (slot.fieldTable == platform::MEMORY_NO_BLOCK || slot.recordBuffer == platform::MEMORY_NO_BLOCK ||
      !fields.ok() || !record.ok()) {
    fields.Release();
    record.Release();
    NoteOutOfMemory(server);
    return false;
  }
  // Until a record is loaded the buffer is a new record as dBASE makes one:
  // every field blank (a blank field reads as no value in every reader).
  std::memset(record.data(), ' ', dataLength);
  FieldEntry* entries = reinterpret_cast<FieldEntry*>(fields.data());
  uint16_t offset = 0;
  *hasMemo = false;
  for (uint16_t i = 0; i < fieldCount; ++i) {
    const tablefile::FieldInfo& info = server.fieldInfos[i];
    entries[i].type = info.type;
    entries[i].offset = offset;
    entries[i].width = info.length;
    entries[i].decimals = info.decimals;
    offset = static_cast<uint16_t>(offset + info.length);
    if (info.type == 'M') *hasMemo = true;
  }
  return true;
}

// Opens the memo file: the table's name with its last character made "T".
// A memo file that cannot be opened is not reported as the open's failure:
// the memo fields of this slot fail when they are read or written.
void OpenSlotMemo(Server& server, TableSlot& slot) {
  char memoName[SLOT_NAME_LIMIT + 1];
  std::memcpy(memoName, slot.fileName, sizeof memoName);
  size_t length = std::strlen(memoName);
  if (length > 0) memoName[length - 1] = 'T';
  if (server.engine.MemoOpen(memoName, &slot.memo) != RESULT_OK) {
    slot.memo = tablefile::NO_MEMO;
    NoteMemoOpenFailure(server, slot);
  } else {
    ClearMemoProblem(server, slot);
    NoteMemoRepair(server, slot);
  }
}

// Makes record 1 current, or none in an empty table; the open's status.
uint16_t LoadFirstRecord(Server& server, TableSlot& slot) {
  slot.current = 1;
  slot.atEnd = 0;
  uint32_t count = 0;
  bool counted = server.engine.TableCount(slot.table, &count) == RESULT_OK;
  if (!counted || count != 0) return LoadCurrent(server, slot) ? STATUS_OK : STATUS_FAILED;
  slot.current = 0;
  slot.atEnd = 1;
  return STATUS_OK;
}

}  // namespace

void HandleReserve(Server& server) {
  if (server.openSlotCount >= MAX_SLOTS) {
    NoteReason(server, "no free slot: all 10 are reserved");
    Answer(server, STATUS_FAILED, RESERVE_REPLY_LENGTH);
    return;
  }
  for (uint16_t number = 0; number < MAX_SLOTS; ++number) {
    TableSlot& slot = server.slotTable[number];
    if (slot.inUse != 0) continue;
    ++server.openSlotCount;
    slot.inUse = 1;
    ReplyWord(server, RESERVE_SLOT_OFFSET, number);
    Answer(server, STATUS_OK, RESERVE_REPLY_LENGTH);
    return;
  }
  NoteReason(server, "no free slot: all 10 are reserved");
  Answer(server, STATUS_FAILED, RESERVE_REPLY_LENGTH);
}

void HandleSetName(Server& server) {
  TableSlot* slot = RequestSlot(server);
  // The name must end, with its terminator, inside the bytes received, and
  // fit the slot's 60 characters.
  const char* name = reinterpret_cast<const char*>(server.messageBuffer + SET_NAME_OFFSET);
  size_t available = server.receivedLength > SET_NAME_OFFSET ? server.receivedLength - SET_NAME_OFFSET : 0;
  const void* terminator = std::memchr(name, '\0', available);
  size_t length = terminator != nullptr ? static_cast<size_t>(static_cast<const char*>(terminator) - name) : 0;
  if (slot == nullptr || terminator == nullptr || length > SLOT_NAME_LIMIT) {
    if (slot != nullptr)
      NoteReason(server, terminator == nullptr ? "the file name has no terminating zero byte"
                                               : "the file name is longer than 60 characters");
    Answer(server, STATUS_FAILED, 0);
    return;
  }
  std::memcpy(slot->fileName, name, length + 1);
  Answer(server, STATUS_OK, 0);
}

void HandleOpen(Server& server) {
  TableSlot* found = RequestSlot(server);
  if (found == nullptr || found->open()) {
    // A slot number outside the table, or a slot whose table is open: the
    // open table stays as it is.
    if (found != nullptr) NoteReason(server, std::string("a table is already open in this slot: ") + found->fileName);
    std::memset(server.messageBuffer, 0, OPEN_REPLY_LENGTH);
    Answer(server, STATUS_FAILED, OPEN_REPLY_LENGTH);
    return;
  }
  TableSlot& slot = *found;
  if (slot.fileName[0] == '\0') NoteReason(server, "the slot has no file name (name it first)");
  if (server.engine.TableOpen(slot.fileName, &slot.table) != RESULT_OK) {
    slot.table = tablefile::NO_TABLE;
    AnswerOpen(server, STATUS_FAILED, slot, 0);
    return;
  }
  uint16_t dataLength = 0;
  uint8_t fieldCount = 0;
  bool hasMemo = false;
  if (!DescribeOpenedTable(server, slot, &dataLength, &fieldCount) ||
      !MakeSlotBlocks(server, slot, dataLength, fieldCount, &hasMemo)) {
    AbandonOpen(server, slot);
    AnswerOpen(server, STATUS_FAILED, slot, 0);
    return;
  }
  slot.memo = tablefile::NO_MEMO;
  if (hasMemo) OpenSlotMemo(server, slot);
  ReportOpenNotices(server, slot);
  slot.recordLength = dataLength;
  const uint16_t status = LoadFirstRecord(server, slot);
  uint32_t count = 0;
  if (server.engine.TableCount(slot.table, &count) != RESULT_OK) count = 0;
  AnswerOpen(server, status, slot, count);
}

void HandleClose(Server& server) {
  TableSlot* slot = RequestSlot(server);
  if (slot == nullptr) {
    Answer(server, STATUS_FAILED, 0);
    return;
  }
  // The slot is freed whether or not the write-back succeeded; the host is
  // told when data was lost.
  bool closed = CloseSlot(server, *slot);
  Answer(server, closed ? STATUS_OK : STATUS_FAILED, 0);
}

}  // namespace server
