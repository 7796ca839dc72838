// The knowledge base's tables over one tablink.
#include "clips/table_session.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "host/ansi_text.h"
#include "host/ascii_case.h"
#include "host/arg_client.h"

namespace clips {

namespace {

namespace tl = host::tablink;

// Milliseconds. The reply limit is handed to the client when the server starts and so holds for
// its commands; the quit limit is used once, in Shutdown.
constexpr int kReplyTimeoutMs = 30000;
constexpr int kQuitTimeoutMs = 5000;

// Fields are padded with blanks to their width. Leading blanks and other white space stay: "ab  "
// becomes "ab", and a text of nothing but blanks becomes empty, because npos is turned into an
// erase from 0.
std::string TrimTrailingBlanks(std::string text) {
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Memo texts keep their line breaks as CR LF; the knowledge base sees LF.
std::string LineFeedsFromCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when an LF follows directly, so "a\r\nb" becomes "a\nb" while a lone CR, or
    // one at the very end, is kept. The index test must come before the look at the next
    // character.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The way back for memo texts: "a\nb" becomes "a\r\nb". An LF that already has its CR is left
// alone, so text with CR LF in it does not end up with two CRs.
std::string CrLfFromLineFeeds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string SlotText(int slot) { return "slot " + std::to_string(slot); }

// The day number tablink sends for a date field of blanks: 1900-01-01.
constexpr int32_t kBlankDateDay = 693596;

// The largest double that still converts to a long long exactly.
constexpr double kLargestWholeNumber = 9007199254740992.0;

}  // namespace

// Turns a decoded field into the knowledge base's value. The kind chooses the case; the field adds
// what the channel value does not tell, namely whether a text is a memo and how many decimals a
// number has.
KbValue KbValueFromField(const tl::FieldValue& value, const tl::TableField& field) {
  switch (value.kind) {
    case tl::FieldValue::Kind::kText: {
      std::string text = TrimTrailingBlanks(host::Utf8FromAnsi(value.text));
      return KbValue::Text(field.type == 'M' ? LineFeedsFromCrLf(text) : text);
    }
    case tl::FieldValue::Kind::kNumber:
      // A field without decimals gives an integer: 42 reads as Integer 42, but as Float 42.0 from
      // a field with two decimals. The tests for finite and for size come first because converting
      // a double outside the range of long long is undefined.
      if (field.decimals == 0 && std::isfinite(value.number) && std::fabs(value.number) <= kLargestWholeNumber &&
          value.number == std::trunc(value.number))
        return KbValue::Integer(static_cast<long long>(value.number));
      return KbValue::Float(value.number);
    case tl::FieldValue::Kind::kOverflow: return KbValue::Overflow();
    case tl::FieldValue::Kind::kDate:
      // A blank date field travels as 1900-01-01, which the channel cannot
      // tell from that date: both are nil here, so that a blank date reads
      // back as the nil written into it.
      if (value.date.day == 0 || value.date.day == kBlankDateDay) return KbValue::Nil();
      return KbValue::Text(tl::FormatDateValue(value.date));
    case tl::FieldValue::Kind::kLogical:
      if (value.logical == server::LOGICAL_TRUE) return KbValue::Boolean(true);
      if (value.logical == server::LOGICAL_FALSE) return KbValue::Boolean(false);
      // A logical that is neither true nor false has not been filled in, which is nil;
      // WriteValueForField writes nil back as LOGICAL_NONE.
      return KbValue::Nil();
    case tl::FieldValue::Kind::kEmpty: return KbValue::Nil();
  }
  return KbValue::Nil();
}

// The counterpart of KbValueFromField. It checks that the value suits the field's type and builds
// the write without talking to the server. On false, `reason` is set and `write` is left as it
// was.
bool WriteValueForField(const KbValue& value, const tl::TableField& field, tl::WriteValue* write,
                        std::string* reason) {
  // Returns false so that a case can refuse and leave in one statement. For a field QTY of type N
  // the reason reads "field QTY (N) takes a number or nil".
  auto refuse = [&](const char* wants) {
    *reason = "field " + field.name + " (" + std::string(1, field.type) + ") takes " + wants;
    return false;
  };
  // Nil is settled before the type checks because it is accepted where a string, number, date or
  // logical is expected, and its form on the channel depends on the field.
  if (value.kind == KbValue::Kind::kNil) {
    switch (field.type) {
      case 'L': *write = tl::WriteLogical(server::LOGICAL_NONE); return true;
      // An empty text leaves a memo field blank; the command's own "no
      // value" form would write a new memo of one blank.
      case 'M': *write = tl::WriteText(""); return true;
      default: *write = tl::WriteNoValue(); return true;
    }
  }
  switch (field.type) {
    case 'C':
    case 'M': {
      if (value.kind != KbValue::Kind::kText) return refuse("a string or nil");
      std::string ansi;
      if (!host::ArgTextFromUtf8(value.text, &ansi)) {
        *reason = "field " + field.name + ": the text holds a character code page 1252 lacks";
        return false;
      }
      *write = tl::WriteText(field.type == 'M' ? CrLfFromLineFeeds(ansi) : ansi);
      return true;
    }
    case 'N':
    case 'F':
      // Integers and floats both travel as doubles. An Overflow value is neither, so it is refused
      // here: there is no number to write for it.
      if (value.kind == KbValue::Kind::kInteger) {
        *write = tl::WriteNumber(static_cast<double>(value.integer));
        return true;
      }
      if (value.kind == KbValue::Kind::kFloat) {
        *write = tl::WriteNumber(value.number);
        return true;
      }
      return refuse("a number or nil");
    case 'D': {
      // The kind is tested first, so the parser sees text values only. A date that does not parse
      // is refused rather than written as blank.
      tl::DateValue date;
      if (value.kind != KbValue::Kind::kText || !tl::ParseIsoDate(value.text, &date))
        return refuse("a date \"yyyy-mm-dd\" or nil");
      *write = tl::WriteDate(date);
      return true;
    }
    case 'L':
      // No conversion from numbers or strings: the integer 1 or the text "T" is refused.
      if (value.kind != KbValue::Kind::kBoolean) return refuse("TRUE, FALSE or nil");
      *write = tl::WriteLogical(value.boolean ? server::LOGICAL_TRUE : server::LOGICAL_FALSE);
      return true;
    default:
      *reason = "field " + field.name + " has the type " + std::string(1, field.type) + ", which tablink does not write";
      return false;
  }
}

// Starts nothing. The server is started by the first call that needs one, through EnsureServer.
TableSession::TableSession(std::string tablinkPath, std::vector<std::pair<std::string, std::string>> environment)
    : tablinkPath_(std::move(tablinkPath)), environment_(std::move(environment)) {}

TableSession::~TableSession() { Shutdown(); }

// Closes the open tables, then asks the server to quit, then drops the client. Results are ignored
// because nothing is left to do about a failure. A second call, such as the destructor's after an
// explicit one, returns at once.
void TableSession::Shutdown() {
  if (!client_) return;
  if (client_->host().Running()) {
    for (const auto& entry : tables_) (void)client_->Close(static_cast<uint16_t>(entry.first));
    (void)client_->Quit(kQuitTimeoutMs);
  }
  tables_.clear();
  client_.reset();  // kills and reaps a server that did not end
}

// -1 while no server is held. The number changes when a lost server is replaced, so it should not
// be kept.
int TableSession::ServerPid() const { return client_ ? static_cast<int>(client_->host().pid()) : -1; }

// Forgets a server that ended or stopped answering, and tells which tables went with it. The order
// matters: the table names and the server's last lines must be gathered before the map and the
// client are dropped.
void TableSession::LoseServer(const std::string& why, Reasons* reasons) {
  std::string line = why;
  if (!tables_.empty()) {
    line += "; its tables are closed:";
    bool first = true;
    for (const auto& entry : tables_) {
      // Builds a list such as "slot 1 (a.dbf), slot 2 (b.dbf)", so the user can see which files
      // need opening again.
      line += (first ? " " : ", ") + SlotText(entry.first) + " (" + entry.second.file + ")";
      first = false;
    }
  }
  reasons->push_back(line);
  TakeServerLines(reasons);
  tables_.clear();
  client_.reset();
  // The offset belongs to the error output of one process; a new server begins its output at 0.
  stderrSeen_ = 0;
}

// Finds a server that ended between two calls. Without this look, the end would show up as a
// missing reply to the next command. The wait of 0 fetches the exit code without blocking.
void TableSession::NoticeEndedServer(Reasons* reasons) {
  if (!client_ || client_->host().Running()) return;
  std::optional<int> code = client_->host().WaitExit(0);
  LoseServer("tablink had ended (exit code " + (code ? std::to_string(*code) : std::string("unknown")) + ")",
             reasons);
}

// After true, client_ is set. A new server has no tables open, which agrees with tables_, since
// LoseServer and Shutdown empty it whenever they drop the client.
bool TableSession::EnsureServer(Reasons* reasons) {
  NoticeEndedServer(reasons);
  if (client_) return true;
  tl::TablinkClient::Options options;
  options.program = tablinkPath_;
  options.environment = environment_;
  options.timeoutMs = kReplyTimeoutMs;
  std::string error;
  client_ = tl::TablinkClient::Start(options, &error);
  stderrSeen_ = 0;
  if (!client_) {
    reasons->push_back("cannot start tablink: " + error);
    return false;
  }
  return true;
}

// Moves the server's new error lines into `reasons`. Stderr gives the whole output so far, and
// stderrSeen_ marks how many bytes were reported: with 20 seen and 35 present, the last 15 are
// taken. A line is thus reported once, with the command that caused it.
void TableSession::TakeServerLines(Reasons* reasons) {
  if (!client_) return;
  std::string all = client_->host().Stderr();
  if (all.size() <= stderrSeen_) return;
  std::string fresh = all.substr(stderrSeen_);
  stderrSeen_ = all.size();
  size_t start = 0;
  while (start < fresh.size()) {
    size_t end = fresh.find('\n', start);
    // The last piece may lack its line break; it is taken as a line of its own. Empty lines are
    // skipped below.
    if (end == std::string::npos) end = fresh.size();
    std::string line = fresh.substr(start, end - start);
    if (!line.empty()) reasons->push_back(host::Utf8FromAnsi(line));
    start = end + 1;
  }
}

// Sends one command, starting a server if there is none. Nullopt means no reply came and the
// server was given up; a reply of FAILED is returned as it is, for callers to whom that is an
// ordinary answer, such as Position and Next.
std::optional<TableSession::Reply> TableSession::Ask(
    const std::function<std::optional<Reply>(tl::TablinkClient&)>& call, Reasons* reasons) {
  if (!EnsureServer(reasons)) return std::nullopt;
  std::optional<Reply> reply = call(*client_);
  if (!reply) {
    // After a missing reply the channel may be out of step, as a late answer could be taken for
    // that of the next command. The server is therefore dropped, not asked again. The error text
    // is copied into the message before the client goes.
    LoseServer("no reply from tablink: " + client_->lastError(), reasons);
    return std::nullopt;
  }
  return reply;
}

// Ask for commands where FAILED is a fault. The server and its tables stay; `what` and `slot`
// serve the message alone.
std::optional<TableSession::Reply> TableSession::Command(
    const char* what, int slot, const std::function<std::optional<Reply>(tl::TablinkClient&)>& call,
    Reasons* reasons) {
  std::optional<Reply> reply = Ask(call, reasons);
  if (!reply) return std::nullopt;
  if (!reply->ok()) {
    size_t before = reasons->size();
    TakeServerLines(reasons);
    // The server's own words are preferred. This general line is added when it wrote none, so that
    // a failure does not go without a reason.
    if (reasons->size() == before) reasons->push_back(std::string(what) + " " + SlotText(slot) + ": tablink answered FAILED");
    return std::nullopt;
  }
  return reply;
}

// The check that slot operations begin with. The pointer leads into tables_ and holds until that
// entry is erased or the server is lost, so it must not be kept from one call to the next.
TableSession::OpenTable* TableSession::Table(int slot, Reasons* reasons) {
  // A server that ended takes its slots with it: find that out first (the
  // next call that needs a server starts one).
  NoticeEndedServer(reasons);
  auto found = tables_.find(slot);
  if (found == tables_.end()) {
    reasons->push_back(SlotText(slot) + " has no table open");
    return nullptr;
  }
  return &found->second;
}

// Reserves a slot, names the file, opens it and reads its field list. Once a slot is reserved, a
// failure must give it back, or it would stay taken for as long as the server runs.
std::optional<int> TableSession::Open(const std::string& file, Reasons* reasons) {
  std::string ansiName;
  // Converted before a slot is reserved, so a name that cannot be sent costs the server nothing.
  if (!host::ArgTextFromUtf8(file, &ansiName)) {
    reasons->push_back(file + ": the name holds a character code page 1252 lacks");
    return std::nullopt;
  }
  std::optional<Reply> reserved = Ask([](tl::TablinkClient& c) { return c.Reserve(); }, reasons);
  if (!reserved) return std::nullopt;
  if (!reserved->ok()) {
    TakeServerLines(reasons);
    reasons->push_back("no free slot: all " + std::to_string(server::MAX_SLOTS) + " are in use");
    return std::nullopt;
  }
  uint16_t slot = tl::ReservedSlot(*reserved);
  // The client is gone if the failure was the loss of the server; the slot went with it and there
  // is nothing to close.
  auto giveBack = [&]() {
    if (client_) (void)client_->Close(slot);
  };
  if (!Command("name", slot, [&](tl::TablinkClient& c) { return c.SetName(slot, ansiName); }, reasons)) {
    giveBack();
    return std::nullopt;
  }
  if (!client_) return std::nullopt;
  // Called directly because an open has a reply type of its own, which Ask cannot carry. The two
  // checks below therefore repeat what Ask and Command do for a missing reply and for FAILED.
  std::optional<tl::OpenReply> opened = client_->Open(slot);
  if (!opened) {
    LoseServer("no reply from tablink: " + client_->lastError(), reasons);
    return std::nullopt;
  }
  if (!opened->reply.ok()) {
    size_t before = reasons->size();
    TakeServerLines(reasons);
    if (reasons->size() == before) reasons->push_back(file + ": tablink could not open it");
    giveBack();
    return std::nullopt;
  }
  TakeServerLines(reasons);  // a missing memo file is said at an open that works
  OpenTable table;
  table.file = file;
  std::string error;
  // The layout supplies the field names, types and decimals that later reads and writes are
  // decoded and checked by, so a table without one is not kept open.
  if (!tl::ReadTableLayout(ansiName, &table.layout, &error)) {
    reasons->push_back(file + ": cannot read its field list: " + error);
    giveBack();
    return std::nullopt;
  }
  // Entered last: a slot found in tables_ has been opened and has its layout.
  tables_[slot] = std::move(table);
  return slot;
}

bool TableSession::Close(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return false;
  // Forgotten before the command is sent, so the slot counts as closed here even when the server
  // answers FAILED. Later calls on it report that no table is open.
  tables_.erase(slot);
  uint16_t s = static_cast<uint16_t>(slot);
  return Command("close", slot, [&](tl::TablinkClient& c) { return c.Close(s); }, reasons).has_value();
}

std::optional<long long> TableSession::Count(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return std::nullopt;
  uint16_t s = static_cast<uint16_t>(slot);
  auto reply = Command("count", slot, [&](tl::TablinkClient& c) { return c.Count(s); }, reasons);
  if (!reply) return std::nullopt;
  return static_cast<long long>(tl::CountRecords(*reply));
}

// Three answers: a record number, 0 for no current record, and nullopt for a fault. Ask is used
// instead of Command because FAILED is one of the valid answers.
std::optional<long long> TableSession::Position(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return std::nullopt;
  uint16_t s = static_cast<uint16_t>(slot);
  auto reply = Ask([&](tl::TablinkClient& c) { return c.Position(s); }, reasons);
  if (!reply) return std::nullopt;
  // FAILED: no current record (before the first, past the last); not a fault.
  if (!reply->ok()) {
    // The server's lines about this are taken and thrown away. Left unread, they would turn up
    // among the reasons of a later command.
    Reasons ignored;
    TakeServerLines(&ignored);
    return 0;
  }
  return static_cast<long long>(tl::PositionCurrent(*reply));
}

bool TableSession::Goto(int slot, long long record, Reasons* reasons) {
  if (!Table(slot, reasons)) return false;
  // Tested while still a long long. Narrowed first, 4294967297 would become 1 and move to the
  // wrong record. The highest number let through is 4294967294; whether the table has that record
  // is for the server to say.
  if (record < 1 || record > static_cast<long long>(UINT32_MAX - 1)) {
    reasons->push_back(SlotText(slot) + ": no record " + std::to_string(record));
    return false;
  }
  uint16_t s = static_cast<uint16_t>(slot);
  uint32_t n = static_cast<uint32_t>(record);
  return Command("goto", slot, [&](tl::TablinkClient& c) { return c.Goto(s, n); }, reasons).has_value();
}

// True means it moved to a record. False with *atEnd set means the walk is over and this adds no
// reason for it; false without it is a fault with its reasons.
bool TableSession::Next(int slot, bool* atEnd, Reasons* reasons) {
  *atEnd = false;
  if (!Table(slot, reasons)) return false;
  uint16_t s = static_cast<uint16_t>(slot);
  auto reply = Ask([&](tl::TablinkClient& c) { return c.Next(s); }, reasons);
  if (!reply) return false;
  if (reply->ok()) return true;
  // FAILED does not say whether it was the end or a fault, so the lines are held back until the
  // server has been asked. They must be taken before that question, so that they stay with this
  // command.
  Reasons serverLines;
  TakeServerLines(&serverLines);
  auto end = Ask([&](tl::TablinkClient& c) { return c.AtEnd(s); }, reasons);
  if (end && tl::AtEndFlag(*end)) {
    *atEnd = true;  // the walk's end is no fault: nothing to report
    return false;
  }
  // Not the end: the held lines now count as reasons. If the question itself got no reply, the
  // loss of the server stands before them.
  reasons->insert(reasons->end(), serverLines.begin(), serverLines.end());
  if (serverLines.empty()) reasons->push_back("next " + SlotText(slot) + ": tablink answered FAILED");
  return false;
}

// Null, with a reason, when the slot has no table. Otherwise the list belongs to the open table
// and goes away with it, on a close or on the loss of the server.
const std::vector<tl::TableField>* TableSession::Fields(int slot, Reasons* reasons) {
  OpenTable* table = Table(slot, reasons);
  return table ? &table->layout.fields : nullptr;
}

// The first field whose name matches regardless of case, so "name" finds NAME. The index is the
// one the server's read and write commands take; -1 comes with a reason.
int TableSession::FieldIndex(const OpenTable& table, const std::string& field, Reasons* reasons) const {
  const auto& fields = table.layout.fields;
  for (size_t i = 0; i < fields.size(); ++i)
    if (host::EqualsIgnoringCase(fields[i].name, field)) return static_cast<int>(i);
  reasons->push_back(table.file + " has no field " + field);
  return -1;
}

// Reads the current record in layout order, one value for each field. Callers move to the record
// first.
std::optional<std::vector<KbValue>> TableSession::ReadAll(int slot, const OpenTable& table, Reasons* reasons) {
  const auto& fields = table.layout.fields;
  std::vector<uint16_t> indices;
  std::vector<char> types;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Indices and types are kept in step: the reply is decoded by position, and a type out of
    // place would make the bytes of one field be read as another.
    indices.push_back(static_cast<uint16_t>(i));
    types.push_back(fields[i].type);
  }
  uint16_t s = static_cast<uint16_t>(slot);
  auto reply = Command("read", slot, [&](tl::TablinkClient& c) { return c.ReadFields(s, indices); }, reasons);
  if (!reply) return std::nullopt;
  std::vector<tl::FieldValue> decoded = tl::DecodeFieldValues(reply->data, types);
  // A reply holds as many whole values as fit its 5000 bytes (long memo
  // texts): the rest come one field a reply.
  while (decoded.size() < fields.size()) {
    // The number decoded so far is also the index of the next field. If 6 of 10 values came, this
    // reads fields 6, 7, 8 and 9 in turn. ReadOne fails rather than returning nothing, so the loop
    // cannot stand still.
    std::optional<tl::FieldValue> one = ReadOne(slot, table, decoded.size(), reasons);
    if (!one) return std::nullopt;
    decoded.push_back(std::move(*one));
  }
  std::vector<KbValue> values;
  values.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) values.push_back(KbValueFromField(decoded[i], fields[i]));
  return values;
}

