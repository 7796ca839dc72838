// The typed tablink client, the host value forms and the host's reading of a
// table file's field list.
#include "host/tablink_client.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/ascii_case.h"

namespace host {

namespace tablink {

namespace {

// Runs tablink as a child program and talks to it in request and reply messages, with helpers that
// turn dates, numbers and texts into payload bytes and back. A client comes from Start, which
// launches the program and waits for its attach; after that the table commands go through Call,
// which sends a payload and waits for one message. Replies stay raw bytes until a reader picks a
// value out at its offset or DecodeFieldValues walks them by field type. Apart from the client,
// the file resolves table names on disk and reads a table's header directly.
constexpr char kChannelName[] = "tablink.exe";
// This limits the wait for the attach alone; replies are timed by the client's own timeoutMs_.
constexpr int kAttachTimeoutMs = 10000;

// The day number of 1970-01-01, the epoch of std::chrono::sys_days: day 1
// is 0001-01-01 (proleptic Gregorian, with a year 0 before it).
constexpr int64_t kDayNumberOfEpoch = 719163;

// True for directories too, which ResolveHostFileName needs for the leading parts of a path.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Copies the eight bytes in the machine's own order; `out` must have room for them.
void PutDouble(double value, uint8_t* out) { std::memcpy(out, &value, sizeof value); }

}  // namespace

std::string StatusName(uint16_t status) {
  if (status == server::STATUS_OK) return "OK";
  if (status == server::STATUS_FAILED) return "FAILED";
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", status);
  return text;
}

// Shifts the standard calendar's count from 1970 to one from year 1: 1970-01-01 counts 0 and gives
// 719163, and 0001-01-01 counts -719162 and gives 1.
int32_t DayNumberFromCivil(int32_t year, int32_t month, int32_t day) {
  // A day past the end of its month counts on into the next (as 2023-02-30
  // is 2023-03-02), which ParseIsoDate relies on to refuse it.
  const std::chrono::sys_days days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                   std::chrono::day{static_cast<unsigned>(day)}};
  return static_cast<int32_t>(days.time_since_epoch().count() + kDayNumberOfEpoch);
}

void CivilFromDayNumber(int32_t dayNumber, int32_t* year, int32_t* month, int32_t* day) {
  // The subtraction is done in 64 bits because a day number near the int32_t minimum would
  // overflow.
  const std::chrono::year_month_day civil{
      std::chrono::sys_days{std::chrono::days{static_cast<int64_t>(dayNumber) - kDayNumberOfEpoch}}};
  *year = static_cast<int32_t>(civil.year());
  *month = static_cast<int32_t>(static_cast<unsigned>(civil.month()));
  *day = static_cast<int32_t>(static_cast<unsigned>(civil.day()));
}

// Reads three numbers, then converts them to a day number and back; a date that does not come back
// the same is not in the calendar. `value` is written only on success.
bool ParseIsoDate(const std::string& text, DateValue* value) {
  int year = 0, month = 0, day = 0, used = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d%n", &year, &month, &day, &used) != 3) return false;
  // %n stores how many characters were read, so any text left after the day is refused. It does
  // not count towards the 3 that sscanf returns.
  if (static_cast<size_t>(used) != text.size()) return false;
  // These limits come before the conversion, which casts month and day to unsigned and so must not
  // see negative values.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  int32_t dayNumber = DayNumberFromCivil(year, month, day);
  int32_t y, m, d;
  CivilFromDayNumber(dayNumber, &y, &m, &d);
  if (y != year || m != month || d != day) return false;  // 2023-02-30 and the like
  value->day = dayNumber;
  value->milliseconds = 0;
  return true;
}

std::string FormatDateValue(const DateValue& value) {
  int32_t y, m, d;
  CivilFromDayNumber(value.day, &y, &m, &d);
  char text[64];
  if (value.milliseconds == 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  } else {
    // Each unit is divided out and cut to its range: 45296789 gives 12:34:56.789.
    int32_t ms = value.milliseconds;
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  }
  return text;
}

// Rebuilds the name one component at a time, keeping in `path` the part already found on disk. For
// DATA\PEOPLE.DBF it settles DATA first, then looks for PEOPLE.DBF inside whatever directory
// matched.
std::optional<std::string> ResolveHostFileName(const std::string& hostName) {
  if (hostName.empty()) return std::nullopt;
  std::string name = hostName;
  for (char& c : name)
    if (c == '\\') c = '/';
  // A name that exists as written wins at once, so other spellings beside it cannot make it
  // ambiguous.
  if (Exists(name)) return name;
  std::string path = name[0] == '/' ? "/" : "";
  size_t start = name[0] == '/' ? 1 : 0;
  // The last component sets `start` one past the size, which ends the loop; a trailing slash first
  // gives one empty component.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    start = end + 1;
    // Doubled and trailing slashes add nothing, so a//b is looked up as a/b.
    if (component.empty()) continue;
    std::string candidate = path + component;
    if (!Exists(candidate)) {
      // An empty path means a relative name at its first component, which is looked up in the
      // current directory.
      DIR* dir = opendir(path.empty() ? "." : path.c_str());
      if (dir == nullptr) return std::nullopt;
      std::string match;
      int matches = 0;
      // The scan runs to the end even after a match, since a second one changes the answer.
      while (dirent* entry = readdir(dir)) {
        if (EqualsIgnoringCase(entry->d_name, component)) {
          match = entry->d_name;
          ++matches;
        }
      }
      closedir(dir);
      // With both People.dbf and PEOPLE.dbf present, people.dbf names neither for certain, so the
      // name is refused rather than guessed.
      if (matches != 1) return std::nullopt;
      candidate = path + match;
    }
    path = candidate;
    // The slash makes `path` ready both as a prefix for the next component and as the directory to
    // open.
    if (end < name.size()) path += "/";
  }
  return path;
}

