// The field write and record store commands: put one host value into a
// slot's record buffer, then store, append or insert the whole record.
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/qheap.h"
#include "convert/qtext.h"
#include "server/handlers.h"
#include "server/slot_access.h"
#include "tablefile/field_text.h"

namespace server {

using tablefile::RESULT_OK;

namespace {

constexpr uint32_t COUNT_UNKNOWN = 0xFFFFFFFE;  // the engine refuses an addition there
// "%.*lf" of the largest double with the widest field's decimals fits.
constexpr size_t NUMBER_TEXT_SIZE = 320 + FIELD_AREA_SIZE;
// The dates a date field holds: 1 January of year 1 to 31 December 9999.
constexpr int32_t FIRST_STORABLE_DAY = 1;
constexpr int32_t LAST_STORABLE_DAY = 3652059;
constexpr size_t DATE_TEXT_LENGTH = 8;  // "yyyymmdd"

// The text of CMD_WRITE_FIELD as a terminated copy: the bytes from offset 16
// up to the terminator or the end of what was received.
const char* RequestText(Server& server) {
  size_t available =
      server.receivedLength > WRITE_TEXT_OFFSET ? server.receivedLength - WRITE_TEXT_OFFSET : 0;
  const uint8_t* start = server.messageBuffer + WRITE_TEXT_OFFSET;
  const void* end = std::memchr(start, '\0', available);
  size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - start) : available;
  std::memcpy(server.writeText, start, length);
  server.writeText[length] = '\0';
  return server.writeText;
}

// True when the request filled the whole message buffer without a
// terminator: the channel cut a longer request, and its text is not all
// there.
bool RequestTextCut(const Server& server) {
  if (server.receivedLength < MAX_MESSAGE) return false;
  return std::memchr(server.messageBuffer + WRITE_TEXT_OFFSET, '\0', MAX_MESSAGE - WRITE_TEXT_OFFSET) == nullptr;
}

// Whether `text` is a "yyyymmdd" date of the years 1 to 9999: eight digits,
// year not 0, month 1-12, day 1-31.
bool StorableDateText(const char* text) {
  if (std::strlen(text) != DATE_TEXT_LENGTH) return false;
  for (size_t i = 0; i < DATE_TEXT_LENGTH; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  auto number = [text](size_t from, size_t length) {
    int value = 0;
    for (size_t i = from; i < from + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int month = number(4, 2);
  const int day = number(6, 2);
  return number(0, 4) >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The date's "yyyymmdd" text into `text` (FIELD_AREA_SIZE bytes); false when
// the date lies outside the years 1 to 9999 (no field could hold it, and
// every reader would take the text for another date or none) or the
// formatter could not deliver it.
bool DateText(Server& server, const uint8_t* valueBytes, char* text) {
  convert::DateValue date;
  std::memcpy(&date.dayNumber, valueBytes, 4);
  std::memcpy(&date.milliseconds, valueBytes + 4, 4);
  if (date.dayNumber < FIRST_STORABLE_DAY || date.dayNumber > LAST_STORABLE_DAY) return false;
  uint16_t block = 0;
  server.conversion.DateToText(date, block, "yyyymmdd", 0);
  if (block == 0) return false;
  convert::QHeap& heap = server.conversion.heap;
  const char* formatted =
      static_cast<const char*>(heap.QHeapLock(convert::QHEAP_TAG_FIELD_WRITER, block));
  bool delivered = formatted != nullptr;
  if (delivered) {
    int32_t size = heap.BlockSize(block);
    uint16_t limit = static_cast<uint16_t>(size > 0 && size < static_cast<int32_t>(FIELD_AREA_SIZE) ? static_cast<size_t>(size) : FIELD_AREA_SIZE - 1);
    convert::QTextCopyLimited(text, formatted, limit);
    text[limit] = '\0';
    heap.QHeapUnlock(convert::QHEAP_TAG_FIELD_WRITER, block);
  }
  heap.QHeapFree(convert::QHEAP_TAG_FIELD_WRITER, block);
  // The milliseconds may still carry the day past the last year.
  return delivered && StorableDateText(text);
}

void SendAppendReply(Server& server, uint16_t status, double record) {
  ReplyDouble(server, APPEND_RECORD_OFFSET, record);
  SendCommandReply(server, status, APPEND_REPLY_LENGTH);
}

void SendInsertReply(Server& server, uint16_t status, double count) {
  ReplyDouble(server, INSERT_COUNT_OFFSET, count);
  SendCommandReply(server, status, INSERT_REPLY_LENGTH);
}

// Hands the slot's locked record buffer to the engine as a new record at
// the slot's current number and writes it back; the record is then active.
// The buffer stays locked if the engine refused the record.
uint16_t AddRecordAtCurrent(Server& server, TableSlot& slot, BlockLock& record) {
  tablefile::TableEngine& engine = server.engine;
  std::memcpy(server.messageBuffer, record.data(), slot.recordLength);
  slot.active = 1;
  if (engine.TableAddRecord(slot.table, slot.current, server.messageBuffer) != RESULT_OK) return STATUS_FAILED;
  record.Release();
  return engine.TableFlush(slot.table) != RESULT_OK ? STATUS_FAILED : STATUS_OK;
}

// The value of one CMD_WRITE_FIELD as the request gives it.
struct WriteRequest {
  int8_t flag = 0;       // > 0: a value is given; for a logical field, its byte
  bool given = false;
  uint8_t bytes[8] = {};  // a double or a date
  const char* text = "";  // terminated
};

// The steps of CMD_WRITE_FIELD by field type. Each lays the value out in
// `work` (the field's width) and sets `copy` when `work` is to go into the
// record buffer; the status to answer. A refused value is noted as the
// reason and leaves the field as it was.

// A logical field takes T, F or blank straight into the record.
void WriteLogical(const FieldEntry& field, const WriteRequest& request, char* target) {
  if (field.width == 0) return;
  target[0] = static_cast<uint8_t>(request.flag) == LOGICAL_TRUE    ? 'T'
              : static_cast<uint8_t>(request.flag) == LOGICAL_FALSE ? 'F'
                                                                    : ' ';
}

uint16_t LayOutDate(Server& server, const FieldEntry& field, const WriteRequest& request, char* work, bool* copy) {
  if (!request.given) {
    tablefile::FieldFill(work, 'l', field.width, " ");
    *copy = true;
    return STATUS_OK;
  }
  if (DateText(server, request.bytes, server.fieldText)) {
    tablefile::FieldFill(work, 'l', field.width, server.fieldText);
    *copy = true;
    return STATUS_OK;
  }
  int32_t day = 0;
  std::memcpy(&day, request.bytes, sizeof day);
  bool outside = day < FIRST_STORABLE_DAY || day > LAST_STORABLE_DAY || server.fieldText[0] != '\0';
  NoteReason(server, outside ? "the date lies outside the years 1 to 9999 that a date field holds"
                             : "the date could not be laid out as text (out of memory)");
  return STATUS_FAILED;  // no date to store: the field keeps its value
}

uint16_t LayOutNumber(Server& server, const FieldEntry& field, const WriteRequest& request, char* work, bool* copy) {
  char number[NUMBER_TEXT_SIZE];
  double value = 0;
  std::memcpy(&value, request.bytes, sizeof value);
  int length = request.given ? std::snprintf(number, sizeof number, "%.*lf", field.decimals, value)
                             : std::snprintf(number, sizeof number, "0");
  // A number wider than the field is refused rather than stored as
  // asterisks, which no reader takes for a value.
  if (request.given && length > field.width) {
    NoteReason(server, std::string("the value ") + number + " is wider than the field");
    return STATUS_FAILED;
  }
  if (tablefile::FieldFromNumber(number, static_cast<int16_t>(field.width), static_cast<int16_t>(field.decimals),
                                 work) == 0) {
    *copy = true;
    return STATUS_OK;
  }
  NoteReason(server, std::string("the value ") + number + " cannot be laid out in the field");
  return STATUS_FAILED;  // the number does not fit: the field keeps its value
}

uint16_t WriteMemo(Server& server, TableSlot& slot, const FieldEntry& field, const WriteRequest& request, char* work,
                   bool* copy) {
  const char* text = request.given ? request.text : " ";
  // A text that could not be read back whole is refused before anything
  // is written: the field and the memo file keep what they held.
  if (request.given && RequestTextCut(server)) {
    NoteReason(server, "the text is longer than a request carries (at most " +
                           std::to_string(MAX_MESSAGE - WRITE_TEXT_OFFSET - 1) + " characters)");
    return STATUS_FAILED;
  }
  if (tablefile::MemoStoredLength(text) > tablefile::MemoTextLimit - 1u) {
    NoteReason(server, "the text would take more than " + std::to_string(tablefile::MemoTextLimit - 1) +
                           " characters as stored, more than a memo read gives back");
    return STATUS_FAILED;
  }
  // A failed memo write leaves the field as it was: the record keeps
  // the memo it named.
  uint16_t status = STATUS_OK;
  std::memset(work, ' ', field.width);
  if (server.engine.MemoWrite(slot.memo, text, work) != RESULT_OK) {
    if (slot.memo == tablefile::NO_MEMO) NoteReason(server, MemoUnavailableReason(server, slot));
    status = STATUS_FAILED;
  } else {
    *copy = true;
  }
  NoteMemoRepair(server, slot);
  return status;
}

}  // namespace

void HandleWriteField(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 0);
  const uint16_t index = RequestWord(server, WRITE_INDEX_OFFSET);
  WriteRequest request;
  request.flag = static_cast<int8_t>(server.messageBuffer[WRITE_FLAG_OFFSET]);
  request.given = request.flag > 0;
  std::memcpy(request.bytes, server.messageBuffer + WRITE_VALUE_OFFSET, sizeof request.bytes);
  request.text = RequestText(server);

  BlockLock fields(server.memory, slot->fieldTable);
  BlockLock record(server.memory, slot->recordBuffer);
  if (!fields.ok() || !record.ok() || index >= slot->fieldCount) {
    if (index >= slot->fieldCount) {
      NoteReason(server, "there is no field " + std::to_string(index) + ": the table has " +
                             std::to_string(slot->fieldCount) + " fields, from 0");
    } else {
      NoteOutOfMemory(server);
    }
    SendCommandReply(server, STATUS_FAILED, 0);
    return;
  }
  NoteField(server, index);
  const FieldEntry& field = reinterpret_cast<const FieldEntry*>(fields.data())[index];
  char* work = server.rawField;
  char* target = reinterpret_cast<char*>(record.data()) + field.offset;
  uint16_t status = STATUS_OK;
  bool copy = false;  // whether the work field goes into the record buffer
  server.fieldText[0] = '\0';
  switch (field.type) {
    case 'L': WriteLogical(field, request, target); break;
    case 'C':
      tablefile::FieldFill(work, 'l', field.width, request.given ? request.text : " ");
      copy = true;
      break;
    case 'D': status = LayOutDate(server, field, request, work, &copy); break;
    case 'N':
    case 'F': status = LayOutNumber(server, field, request, work, &copy); break;
    case 'M': status = WriteMemo(server, *slot, field, request, work, &copy); break;
    default:
      // Nothing would be written: the host is told rather than answered OK.
      NoteReason(server, UnservedTypeText(field.type) + ": nothing is written");
      status = STATUS_FAILED;
      break;
  }
  if (copy) std::memcpy(target, work, field.width);
  fields.Release();
  record.Release();
  SendCommandReply(server, status, 0);
}

void HandleStore(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 0);
  BlockLock record(server.memory, slot->recordBuffer);
  if (!record.ok()) {
    NoteOutOfMemory(server);
    SendCommandReply(server, STATUS_FAILED, 0);
    return;
  }
  tablefile::TableEngine& engine = server.engine;
  uint32_t count = 0;
  uint16_t status = STATUS_OK;
  if (engine.TableCount(slot->table, &count) != RESULT_OK) {
    status = STATUS_FAILED;
  } else if (slot->current >= 1 && slot->current <= count) {
    std::memcpy(server.messageBuffer, record.data(), slot->recordLength);
    if (engine.TableWriteRecord(slot->table, slot->current, server.messageBuffer) != RESULT_OK)
      status = STATUS_FAILED;
    record.Release();
    if (engine.TableFlush(slot->table) != RESULT_OK) status = STATUS_FAILED;
  } else {
    // No current record (an empty table, or past the end): nothing to
    // replace, and the host must not take the buffer for stored.
    NoteReason(server, RecordOutsideText(slot->current, count));
    status = STATUS_FAILED;
  }
  SendCommandReply(server, status, 0);
}

void HandleAppend(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, APPEND_REPLY_LENGTH);
  BlockLock record(server.memory, slot->recordBuffer);
  if (!record.ok()) {
    NoteOutOfMemory(server);
    return SendAppendReply(server, STATUS_FAILED, slot->current);
  }
  uint32_t count = 0;
  if (server.engine.TableCount(slot->table, &count) != RESULT_OK) count = COUNT_UNKNOWN;
  slot->current = count + 1;
  const uint16_t status = AddRecordAtCurrent(server, *slot, record);
  SendAppendReply(server, status, slot->current);
}

void HandleInsert(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, INSERT_REPLY_LENGTH);
  tablefile::TableEngine& engine = server.engine;
  uint32_t count = 0;
  if (engine.TableCount(slot->table, &count) != RESULT_OK) count = COUNT_UNKNOWN;
  if (slot->current == 0 || slot->current > count) {
    if (count != COUNT_UNKNOWN) {
      NoteReason(server, count == 0 ? std::string("the table has no records: add the first one with append")
                                    : RecordOutsideText(slot->current, count));
    }
    return SendInsertReply(server, STATUS_FAILED, count);
  }
  BlockLock record(server.memory, slot->recordBuffer);
  if (!record.ok()) {
    NoteOutOfMemory(server);
    return SendInsertReply(server, STATUS_FAILED, count);
  }
  uint16_t status = AddRecordAtCurrent(server, *slot, record);
  if (engine.TableCount(slot->table, &count) != RESULT_OK) status = STATUS_FAILED;
  SendInsertReply(server, status, count);
}

}  // namespace server