// Gives the value as decoded, not yet as a KbValue, so that ReadAll can add it to the others and
// convert them together.
std::optional<tl::FieldValue> TableSession::ReadOne(int slot, const OpenTable& table, size_t index,
                                                  Reasons* reasons) {
  const tl::TableField& field = table.layout.fields[index];
  uint16_t s = static_cast<uint16_t>(slot);
  uint16_t i = static_cast<uint16_t>(index);
  auto reply = Command("read", slot, [&](tl::TablinkClient& c) { return c.ReadFields(s, {i}); }, reasons);
  if (!reply) return std::nullopt;
  std::vector<tl::FieldValue> decoded = tl::DecodeFieldValues(reply->data, {field.type});
  // A reply that succeeded but holds no whole value means that this one field is too long even
  // when alone.
  if (decoded.empty()) {
    reasons->push_back("read " + SlotText(slot) + ": field " + field.name + " does not fit a reply");
    return std::nullopt;
  }
  return decoded[0];
}

// Reads one field of the current record, without moving and without fetching the other fields.
std::optional<KbValue> TableSession::Get(int slot, const std::string& field, Reasons* reasons) {
  OpenTable* table = Table(slot, reasons);
  if (!table) return std::nullopt;
  int index = FieldIndex(*table, field, reasons);
  if (index < 0) return std::nullopt;
  size_t i = static_cast<size_t>(index);
  std::optional<tl::FieldValue> value = ReadOne(slot, *table, i, reasons);
  if (!value) return std::nullopt;
  return KbValueFromField(*value, table->layout.fields[i]);
}

