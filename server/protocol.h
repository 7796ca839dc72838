// The tablink command protocol, as both ends must agree on it: command
// codes, reply status words, the host's value forms and where a request's
// or a reply's parts lie. Constants only: the host end includes this header
// too, and keeps its own encoders and decoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace server {

constexpr size_t MAX_MESSAGE = 5000;
constexpr int MAX_SLOTS = 10;

constexpr uint16_t STATUS_OK = 0;
constexpr uint16_t STATUS_FAILED = 0xF02C;

constexpr uint16_t CMD_OPEN = 0xF016;
constexpr uint16_t CMD_CLOSE = 0xF01B;
constexpr uint16_t CMD_NEXT = 0xF01C;
constexpr uint16_t CMD_APPEND = 0xF01D;
constexpr uint16_t CMD_INSERT = 0xF01E;
constexpr uint16_t CMD_DELETE = 0xF020;
constexpr uint16_t CMD_STORE = 0xF021;
constexpr uint16_t CMD_GOTO = 0xF024;
constexpr uint16_t CMD_PACK = 0xF026;
constexpr uint16_t CMD_READ_FIELDS = 0xF027;
constexpr uint16_t CMD_WRITE_FIELD = 0xF028;
constexpr uint16_t CMD_POSITION = 0xF029;
constexpr uint16_t CMD_COUNT = 0xF02B;
constexpr uint16_t CMD_AT_END = 0xF02C;
constexpr uint16_t CMD_SET_NAME = 0xF02D;
constexpr uint16_t CMD_RESERVE = 0xF030;
constexpr uint16_t CMD_QUIT = 0xF031;
constexpr uint16_t CMD_RECALL = 0xF033;

// Codes that are recognised and do nothing: no reply, no box.
constexpr uint16_t SILENT_CODES[] = {0xF012, 0xF01F, 0xF022, 0xF023, 0xF025, 0xF02A, 0xF02E};

constexpr uint8_t LOGICAL_TRUE = 100;
constexpr uint8_t LOGICAL_FALSE = 0;
constexpr uint8_t LOGICAL_NONE = 254;

constexpr uint32_t NO_RECORD = 0xFFFFFFFF;

// CMD_READ_FIELDS: a numeric field whose text is asterisks (a number too
// wide for its field) is sent as these 8 bytes, in the order they are sent:
// "*" and then the rest of one quiet NaN (0x7FF8FFFFFFFFFF2A read as a
// little-endian double). No field text converts to a NaN, so a number whose
// lowest byte happens to be 0x2A is never taken for it; a host that looks
// at the first byte alone still sees "*".
constexpr uint8_t NUMBER_OVERFLOW_MARKER[8] = {0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x7F};

// Every request that names a slot starts with its number, a 16-bit word.
constexpr size_t SLOT_OFFSET = 0;
// CMD_SET_NAME: the table's terminated file name after the slot.
constexpr size_t SET_NAME_OFFSET = 2;
// CMD_GOTO: the record number, 32 bits, after the slot.
constexpr size_t GOTO_RECORD_OFFSET = 2;
// CMD_READ_FIELDS: 16-bit field indices after the slot, up to this word.
constexpr size_t FIELD_LIST_OFFSET = 2;
constexpr uint16_t FIELD_LIST_END = 0xFFFF;
// CMD_WRITE_FIELD: the field index, the value flag (a logical field's byte),
// 8 value bytes (a double or a date) and the terminated text.
constexpr size_t WRITE_INDEX_OFFSET = 2;
constexpr size_t WRITE_FLAG_OFFSET = 4;
constexpr size_t WRITE_VALUE_OFFSET = 8;
constexpr size_t WRITE_TEXT_OFFSET = 16;
// The reply of CMD_OPEN: the current record and the count as doubles, then
// the active flag as a logical byte.
constexpr size_t OPEN_CURRENT_OFFSET = 0;
constexpr size_t OPEN_COUNT_OFFSET = 8;
constexpr size_t OPEN_ACTIVE_OFFSET = 16;
constexpr uint16_t OPEN_REPLY_LENGTH = 17;
// The reply of CMD_NEXT: the new current record as a double, then its active
// flag as a logical byte.
constexpr size_t NEXT_CURRENT_OFFSET = 0;
constexpr size_t NEXT_ACTIVE_OFFSET = 8;
constexpr uint16_t NEXT_REPLY_LENGTH = 9;
// The reply of CMD_GOTO: the active flag of the record gone to.
constexpr size_t GOTO_ACTIVE_OFFSET = 0;
constexpr uint16_t GOTO_REPLY_LENGTH = 1;
// The reply of CMD_POSITION: the current record as a double.
constexpr size_t POSITION_CURRENT_OFFSET = 0;
constexpr uint16_t POSITION_REPLY_LENGTH = 8;
// The reply of CMD_COUNT: the number of records as a double.
constexpr size_t COUNT_RECORDS_OFFSET = 0;
constexpr uint16_t COUNT_REPLY_LENGTH = 8;
// The reply of CMD_PACK: the number of records left as a double.
constexpr size_t PACK_REMAINING_OFFSET = 0;
constexpr uint16_t PACK_REPLY_LENGTH = 8;
// The reply of CMD_AT_END: the end flag as a logical byte.
constexpr size_t AT_END_FLAG_OFFSET = 0;
constexpr uint16_t AT_END_REPLY_LENGTH = 1;
// The reply of CMD_RESERVE: the number of the slot reserved, a 16-bit word.
constexpr size_t RESERVE_SLOT_OFFSET = 0;
constexpr uint16_t RESERVE_REPLY_LENGTH = 2;
// The reply of CMD_APPEND: the new record's number as a double.
constexpr size_t APPEND_RECORD_OFFSET = 0;
constexpr uint16_t APPEND_REPLY_LENGTH = 8;
// The reply of CMD_INSERT: the number of records after the insertion as a
// double.
constexpr size_t INSERT_COUNT_OFFSET = 0;
constexpr uint16_t INSERT_REPLY_LENGTH = 8;

}  // namespace server
