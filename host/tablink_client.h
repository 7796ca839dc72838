// A typed client for tablink: starts the server over ProgramHost, sends its
// table commands with their payloads laid out, and decodes the replies. Also
// the host's own view of a table file (its field list, read from the header)
// and the host value forms: DateValue, logical bytes, Windows ANSI texts.
//
//   TablinkClient::Options options;
//   options.program = "/path/to/bin/tablink";
//   std::string error;
//   auto client = TablinkClient::Start(options, &error);
//   auto slot = client->Reserve();                 // reply with the slot number
//   client->SetName(0, "PEOPLE.DBF");
//   auto open = client->Open(0);                   // current, count, active
//   auto values = client->ReadFields(0, {0, 1});   // raw reply; DecodeFieldValues
//   client->Close(0);
//   client->Quit();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/ansi_text.h"
#include "host/program_host.h"
#include "server/protocol.h"

namespace host {

namespace tablink {

// The command codes, status words, value forms and layouts come from the
// protocol's constants-only header (server/protocol.h), which the server
// builds against too; the encoders and decoders here are the host's own.

// "OK", "FAILED", or the word in hex for anything else.
std::string StatusName(uint16_t status);

// ---- Host value forms ----

// A date as the host sends it: day 1 is 1 January of year 1 (proleptic
// Gregorian), plus milliseconds since midnight.
struct DateValue {
  int32_t day = 0;
  int32_t milliseconds = 0;
};

// Day number of a civil date (1 = 0001-01-01), for years -32767 to 32767
// (the standard library's calendar, which covers the engine's range).
int32_t DayNumberFromCivil(int32_t year, int32_t month, int32_t day);
// The civil date of a day number.
void CivilFromDayNumber(int32_t dayNumber, int32_t* year, int32_t* month, int32_t* day);
// Parses "yyyy-mm-dd" (a real calendar date); false otherwise.
bool ParseIsoDate(const std::string& text, DateValue* value);
// "yyyy-mm-dd", with " hh:mm:ss.mmm" added when the milliseconds are not 0.
std::string FormatDateValue(const DateValue& value);

// Texts inside the programs are Windows ANSI (code page 1252); the terminal
// and scripts speak UTF-8 (host/ansi_text.h).
using host::AnsiFromUtf8;
using host::Utf8FromAnsi;

// ---- The table as the host sees it ----

struct TableField {
  std::string name;
  char type = 0;  // "C", "N", "D", "L", "M" or any other letter the file holds
  uint8_t width = 0;
  uint8_t decimals = 0;
};

struct TableLayout {
  uint8_t version = 0;
  uint8_t updateYear = 0;  // year - 1900
  uint8_t updateMonth = 0;
  uint8_t updateDay = 0;
  uint32_t recordCount = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint8_t languageDriver = 0;  // header byte 29: the code page the texts are in (0: not said)
  std::vector<TableField> fields;
};

// Finds a file by a name as the host gives it to tablink: backslashes
// separate directories, and a component that does not exist as written is
// matched without regard to ASCII case when exactly one entry matches. The
// resolved path, or nullopt.
std::optional<std::string> ResolveHostFileName(const std::string& hostName);

// Reads the header and field descriptors of a table file (named as the host
// names it). False, with `error` filled, when it is not a table.
bool ReadTableLayout(const std::string& hostName, TableLayout* layout, std::string* error);

// One value of a CMD_READ_FIELDS reply.
struct FieldValue {
  enum class Kind {
    kText,      // C and M fields
    kNumber,    // N or F field
    kOverflow,  // N or F field whose text was stars (too wide for the field): IsOverflowMarker
    kDate,      // D field
    kLogical,   // L field: logical holds LOGICAL_TRUE, LOGICAL_FALSE or LOGICAL_NONE
    kEmpty,     // a field type that sends nothing
  };
  Kind kind = Kind::kEmpty;
  std::string text;  // Windows ANSI, as sent
  double number = 0;
  DateValue date;
  uint8_t logical = 0;
};

// Whether the 8 bytes of a numeric value are the overflow marker, the one
// NaN pattern tablink sends for a field of asterisks (server/protocol.h,
// NUMBER_OVERFLOW_MARKER): the whole pattern, not its first byte alone, so
// that a number whose lowest byte is 0x2A ("*") stays a number.
bool IsOverflowMarker(const uint8_t* value);

// Whether fields of this type letter carry a number: N, and F (floating
// point), which tablink reads and writes as N.
bool IsNumericType(char type);

// Decodes the values of a CMD_READ_FIELDS reply, one per listed field type,
// in order, as far as the reply's bytes reach (a reply that was cut short
// yields fewer values than types).
std::vector<FieldValue> DecodeFieldValues(const std::vector<uint8_t>& data, const std::vector<char>& types);

// A value for CMD_WRITE_FIELD.
struct WriteValue {
  int8_t valueFlag = 1;   // logical fields: the logical byte itself
  uint8_t value[8] = {};  // a double or a DateValue
  std::string text;       // C and M fields, Windows ANSI
};
WriteValue WriteText(const std::string& text);
WriteValue WriteNumber(double number);
WriteValue WriteDate(const DateValue& date);
WriteValue WriteLogical(uint8_t logical);
WriteValue WriteNoValue();  // valueFlag 0: the field's "no value" form

// The CMD_WRITE_FIELD payload: slot, index, flag, 3 bytes, 8 value bytes,
// the terminated text.
std::vector<uint8_t> WriteFieldPayload(uint16_t slot, uint16_t index, const WriteValue& value);

// ---- The client ----

struct [[nodiscard]] Reply {
  uint16_t status = server::STATUS_FAILED;
  std::vector<uint8_t> data;
  bool ok() const { return status == server::STATUS_OK; }
  // The double or byte at `offset`, or 0 when the reply is too short.
  double DoubleAt(size_t offset) const;
  uint8_t ByteAt(size_t offset) const;
  uint16_t WordAt(size_t offset) const;
};

// The values the replies of the moving and counting commands carry, read
// at their offsets in server/protocol.h (0, or not active, when the reply
// is too short).
double NextCurrent(const Reply& reply);      // CMD_NEXT: the new current record
bool NextActive(const Reply& reply);         // CMD_NEXT: it is not marked deleted
bool GotoActive(const Reply& reply);         // CMD_GOTO: the record gone to is not marked
double PositionCurrent(const Reply& reply);  // CMD_POSITION: the current record
double CountRecords(const Reply& reply);     // CMD_COUNT: the number of records
double PackRemaining(const Reply& reply);    // CMD_PACK: the records left
bool AtEndFlag(const Reply& reply);          // CMD_AT_END: there is no current record
uint16_t ReservedSlot(const Reply& reply);   // CMD_RESERVE: the slot reserved
double AppendedRecord(const Reply& reply);   // CMD_APPEND: the new record's number
double InsertedCount(const Reply& reply);    // CMD_INSERT: the records after the insertion

struct [[nodiscard]] OpenReply {
  Reply reply;
  double current = 0;
  double count = 0;
  bool active = false;
};

class TablinkClient {
 public:
  struct Options {
    std::string program;  // path of tablink
    std::vector<std::pair<std::string, std::string>> environment;
    int timeoutMs = 30000;       // how long to wait for each reply
    bool captureStderr = true;   // collect tablink's standard error (message boxes)
    bool ownProcessGroup = false;  // start tablink out of the terminal's Ctrl-C (ProgramHost::Options)
  };