bool TableSession::WriteValue(int slot, const OpenTable& table, size_t index, const KbValue& value,
                              Reasons* reasons) {
  tl::WriteValue write;
  std::string reason;
  // Checked before anything is sent: a value the field does not take leaves the record as it was.
  if (!WriteValueForField(value, table.layout.fields[index], &write, &reason)) {
    reasons->push_back(reason);
    return false;
  }
  uint16_t s = static_cast<uint16_t>(slot);
  uint16_t i = static_cast<uint16_t>(index);
  return Command("write", slot, [&](tl::TablinkClient& c) { return c.WriteField(s, i, write); }, reasons)
      .has_value();
}

// Writes one field of the current record. Store is a separate call, so several fields can be put
// before it.
bool TableSession::Put(int slot, const std::string& field, const KbValue& value, Reasons* reasons) {
  OpenTable* table = Table(slot, reasons);
  if (!table) return false;
  int index = FieldIndex(*table, field, reasons);
  if (index < 0) return false;
  return WriteValue(slot, *table, static_cast<size_t>(index), value, reasons);
}

// Writes nil into the fields of the current record and leaves storing to the caller. It stops at
// the first failure, with the fields before that one already blank.
bool TableSession::Blank(int slot, Reasons* reasons) {
  OpenTable* table = Table(slot, reasons);
  if (!table) return false;
  for (size_t i = 0; i < table->layout.fields.size(); ++i) {
    char type = table->layout.fields[i].type;
    // WriteValueForField accepts nil whatever the type letter, so this test is what keeps fields
    // of other types from being written. They are passed over and keep their contents.
    if (type != 'C' && !tl::IsNumericType(type) && type != 'D' && type != 'L' && type != 'M') continue;
    if (!WriteValue(slot, *table, i, KbValue::Nil(), reasons)) return false;
  }
  return true;
}