// Reads the largest header it handles in one go, then picks the fields out of the buffer. `layout`
// is left alone when the file is not found or too short, but is reset before the version check, so
// later failures leave it partly filled.
bool ReadTableLayout(const std::string& hostName, TableLayout* layout, std::string* error) {
  constexpr size_t kHeaderSize = 32;
  constexpr size_t kDescriptorSize = 32;
  constexpr size_t kMaxDescriptors = 128;
  // The descriptors end at 0x0D, or at 0x0A as some programs write it, or
  // where the header ends by its length.
  constexpr uint8_t kDescriptorEnd = 0x0D;
  constexpr uint8_t kDescriptorEndLineFeed = 0x0A;
  auto path = ResolveHostFileName(hostName);
  if (!path) {
    *error = "no file '" + hostName + "'";
    return false;
  }
  std::ifstream file(*path, std::ios::binary);
  // Room for 32 header bytes, 128 descriptors of 32 bytes and one end mark: 4129 bytes.
  std::vector<uint8_t> bytes(kHeaderSize + kMaxDescriptors * kDescriptorSize + 1);
  // Coming up short is normal for a small table, so the count read is what matters, not the
  // stream's state.
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  size_t got = static_cast<size_t>(file.gcount());
  if (got < kHeaderSize + 1) {
    *error = "'" + *path + "' is too short for a table";
    return false;
  }
  *layout = TableLayout{};
  layout->version = bytes[0];
  if (layout->version != 0x03 && layout->version != 0x83) {
    *error = "'" + *path + "' is not a dBASE III table";
    return false;
  }
  layout->updateYear = bytes[1];
  layout->updateMonth = bytes[2];
  layout->updateDay = bytes[3];
  // Numbers in the header have their low byte first: 2C 01 00 00 is 300. The top byte is widened
  // to unsigned before its shift, as a large one would not fit a signed int.
  layout->recordCount = static_cast<uint32_t>(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16)) | (static_cast<uint32_t>(bytes[7]) << 24);
  layout->headerLength = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  layout->recordLength = static_cast<uint16_t>(bytes[10] | (bytes[11] << 8));
  constexpr size_t kLanguageDriverAt = 29;
  layout->languageDriver = bytes[kLanguageDriverAt];
  for (size_t n = 0; n < kMaxDescriptors; ++n) {
    size_t at = kHeaderSize + n * kDescriptorSize;
    // The end marks are tested before the length check below, because the mark is a single byte
    // and may be the last one in the file.
    if (at >= got || at >= layout->headerLength || bytes[at] == kDescriptorEnd || bytes[at] == kDescriptorEndLineFeed)
      break;
    if (at + kDescriptorSize > got) {
      *error = "'" + *path + "' ends inside its field list";
      return false;
    }
    TableField field;
    // A name shorter than ten characters ends at its first zero byte.
    for (size_t k = 0; k < 10 && bytes[at + k] != 0; ++k) field.name.push_back(static_cast<char>(bytes[at + k]));
    field.type = static_cast<char>(bytes[at + 11]);
    field.width = bytes[at + 16];
    field.decimals = bytes[at + 17];
    layout->fields.push_back(field);
  }
  return true;
}

