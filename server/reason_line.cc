// Building and writing tablink's reason lines.
#include "server/reason_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error_context.h"
#include "server/server.h"
#include "tablefile/field_text.h"

namespace server {

namespace {

// Collects why the current command failed and writes it as one line to stderr. BeginReason records
// the command and slot, handlers may then note a field or a reason, and ReportFailure joins these,
// turning to the engine's last failure when no reason was noted. EndReason clears the notes, while
// the memo problem kept for each slot outlasts the command. Notices about memo files and read-only
// tables skip the notes and are written at once.
struct CommandWord {
  uint16_t code;
  const char* word;  // as the host shell's commands name it
};

constexpr CommandWord COMMAND_WORDS[] = {
    {CMD_OPEN, "open"},         {CMD_CLOSE, "close"},      {CMD_NEXT, "next"},
    {CMD_APPEND, "append"},     {CMD_INSERT, "insert"},    {CMD_DELETE, "delete"},
    {CMD_STORE, "store"},       {CMD_GOTO, "goto"},        {CMD_PACK, "pack"},
    {CMD_READ_FIELDS, "read"},  {CMD_WRITE_FIELD, "write"}, {CMD_POSITION, "position"},
    {CMD_COUNT, "count"},       {CMD_AT_END, "at-end"},    {CMD_SET_NAME, "name"},
    {CMD_RESERVE, "reserve"},   {CMD_RECALL, "recall"},
};

// A code without an entry still gets a name: 0xF013 becomes "command 0xF013".
std::string CommandName(uint16_t code) {
  for (const CommandWord& entry : COMMAND_WORDS)
    if (entry.code == code) return entry.word;
  char text[32];
  std::snprintf(text, sizeof text, "command 0x%04X", code);
  return text;
}

// "open read-only: " and why the file the step was about could not be
// opened for writing.
std::string ReadOnlyText(const tablefile::EngineFailure& failure) {
  std::string why = failure.found;
  if (why.empty()) why = failure.path + ": cannot be opened for writing";
  return "open read-only: " + why;
}

// The file the failure is about and what its step means.
std::string StepText(const tablefile::EngineFailure& failure) {
  return failure.path + (failure.path.empty() ? "" : ": ") + failure.meaning;
}

// The engine's reason: the failed file call when there was one, else what
// the step means; the step number in parentheses.
std::string EngineReason(Server& server) {
  const tablefile::EngineFailure& failure = server.engine.failure();
  // A copy, so the number printed at the end stays that of this failure even though TableCount may
  // be called further down.
  const uint16_t step = failure.step;
  const platform::ErrorContext& context = failure.cause;
  std::string text;
  // The slot number comes straight from the request, so it is checked before it indexes the table;
  // with a null slot, the branches that need an open one are passed over.
  const TableSlot* slot = server.reasons.slot < MAX_SLOTS ? &server.slotTable[server.reasons.slot] : nullptr;
  uint32_t count = 0;
  // Comes first, so a refused change to a read-only table is explained by why the table is
  // read-only, even if a failed file call is recorded as well.
  if (tablefile::IsReadOnlyStep(step) && slot != nullptr && slot->open()) {
    text = ReadOnlyText(failure);
  } else if (!context.empty()) {
    // Opening is what the open command does; any other call is named.
    text = context.Describe();
    if (context.operation != "open") text = context.operation + (context.path.empty() ? ": " : " ") + text;
  } else if (tablefile::IsHeaderStep(step) && !failure.found.empty()) {
    text = failure.path + ": " + failure.found;
  } else if (tablefile::IsRangeStep(step) && slot != nullptr && slot->open() &&
             server.engine.TableCount(slot->table, &count) == tablefile::RESULT_OK) {
    // Reached only if TableCount succeeded, so count is valid here; if it fails, the plain step
    // text is used instead.
    text = RecordOutsideText(slot->current, count);
  } else {
    text = StepText(failure);
  }
  return text + " (" + std::to_string(step) + ")";
}

// Names in a line come from the host and from table files: a control
// character among them is written as \xNN, so that a line stays one line and
// sends nothing to a terminal but text. Every failed reply makes a line, so
// the runs between control characters are copied whole, not byte by byte.
std::string Printable(const std::string& line) {
  auto isControl = [](char c) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be escaped; as
    // unsigned they pass through unchanged.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  std::string out;
  out.reserve(line.size());
  auto at = line.begin();
  while (at != line.end()) {
    auto control = std::find_if(at, line.end(), isControl);
    out.append(at, control);
    // With no control character left, control is the end iterator and must not be dereferenced
    // below.
    if (control == line.end()) break;
    char escaped[8];
    // Four characters and the terminator fit easily: a newline becomes \x0A.
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(*control));
    out += escaped;
    at = control + 1;
  }
  return out;
}

void WriteLine(Server& server, const std::string& text) {
  std::string line = Printable(text);
  // Kept even in quiet mode, which only stops the output to stderr.
  server.reasons.lastLine = line;
  if (server.reasons.quiet) return;
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string Prefix(const Server& server) {
  std::string prefix = "tablink: " + CommandName(server.reasons.command);
  // A reserve request names no slot, its reply does, so the number taken from the buffer would
  // mean nothing. Other commands give, for example, "tablink: goto slot 3: ".
  if (server.reasons.command != CMD_RESERVE) prefix += " slot " + std::to_string(server.reasons.slot);
  return prefix + ": ";
}

size_t SlotIndex(const Server& server, const TableSlot& slot) {
  // The slot must be an element of slotTable. Callers still compare the result with MAX_SLOTS
  // before using it as an index.
  return static_cast<size_t>(&slot - server.slotTable);
}

}  // namespace

// Expects n to lie outside 1 to count. With n 5 and count 3 it gives "record 5 is past the end:
// the table has 3 records". NO_RECORD is handled before that last case, or it would be printed as
// record 4294967295.
std::string RecordOutsideText(uint32_t n, uint32_t count) {
  if (count == 0) return "the table has no records";
  std::string records = count == 1 ? "1 record" : std::to_string(count) + " records";
  if (n == 0) return "there is no record 0: records count from 1 (the table has " + records + ")";
  if (n == NO_RECORD) return "there is no current record (the last move failed; the table has " + records + ")";
  return "record " + std::to_string(n) + " is past the end: the table has " + records;
}

ReasonState::ReasonState() {
  const char* quietValue = std::getenv("TABLINK_QUIET");
  // Unset, empty and exactly "0" leave the lines on; any other value, even "no", turns them off.
  quiet = quietValue != nullptr && *quietValue != '\0' && std::strcmp(quietValue, "0") != 0;
}

void BeginReason(Server& server, uint16_t code) {
  ReasonState& reasons = server.reasons;
  reasons.command = code;
  // The word is sent low byte first: bytes 03 00 give slot 3.
  reasons.slot = static_cast<uint16_t>(server.messageBuffer[SLOT_OFFSET] | (server.messageBuffer[SLOT_OFFSET + 1] << 8));
  EndReason(server);
}

// The field stays noted until EndReason, so it also introduces a reason that comes from the
// engine.
void NoteField(Server& server, uint16_t index) { server.reasons.field = index; }

// A later note replaces an earlier one, and an empty one counts as none.
void NoteReason(Server& server, std::string reason) { server.reasons.note = std::move(reason); }

void NoteOutOfMemory(Server& server) { NoteReason(server, "out of memory for the slot's buffers"); }

void NoteRecordOutside(Server& server, uint32_t n, uint32_t count) { NoteReason(server, RecordOutsideText(n, count)); }

void ReportFailure(Server& server) {
  ReasonState& reasons = server.reasons;
  std::string line = Prefix(server);
  // The field can only be described through its slot's table, so an out-of-range slot number
  // leaves this part out.
  if (reasons.field != NO_FIELD && reasons.slot < MAX_SLOTS)
    line += FieldSubject(server, server.slotTable[reasons.slot], reasons.field) + ": ";
  // A handler's own note wins over the engine, whose last failure may have nothing to do with a
  // refusal made before any engine call.
  line += reasons.note.empty() ? EngineReason(server) : reasons.note;
  WriteLine(server, line);
}

void EndReason(Server& server) {
  server.reasons.field = NO_FIELD;
  server.reasons.note.clear();
}

void NoteMemoOpenFailure(Server& server, const TableSlot& slot) {
  const tablefile::EngineFailure& failure = server.engine.failure();
  std::string reason = failure.cause.empty() ? StepText(failure) : failure.cause.Describe();
  reason += " (" + std::to_string(failure.step) + ")";
  size_t index = SlotIndex(server, slot);
  // Kept beyond this command so that MemoUnavailableReason can quote it when a later memo access
  // finds no memo file.
  if (index < MAX_SLOTS) server.reasons.memoProblem[index] = reason;
  // Written directly rather than noted, so it appears whatever status the command goes on to
  // answer.
  WriteLine(server, Prefix(server) + "memo file " + reason + "; the memo fields of this slot cannot be read or written");
}

void NoteMemoRepair(Server& server, const TableSlot& slot) {
  uint32_t from = 0;
  uint32_t to = 0;
  // Without an open memo file the engine is not asked at all; from and to are used only when it
  // reports a repair.
  if (slot.memo == tablefile::NO_MEMO || !server.engine.TakeMemoRepair(slot.memo, &from, &to)) return;
  WriteLine(server, Prefix(server) + "memo file of " + slot.fileName + ": its next-free counter named block " +
                        std::to_string(from) + ", which the file does not reach; set to block " + std::to_string(to) +
                        ", the first after the file's end");
}

std::string UnservedTypeText(char type) {
  // Only printable ASCII is shown as a letter: 'G' gives "G", while the byte 1 gives "byte 1".
  std::string letter = static_cast<unsigned char>(type) >= 0x20 && static_cast<unsigned char>(type) < 0x7F
                           ? std::string(1, type)
                           : "byte " + std::to_string(static_cast<unsigned char>(type));
  return "tablink does not serve fields of type " + letter + " (it serves C, N, F, D, L and M)";
}

void ReportOpenNotices(Server& server, const TableSlot& slot) {
  const tablefile::TableHandle* table = server.engine.table(slot.table);
  if (table != nullptr && table->shared != nullptr && table->shared->readOnly) {
    WriteLine(server, Prefix(server) + "open read-only: " + table->shared->readOnlyReason +
                          "; every change of this table will be refused");
  }
  const tablefile::MemoHandle* memo = server.engine.memo(slot.memo);
  if (memo != nullptr && memo->shared != nullptr && memo->shared->readOnly) {
    WriteLine(server, Prefix(server) + "memo file open read-only: " + memo->shared->readOnlyReason +
                          "; every memo write of this slot will be refused");
  }
  if (table == nullptr) return;
  // One line for every field whose type tablink does not serve: a read
  // sends nothing for it and a write is refused.
  std::string fields;
  char firstType = 0;
  bool oneType = true;
  for (uint16_t i = 0; i < table->fieldCount; ++i) {
    char type = table->fieldList()[i].type;
    if (tablefile::FieldTypeServed(type)) continue;
    // Must run before the name is appended below, since an empty list is what marks the first
    // unserved field.
    if (fields.empty()) firstType = type;
    oneType = oneType && type == firstType;
    fields += (fields.empty() ? "" : ", ") + FieldSubject(server, slot, i);
  }
  if (fields.empty()) return;
  // Two fields of type G get the text naming G; a G and a B get the general wording, as no single
  // letter fits both.
  std::string text = oneType ? UnservedTypeText(firstType)
                             : std::string("tablink does not serve fields of these types (it serves C, N, F, D, L and M)");
  WriteLine(server, Prefix(server) + fields + ": " + text + "; a read sends nothing for them and a write is refused");
}

void ClearMemoProblem(Server& server, const TableSlot& slot) {
  size_t index = SlotIndex(server, slot);
  if (index < MAX_SLOTS) server.reasons.memoProblem[index].clear();
}

// Gives, for example, "field PRICE (N, width 8, 2 decimals)". When the table is not open or the
// index is past its fields, only the number is given, as in "field 12".
std::string FieldSubject(Server& server, const TableSlot& slot, uint16_t index) {
  std::string subject = "field ";
  const tablefile::TableHandle* table = server.engine.table(slot.table);
  if (table != nullptr && index < table->fieldCount) {
    const tablefile::FieldInfo& field = table->fieldList()[index];
    subject += field.name;
    subject += " (";
    subject += field.type;
    subject += ", width " + std::to_string(field.length);
    if (field.decimals != 0) subject += ", " + std::to_string(field.decimals) + " decimals";
    subject += ")";
  } else {
    subject += std::to_string(index);
  }
  return subject;
}

std::string MemoUnavailableReason(const Server& server, const TableSlot& slot) {
  size_t index = SlotIndex(server, slot);
  std::string problem = index < MAX_SLOTS ? server.reasons.memoProblem[index] : "";
  // An empty problem means no failed open is on record for this slot, so the text says only that
  // no memo file is open.
  if (problem.empty()) return "the slot has no memo file open";
  return "the memo file did not open: " + problem;
}

}  // namespace server