bool TableSession::Store(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return false;
  uint16_t s = static_cast<uint16_t>(slot);
  return Command("store", slot, [&](tl::TablinkClient& c) { return c.Store(s); }, reasons).has_value();
}

// Sets the record's deletion mark; Recall takes it off again. UpdateRecord relies on the pair to
// bring the mark to the wanted state.
bool TableSession::Delete(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return false;
  uint16_t s = static_cast<uint16_t>(slot);
  return Command("delete", slot, [&](tl::TablinkClient& c) { return c.Delete(s); }, reasons).has_value();
}

bool TableSession::Recall(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return false;
  uint16_t s = static_cast<uint16_t>(slot);
  return Command("recall", slot, [&](tl::TablinkClient& c) { return c.Recall(s); }, reasons).has_value();
}

// The number comes out of the append reply itself, so no second command is needed, unlike in
// Insert.
std::optional<long long> TableSession::Append(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return std::nullopt;
  uint16_t s = static_cast<uint16_t>(slot);
  auto reply = Command("append", slot, [&](tl::TablinkClient& c) { return c.Append(s); }, reasons);
  if (!reply) return std::nullopt;
  return static_cast<long long>(tl::AppendedRecord(*reply));
}

std::optional<long long> TableSession::Insert(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return std::nullopt;
  uint16_t s = static_cast<uint16_t>(slot);
  // The reply carries the new count; the new record takes the current number.
  auto reply = Command("insert", slot, [&](tl::TablinkClient& c) { return c.Insert(s); }, reasons);
  if (!reply) return std::nullopt;
  // Asked separately for that reason. If this second command fails, the result is nullopt although
  // the record has been inserted.
  auto position = Command("position", slot, [&](tl::TablinkClient& c) { return c.Position(s); }, reasons);
  if (!position) return std::nullopt;
  return static_cast<long long>(tl::PositionCurrent(*position));
}