// Compares bytes, not doubles, because a NaN is unequal even to itself.
bool IsOverflowMarker(const uint8_t* value) {
  return std::memcmp(value, server::NUMBER_OVERFLOW_MARKER, sizeof server::NUMBER_OVERFLOW_MARKER) == 0;
}

bool IsNumericType(char type) { return type == 'N' || type == 'F'; }

// The reply carries no type marks, so `types` alone decides how many bytes each value takes and
// where the next begins. The types must therefore be in the order the fields were requested; one
// wrong letter can shift the values after it.
std::vector<FieldValue> DecodeFieldValues(const std::vector<uint8_t>& data, const std::vector<char>& types) {
  std::vector<FieldValue> values;
  size_t at = 0;
  for (char type : types) {
    FieldValue value;
    switch (type) {
      case 'C':
      case 'M': {
        size_t end = at;
        while (end < data.size() && data[end] != 0) ++end;
        // A text without its terminator was cut off, so it is dropped rather than returned in
        // part.
        if (end >= data.size()) return values;
        size_t size = end - at + 1;
        if (type == 'M' && size == 1) size = 2;  // an empty memo takes two bytes
        // Matters for the empty memo, whose second byte may lie beyond the end of a cut reply.
        if (at + size > data.size()) return values;
        value.kind = FieldValue::Kind::kText;
        // The terminator is skipped over but not kept in the text.
        value.text.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(end));
        at += size;
        break;
      }
      case 'N':
      case 'F':
        if (at + 8 > data.size()) return values;
        // Tested before the copy, so that the marker is reported as its own kind and never as a
        // number.
        if (IsOverflowMarker(&data[at])) {
          value.kind = FieldValue::Kind::kOverflow;
        } else {
          value.kind = FieldValue::Kind::kNumber;
          std::memcpy(&value.number, &data[at], 8);
        }
        at += 8;
        break;
      case 'D':
        if (at + 8 > data.size()) return values;
        value.kind = FieldValue::Kind::kDate;
        // Day first, then milliseconds, the same eight bytes that WriteDate lays out. Copying
        // avoids any need for the data to be aligned.
        std::memcpy(&value.date.day, &data[at], 4);
        std::memcpy(&value.date.milliseconds, &data[at + 4], 4);
        at += 8;
        break;
      case 'L':
        if (at + 1 > data.size()) return values;
        value.kind = FieldValue::Kind::kLogical;
        value.logical = data[at];
        at += 1;
        break;
      default:
        // No bytes are used up, yet a value is still added, so values and types keep the same
        // index.
        value.kind = FieldValue::Kind::kEmpty;
        break;
    }
    values.push_back(value);
  }
  return values;
}

// The flag stays at its default of 1 and the eight value bytes stay zero.
WriteValue WriteText(const std::string& text) {
  WriteValue value;
  value.text = text;
  return value;
}

WriteValue WriteNumber(double number) {
  WriteValue value;
  PutDouble(number, value.value);
  return value;
}

WriteValue WriteDate(const DateValue& date) {
  WriteValue value;
  std::memcpy(value.value, &date.day, 4);
  std::memcpy(value.value + 4, &date.milliseconds, 4);
  return value;
}

// The logical byte travels in the flag, not in the value bytes. The cast to signed is undone in
// WriteFieldPayload, so the same bits are sent.
WriteValue WriteLogical(uint8_t logical) {
  WriteValue value;
  value.valueFlag = static_cast<int8_t>(logical);
  return value;
}

WriteValue WriteNoValue() {
  WriteValue value;
  value.valueFlag = 0;
  return value;
}

// Low byte first: slot 0x0102 becomes 02 01.
std::vector<uint8_t> SlotPayload(uint16_t slot) {
  return {static_cast<uint8_t>(slot & 0xFF), static_cast<uint8_t>(slot >> 8)};
}

