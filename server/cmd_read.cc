// The record read command: chosen fields of a slot's record buffer, in the
// host's value forms, one after another from the start of the reply.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/qtext.h"
#include "server/handlers.h"
#include "server/slot_access.h"
#include "tablefile/field_text.h"

namespace server {

using tablefile::RESULT_OK;

namespace {

constexpr char MEMO_BLANK[] = "          ";  // a memo field with no memo
constexpr char NUMBER_OVERFLOW = '*';         // a number too wide for its field
constexpr size_t VALUE_SIZE = 8;              // numbers and dates
static_assert(sizeof NUMBER_OVERFLOW_MARKER == VALUE_SIZE && NUMBER_OVERFLOW_MARKER[0] == NUMBER_OVERFLOW,
              "the overflow marker is a number's 8 bytes and starts with the star");

// A number's text as the C library reads decimal text: leading white space,
// an optional sign, digits with an optional point, an optional exponent;
// reading stops at the first character that does not belong. An empty text
// gives 0.0. (strtod alone would also take hexadecimal, "inf" and "nan".)
// The result is never a NaN, so it is never the overflow marker; a text too
// large for a double gives an infinity.
double DecimalTextToDouble(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  std::string number;
  if (*p == '+' || *p == '-') number.push_back(*p++);
  size_t digits = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) number.push_back(*p++), ++digits;
  if (*p == '.') {
    number.push_back(*p++);
    while (std::isdigit(static_cast<unsigned char>(*p))) number.push_back(*p++), ++digits;
  }
  if (digits == 0) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (std::isdigit(static_cast<unsigned char>(*e))) {
      number.append(p, static_cast<size_t>(e - p));
      while (std::isdigit(static_cast<unsigned char>(*e))) number.push_back(*e++);
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

uint8_t LogicalFromLetter(char letter) {
  switch (letter) {
    case 'T': case 't': case 'Y': case 'y': return LOGICAL_TRUE;
    case 'F': case 'f': case 'N': case 'n': return LOGICAL_FALSE;
    default: return LOGICAL_NONE;
  }
}

// One field's value as the reply carries it: `size` bytes at the reply
// offset, of which the first `defined` are written from `source`; the rest
// keep what the buffer held.
struct FieldValue {
  size_t size = 0;
  size_t defined = 0;
  const uint8_t* source = nullptr;
  uint8_t bytes[VALUE_SIZE] = {};  // a number's, a date's or a logical's bytes
  platform::LockedBlock memoText;  // a memo's text area, for this field only
};

// Copies the request's field indices out of the message buffer, up to the
// ending 0xFFFF: at most fieldCount of them, and only from the bytes
// received. Returns how many were copied.
uint16_t CopyIndexList(const Server& server, const TableSlot& slot, uint16_t* indices) {
  uint16_t indexCount = 0;
  for (size_t at = FIELD_LIST_OFFSET; at + 2 <= server.receivedLength && indexCount < slot.fieldCount; at += 2) {
    uint16_t index = RequestWord(server, at);
    if (index == FIELD_LIST_END) break;
    indices[indexCount++] = index;
  }
  return indexCount;
}

// Empties the text area and copies the field's bytes from the record buffer
// into the raw field area.
void TakeRawField(Server& server, const FieldEntry& field, const uint8_t* record) {
  server.fieldText[0] = '\0';
  std::memcpy(server.rawField, record + field.offset, field.width);
}

// The raw field's text without its leading blanks, in the text area.
void TrimRawField(Server& server, const FieldEntry& field) {
  tablefile::FieldTrim(server.rawField, static_cast<int16_t>(field.width), server.fieldText);
}

// "C": the trimmed text and its zero byte.
void EncodeCharacter(Server& server, const FieldEntry& field, FieldValue& value) {
  TrimRawField(server, field);
  value.size = value.defined = std::strlen(server.fieldText) + 1;
  value.source = reinterpret_cast<const uint8_t*>(server.fieldText);
}

// "D": the DateValue of the trimmed "yyyymmdd" text.
void EncodeDate(Server& server, const FieldEntry& field, FieldValue& value) {
  TrimRawField(server, field);
  convert::DateValue date;
  server.conversion.DateFromText(date, server.fieldText, "yyyymmdd", 0);
  std::memcpy(value.bytes, &date.dayNumber, 4);
  std::memcpy(value.bytes + 4, &date.milliseconds, 4);
  value.size = value.defined = VALUE_SIZE;
  value.source = value.bytes;
}

// "L": the logical byte of the field's first character.
void EncodeLogical(const Server& server, FieldValue& value) {
  value.bytes[0] = LogicalFromLetter(server.rawField[0]);
  value.size = value.defined = 1;
  value.source = value.bytes;
}

// "M": the memo text and its zero byte, read from the slot's memo file
// unless the field is blank. False when no text area could be had or the
// memo could not be read.
bool EncodeMemo(Server& server, const TableSlot& slot, uint16_t index, FieldValue& value) {
  NoteField(server, index);
  value.memoText = platform::LockedBlock(server.memory, tablefile::MemoTextLimit, true);
  if (!value.memoText.ok()) {
    NoteOutOfMemory(server);
    return false;
  }
  char* text = reinterpret_cast<char*>(value.memoText.data());
  if (convert::QTextCompare(server.rawField, MEMO_BLANK, tablefile::MEMO_FIELD_WIDTH) != 0 &&
      server.engine.MemoRead(slot.memo, server.rawField, text) != RESULT_OK) {
    if (slot.memo == tablefile::NO_MEMO) NoteReason(server, MemoUnavailableReason(server, slot));
    return false;
  }
  size_t length = strnlen(text, tablefile::MemoTextLimit - 1);
  text[length] = '\0';
  // An empty memo takes two bytes, of which only the zero is written.
  value.defined = length + 1;
  value.size = length == 0 ? 2 : value.defined;
  value.source = value.memoText.data();
  return true;
}

// "N" and "F": the trimmed text as a double, or, for a number too wide for
// its field (stars), the overflow marker: the star and seven bytes that make
// the eight one fixed NaN, so that the host can tell it from a number whose
// lowest byte is the star's.
void EncodeNumber(Server& server, const FieldEntry& field, FieldValue& value) {
  TrimRawField(server, field);
  if (server.rawField[0] == NUMBER_OVERFLOW) {
    std::memcpy(value.bytes, NUMBER_OVERFLOW_MARKER, VALUE_SIZE);
  } else {
    double number = DecimalTextToDouble(server.fieldText);
    std::memcpy(value.bytes, &number, VALUE_SIZE);
  }
  value.size = value.defined = VALUE_SIZE;
  value.source = value.bytes;
}

// The value of field number `index` by its type; any other type sends
// nothing. False when the command is to fail here.
bool EncodeField(Server& server, const TableSlot& slot, uint16_t index, const FieldEntry& field,
                 FieldValue& value) {
  switch (field.type) {
    case 'C': EncodeCharacter(server, field, value); return true;
    case 'D': EncodeDate(server, field, value); return true;
    case 'L': EncodeLogical(server, value); return true;
    case 'M': return EncodeMemo(server, slot, index, value);
    case 'N':
    case 'F': EncodeNumber(server, field, value); return true;
    default: return true;  // nothing is sent; the open said so
  }
}

}  // namespace

void HandleReadFields(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 0);
  BlockLock fields(server.memory, slot->fieldTable);
  BlockLock record(server.memory, slot->recordBuffer);
  if (!fields.ok() || !record.ok()) {
    NoteOutOfMemory(server);
    SendCommandReply(server, STATUS_FAILED, 0);
    return;
  }
  // The reply is built over the request, so the indices are copied out first.
  platform::LockedBlock indexList(server.memory, sizeof(uint16_t) * slot->fieldCount);
  if (!indexList.ok() && slot->fieldCount != 0) {
    NoteOutOfMemory(server);
    SendCommandReply(server, STATUS_FAILED, 0);
    return;
  }
  uint16_t* indices = reinterpret_cast<uint16_t*>(indexList.data());
  const uint16_t indexCount = CopyIndexList(server, *slot, indices);

  const FieldEntry* entries = reinterpret_cast<const FieldEntry*>(fields.data());
  uint16_t status = STATUS_OK;
  size_t replyLength = 0;
  for (uint16_t n = 0; n < indexCount; ++n) {
    if (indices[n] >= slot->fieldCount) break;
    const FieldEntry& field = entries[indices[n]];
    TakeRawField(server, field, record.data());
    FieldValue value;
    if (!EncodeField(server, *slot, indices[n], field, value)) {
      status = STATUS_FAILED;
      break;
    }
    // Only a value that fits whole is sent.
    if (replyLength + value.size > MAX_MESSAGE) break;
    if (value.defined != 0) std::memcpy(server.messageBuffer + replyLength, value.source, value.defined);
    replyLength += value.size;
  }
  indexList.reset();
  fields.Release();
  record.Release();
  SendCommandReply(server, status, static_cast<uint16_t>(replyLength));
}

}  // namespace server