// Returns how many records are left. Record numbers noted before a pack may no longer fit the
// table.
std::optional<long long> TableSession::Pack(int slot, Reasons* reasons) {
  if (!Table(slot, reasons)) return std::nullopt;
  uint16_t s = static_cast<uint16_t>(slot);
  auto reply = Command("pack", slot, [&](tl::TablinkClient& c) { return c.Pack(s); }, reasons);
  if (!reply) return std::nullopt;
  return static_cast<long long>(tl::PackRemaining(*reply));
}

// Visits the records by number from 1 to the count and then returns to the record that was
// current. False from `visit` stops the walk early but is no failure: the result is still true.
// After a fault the position is not restored.
bool TableSession::ForEachRecord(int slot, const std::function<bool(const Record&)>& visit, Reasons* reasons) {
  OpenTable* table = Table(slot, reasons);
  if (!table) return false;
  std::optional<long long> count = Count(slot, reasons);
  if (!count) return false;
  uint16_t s = static_cast<uint16_t>(slot);
  // Asked for with Ask, because a table without a current record may be walked too.
  auto before = Ask([&](tl::TablinkClient& c) { return c.Position(s); }, reasons);
  if (!before) return false;
  Reasons ignored;
  TakeServerLines(&ignored);  // "no current record" is not this walk's concern
  bool ok = true;
  Record record;
  // The count was taken once, before the walk, so records that `visit` appends are not visited.
  for (long long n = 1; n <= *count && ok; ++n) {
    uint32_t number = static_cast<uint32_t>(n);
    auto moved = Command("goto", slot, [&](tl::TablinkClient& c) { return c.Goto(s, number); }, reasons);
    if (!moved) return false;
    auto values = ReadAll(slot, *table, reasons);
    if (!values) return false;
    record.number = number;
    // The goto reply tells whether the record is active; a record marked as deleted is still
    // visited, with this flag set.
    record.deleted = !tl::GotoActive(*moved);
    record.values = std::move(*values);
    ok = visit(record);
  }
  // With no record to return to, the table stays at the last record visited.
  if (before->ok()) {
    uint32_t back = static_cast<uint32_t>(tl::PositionCurrent(*before));
    if (!Command("goto", slot, [&](tl::TablinkClient& c) { return c.Goto(s, back); }, reasons)) return false;
  }
  return true;
}