std::vector<uint8_t> WriteFieldPayload(uint16_t slot, uint16_t index, const WriteValue& value) {
  // The fixed part starts out as zeros, so the bytes between the flag and the value are sent as 0.
  std::vector<uint8_t> payload(server::WRITE_TEXT_OFFSET, 0);
  payload[server::SLOT_OFFSET] = static_cast<uint8_t>(slot & 0xFF);
  payload[server::SLOT_OFFSET + 1] = static_cast<uint8_t>(slot >> 8);
  payload[server::WRITE_INDEX_OFFSET] = static_cast<uint8_t>(index & 0xFF);
  payload[server::WRITE_INDEX_OFFSET + 1] = static_cast<uint8_t>(index >> 8);
  payload[server::WRITE_FLAG_OFFSET] = static_cast<uint8_t>(value.valueFlag);
  std::memcpy(&payload[server::WRITE_VALUE_OFFSET], value.value, sizeof value.value);
  payload.insert(payload.end(), value.text.begin(), value.text.end());
  // The terminator is sent for every field type; with no text it is all that follows the fixed
  // part.
  payload.push_back(0);
  return payload;
}

double Reply::DoubleAt(size_t offset) const {
  double value = 0;
  // The length is checked for all eight bytes, so a double that was cut off reads as 0 and not as
  // a mix.
  if (offset + 8 <= data.size()) std::memcpy(&value, &data[offset], 8);
  return value;
}

uint8_t Reply::ByteAt(size_t offset) const { return offset < data.size() ? data[offset] : 0; }

uint16_t Reply::WordAt(size_t offset) const {
  return offset + 2 <= data.size() ? static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8)) : 0;
}

double NextCurrent(const Reply& reply) { return reply.DoubleAt(server::NEXT_CURRENT_OFFSET); }
// Only the exact LOGICAL_TRUE byte counts as active; any other value does not.
bool NextActive(const Reply& reply) { return reply.ByteAt(server::NEXT_ACTIVE_OFFSET) == server::LOGICAL_TRUE; }
bool GotoActive(const Reply& reply) { return reply.ByteAt(server::GOTO_ACTIVE_OFFSET) == server::LOGICAL_TRUE; }
double PositionCurrent(const Reply& reply) { return reply.DoubleAt(server::POSITION_CURRENT_OFFSET); }
double CountRecords(const Reply& reply) { return reply.DoubleAt(server::COUNT_RECORDS_OFFSET); }
double PackRemaining(const Reply& reply) { return reply.DoubleAt(server::PACK_REMAINING_OFFSET); }
bool AtEndFlag(const Reply& reply) { return reply.ByteAt(server::AT_END_FLAG_OFFSET) == server::LOGICAL_TRUE; }
uint16_t ReservedSlot(const Reply& reply) { return reply.WordAt(server::RESERVE_SLOT_OFFSET); }
double AppendedRecord(const Reply& reply) { return reply.DoubleAt(server::APPEND_RECORD_OFFSET); }
double InsertedCount(const Reply& reply) { return reply.DoubleAt(server::INSERT_COUNT_OFFSET); }

// The client is built only after the attach is accepted, so one returned from here has a host. On
// the failure paths the local `host` is destroyed on return.
std::unique_ptr<TablinkClient> TablinkClient::Start(const Options& options, std::string* error) {
  ProgramHost::Options hostOptions;
  hostOptions.program = options.program;
  hostOptions.expectedName = kChannelName;
  hostOptions.environment = options.environment;
  hostOptions.captureStderr = options.captureStderr;
  hostOptions.ownProcessGroup = options.ownProcessGroup;
  auto host = ProgramHost::Start(hostOptions, error);
  if (!host) return nullptr;
  switch (host->Attach(kAttachTimeoutMs)) {
    case AttachOutcome::Accepted:
      break;
    case AttachOutcome::Refused:
      *error = "the program attached as '" + host->attachedName() + "', not as tablink.exe";
      return nullptr;
    case AttachOutcome::Exited:
      *error = host->EndedBeforeAttachText();
      // What the program wrote to standard error often holds the reason it ended, so it is added
      // when there is any.
      if (!host->Stderr().empty()) *error += ": " + host->Stderr();
      return nullptr;
    case AttachOutcome::TimedOut:
      *error = "tablink did not attach in time";
      return nullptr;
  }
  std::unique_ptr<TablinkClient> client(new TablinkClient());
  client->host_ = std::move(host);
  client->timeoutMs_ = options.timeoutMs;
  return client;
}

