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

using tablefile::RESULT_OK;

namespace {

constexpr char MEMO_BLANK[] = "          ";  // a memo field with no memo
constexpr char NUMBER_OVERFLOW = '*';         // a number too wide for its field
constexpr size_t VALUE_SIZE = 8;              // numbers and dates

// A number's text as the C library reads decimal text: leading white space,
// an optional sign, digits with an optional point, an optional exponent;
// reading stops at the first character that does not belong. An empty text
// gives 0.0. (strtod alone would also take hexadecimal and "inf".)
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

}  // namespace

void HandleReadFields(Server& server) {
  TableSlot* slot = RequestOpenSlot(server);
  if (slot == nullptr) return RefuseCommand(server, 0);
  BlockLock fields(server.memory, slot->fieldTable);
  BlockLock record(server.memory, slot->recordBuffer);
  if (!fields.ok() || !record.ok()) {
    SendReply(server, STATUS_FAILED, 0);
    return;
  }
  // The reply is built over the request, so the indices are copied out
  // first: at most fieldCount of them, and only from the bytes received.
  platform::LockedBlock indexList(server.memory, sizeof(uint16_t) * slot->fieldCount);
  if (!indexList.ok() && slot->fieldCount != 0) {
    SendReply(server, STATUS_FAILED, 0);
    return;
  }
  uint16_t* indices = reinterpret_cast<uint16_t*>(indexList.data());
  uint16_t indexCount = 0;
  for (size_t at = FIELD_LIST_OFFSET; at + 2 <= server.receivedLength && indexCount < slot->fieldCount; at += 2) {
    uint16_t index = RequestWord(server, at);
    if (index == FIELD_LIST_END) break;
    indices[indexCount++] = index;
  }

  const FieldEntry* entries = reinterpret_cast<const FieldEntry*>(fields.data());
  uint16_t status = STATUS_OK;
  size_t replyLength = 0;
  for (uint16_t n = 0; n < indexCount; ++n) {
    if (indices[n] >= slot->fieldCount) break;
    const FieldEntry& field = entries[indices[n]];
    server.fieldText[0] = '\0';
    std::memcpy(server.rawField, record.data() + field.offset, field.width);
    const int16_t width = static_cast<int16_t>(field.width);
    size_t size = 0;     // bytes the value takes in the reply
    size_t defined = 0;  // bytes of it that are written
    uint8_t value[VALUE_SIZE];
    const uint8_t* source = value;
    platform::LockedBlock memoText;
    switch (field.type) {
      case 'C':
        tablefile::FieldTrim(server.rawField, width, server.fieldText);
        size = defined = std::strlen(server.fieldText) + 1;
        source = reinterpret_cast<const uint8_t*>(server.fieldText);
        break;
      case 'D': {
        tablefile::FieldTrim(server.rawField, width, server.fieldText);
        DateValue date;
        server.conversion.DateFromText(date, server.fieldText, "yyyymmdd", 0);
        std::memcpy(value, &date.dayNumber, 4);
        std::memcpy(value + 4, &date.milliseconds, 4);
        size = defined = VALUE_SIZE;
        break;
      }
      case 'L':
        value[0] = LogicalFromLetter(server.rawField[0]);
        size = defined = 1;
        break;
      case 'M': {
        memoText = platform::LockedBlock(server.memory, tablefile::MemoTextLimit, true);
        if (!memoText.ok()) {
          status = STATUS_FAILED;
          break;
        }
        char* text = reinterpret_cast<char*>(memoText.data());
        if (QTextCompare(server.rawField, MEMO_BLANK, tablefile::MEMO_FIELD_WIDTH) != 0 &&
            server.engine.MemoRead(slot->memo, server.rawField, text) != RESULT_OK) {
          status = STATUS_FAILED;
          break;
        }
        size_t length = strnlen(text, tablefile::MemoTextLimit - 1);
        text[length] = '\0';
        // An empty memo takes two bytes, of which only the zero is written.
        defined = length + 1;
        size = length == 0 ? 2 : defined;
        source = memoText.data();
        break;
      }
      case 'N':
        tablefile::FieldTrim(server.rawField, width, server.fieldText);
        if (server.rawField[0] == NUMBER_OVERFLOW) {
          // Only the star is written; the other seven bytes keep what the
          // buffer held.
          value[0] = NUMBER_OVERFLOW;
          defined = 1;
        } else {
          double number = DecimalTextToDouble(server.fieldText);
          std::memcpy(value, &number, VALUE_SIZE);
          defined = VALUE_SIZE;
        }
        size = VALUE_SIZE;
        break;
      default:
        break;
    }
    if (status != STATUS_OK) break;
    if (replyLength + size > MAX_MESSAGE) break;
    std::memcpy(server.messageBuffer + replyLength, source, defined);
    replyLength += size;
  }
  indexList.reset();
  fields.Release();
  record.Release();
  SendReply(server, status, static_cast<uint16_t>(replyLength));
}