// Brings one record to the given values and deletion mark, writing what differs. Nullopt among
// `values` leaves that field alone, and nullopt for `deleted` keeps the mark. The table is left at
// this record.
bool TableSession::UpdateRecord(int slot, uint32_t record, const std::vector<std::optional<KbValue>>& values,
                                std::optional<bool> deleted, Reasons* reasons) {
  OpenTable* table = Table(slot, reasons);
  if (!table) return false;
  uint16_t s = static_cast<uint16_t>(slot);
  auto moved = Command("goto", slot, [&](tl::TablinkClient& c) { return c.Goto(s, record); }, reasons);
  if (!moved) return false;
  auto current = ReadAll(slot, *table, reasons);
  if (!current) return false;
  bool wasDeleted = !tl::GotoActive(*moved);
  bool changed = false;
  // Values go by field position. A shorter list leaves the remaining fields unchanged, and entries
  // beyond the last field are ignored.
  for (size_t i = 0; i < values.size() && i < current->size(); ++i) {
    // Compared with what was just read, so an update that changes nothing sends no write and no
    // store, and the mark survives untouched.
    if (!values[i] || *values[i] == (*current)[i]) continue;
    if (values[i]->kind == KbValue::Kind::kOverflow) continue;  // asterisks stay as they are
    if (!WriteValue(slot, *table, i, *values[i], reasons)) return false;
    changed = true;
  }
  // Follows the mark as it stands on the server, while `wasDeleted` keeps what it was at the
  // start.
  bool marked = wasDeleted;
  if (changed) {
    if (!Store(slot, reasons)) return false;
    marked = false;  // a store writes the record with a blank mark
  }
  // For a deleted record with one changed field and `deleted` not given: the store clears the
  // mark, so marked is false while wantMarked is true, and Delete sets it again. With no field
  // changed both are true and nothing is sent. The mark must come after the store, which would
  // wipe it.
  bool wantMarked = deleted.value_or(wasDeleted);
  if (wantMarked && !marked) return Delete(slot, reasons);
  if (!wantMarked && marked) return Recall(slot, reasons);
  return true;
}

}  // namespace clips