// Sends, then blocks for up to timeoutMs_. A value means that a reply came, not that the command
// worked: the caller still has to check ok(). lastError_ is not cleared on success, so it tells
// something only after a nullopt.
std::optional<Reply> TablinkClient::Call(uint16_t code, const std::vector<uint8_t>& payload) {
  if (!host_->Send(code, payload)) {
    lastError_ = "the command could not be sent: tablink has gone";
    return std::nullopt;
  }
  HostMessage message;
  switch (host_->Receive(&message, timeoutMs_)) {
    case ReceiveOutcome::Message:
      // The code of the answering message is the status word that Reply::ok() tests.
      return Reply{message.code, std::move(message.data)};
    case ReceiveOutcome::TimedOut:
      lastError_ = "no reply from tablink";
      return std::nullopt;
    case ReceiveOutcome::Closed:
      lastError_ = "tablink has gone";
      return std::nullopt;
  }
  return std::nullopt;
}

bool TablinkClient::SendOnly(uint16_t code, const std::vector<uint8_t>& payload) {
  if (host_->Send(code, payload)) return true;
  lastError_ = "the command could not be sent: tablink has gone";
  return false;
}

std::optional<Reply> TablinkClient::Slot(uint16_t code, uint16_t slot) { return Call(code, SlotPayload(slot)); }

// The name goes out byte for byte with a terminator, so the caller must already have turned it
// into Windows ANSI.
std::optional<Reply> TablinkClient::SetName(uint16_t slot, const std::string& ansiName) {
  std::vector<uint8_t> payload = SlotPayload(slot);
  payload.insert(payload.end(), ansiName.begin(), ansiName.end());
  payload.push_back(0);
  return Call(server::CMD_SET_NAME, payload);
}

// Nullopt means that no reply came. A refused open still returns a value, with its status in
// `reply`.
std::optional<OpenReply> TablinkClient::Open(uint16_t slot) {
  auto reply = Slot(server::CMD_OPEN, slot);
  if (!reply) return std::nullopt;
  OpenReply open;
  open.current = reply->DoubleAt(server::OPEN_CURRENT_OFFSET);
  open.count = reply->DoubleAt(server::OPEN_COUNT_OFFSET);
  open.active = reply->ByteAt(server::OPEN_ACTIVE_OFFSET) == server::LOGICAL_TRUE;
  // Moved last, because the reads above need the data still in place.
  open.reply = std::move(*reply);
  return open;
}

std::optional<Reply> TablinkClient::Goto(uint16_t slot, uint32_t record) {
  std::vector<uint8_t> payload = SlotPayload(slot);
  // Four bytes, low byte first: record 300 is sent as 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) payload.push_back(static_cast<uint8_t>(record >> shift));
  return Call(server::CMD_GOTO, payload);
}

// The list has no count, so FIELD_LIST_END closes it, even when no index is given. To decode the
// reply, pass DecodeFieldValues the types of these fields in the same order.
std::optional<Reply> TablinkClient::ReadFields(uint16_t slot, const std::vector<uint16_t>& indices) {
  std::vector<uint8_t> payload = SlotPayload(slot);
  for (uint16_t index : indices) {
    payload.push_back(static_cast<uint8_t>(index & 0xFF));
    payload.push_back(static_cast<uint8_t>(index >> 8));
  }
  payload.push_back(static_cast<uint8_t>(server::FIELD_LIST_END & 0xFF));
  payload.push_back(static_cast<uint8_t>(server::FIELD_LIST_END >> 8));
  return Call(server::CMD_READ_FIELDS, payload);
}

std::optional<Reply> TablinkClient::WriteField(uint16_t slot, uint16_t index, const WriteValue& value) {
  return Call(server::CMD_WRITE_FIELD, WriteFieldPayload(slot, index, value));
}

std::optional<int> TablinkClient::Quit(int timeoutMs) {
  // The result is not needed: if tablink has already gone, the wait below is still what gets its
  // exit code.
  SendOnly(server::CMD_QUIT, {});
  return host_->WaitExit(timeoutMs);
}

}  // namespace tablink

}  // namespace host