  // Starts tablink and accepts its attach under "tablink.exe". Null, with
  // `error` filled, when it cannot be started or does not attach.
  static std::unique_ptr<TablinkClient> Start(const Options& options, std::string* error);

  // Sends one command and waits for its reply. Nullopt when no reply came
  // (timeout, or the server has gone); `lastError()` then says which.
  std::optional<Reply> Call(uint16_t code, const std::vector<uint8_t>& payload);
  // Sends one command and expects no reply.
  bool SendOnly(uint16_t code, const std::vector<uint8_t>& payload);

  std::optional<Reply> Reserve() { return Call(server::CMD_RESERVE, {}); }
  std::optional<Reply> SetName(uint16_t slot, const std::string& ansiName);
  std::optional<OpenReply> Open(uint16_t slot);
  std::optional<Reply> Close(uint16_t slot) { return Slot(server::CMD_CLOSE, slot); }
  std::optional<Reply> Next(uint16_t slot) { return Slot(server::CMD_NEXT, slot); }
  std::optional<Reply> Goto(uint16_t slot, uint32_t record);
  std::optional<Reply> Position(uint16_t slot) { return Slot(server::CMD_POSITION, slot); }
  std::optional<Reply> Count(uint16_t slot) { return Slot(server::CMD_COUNT, slot); }
  std::optional<Reply> AtEnd(uint16_t slot) { return Slot(server::CMD_AT_END, slot); }
  std::optional<Reply> Delete(uint16_t slot) { return Slot(server::CMD_DELETE, slot); }
  std::optional<Reply> Recall(uint16_t slot) { return Slot(server::CMD_RECALL, slot); }
  std::optional<Reply> Pack(uint16_t slot) { return Slot(server::CMD_PACK, slot); }
  std::optional<Reply> Store(uint16_t slot) { return Slot(server::CMD_STORE, slot); }
  std::optional<Reply> Append(uint16_t slot) { return Slot(server::CMD_APPEND, slot); }
  std::optional<Reply> Insert(uint16_t slot) { return Slot(server::CMD_INSERT, slot); }
  std::optional<Reply> ReadFields(uint16_t slot, const std::vector<uint16_t>& indices);
  std::optional<Reply> WriteField(uint16_t slot, uint16_t index, const WriteValue& value);
  // Sends CMD_QUIT and waits for the server to end; its exit code.
  std::optional<int> Quit(int timeoutMs = 10000);

  ProgramHost& host() { return *host_; }
  const std::string& lastError() const { return lastError_; }

 private:
  std::optional<Reply> Slot(uint16_t code, uint16_t slot);

  std::unique_ptr<ProgramHost> host_;
  int timeoutMs_ = 30000;
  std::string lastError_;
};

// The slot word as a payload's first two bytes.
std::vector<uint8_t> SlotPayload(uint16_t slot);

}  // namespace tablink

}  // namespace host
