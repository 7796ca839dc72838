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

std::string CommandName(uint16_t code) {
  for (const CommandWord& entry : COMMAND_WORDS)
    if (entry.code == code) return entry.word;
  char text[32];
  std::snprintf(text, sizeof text, "command 0x%04X", code);
  return text;
}

// What the engine's step numbers mean, for a failure that no file call
// explains (a header check, a range, memory). The numbers are the engine's;
// a step not listed here is described by its group.
struct StepText {
  uint16_t step;
  const char* text;
};

constexpr StepText STEP_TEXTS[] = {
    {tablefile::ERR_OPEN_NO_FREE_SLOT, "all 10 table handles are in use"},
    {tablefile::ERR_OPEN_FILE, "cannot be opened for reading and writing"},
    {tablefile::ERR_OPEN_FIRST_READ, "not a dBASE III table: shorter than the smallest table (66 bytes)"},
    {tablefile::ERR_OPEN_VERSION, "not a dBASE III table: the first byte (the version) is neither 0x03 nor 0x83"},
    {tablefile::ERR_OPEN_RECORD_LENGTH, "not a dBASE III table: the header's record length is not 1 + the sum of the field lengths"},
    {tablefile::ERR_OPEN_RECORD_TOO_LONG, "records longer than 16383 bytes cannot be served"},
    {tablefile::ERR_OPEN_HEADER_TOO_SHORT, "not a dBASE III table: the header is too short for its field descriptors"},
    {tablefile::ERR_CLOSE_HEADER_SEEK, "pending changes could not be written back"},
    {tablefile::ERR_CLOSE_HEADER_WRITE, "the header's date and record count could not be written"},
    {tablefile::ERR_CLOSE_FILE, "the file could not be closed"},
    {tablefile::ERR_BAD_TABLE, "the slot's table handle is not valid"},
    {tablefile::ERR_TABLE_CUT, "the table was cut or replaced by another program: the file is shorter than its records"},
    {tablefile::ERR_TABLE_REPLACED, "the table was cut or replaced by another program: no name leads to the open file any more"},
    {tablefile::ERR_READ_RANGE, "the record is not in the table"},
    {tablefile::ERR_READ_SEEK, "a record could not be read"},
    {tablefile::ERR_READ_READ, "a record could not be read"},
    {tablefile::ERR_ADD_RANGE, "a record can only be added from record 1 to one past the last"},
    {tablefile::ERR_REMOVE_RANGE, "the record is not in the table"},
    {tablefile::ERR_MODIFY_RANGE, "the record is not in the table"},
    {tablefile::ERR_FLUSH_WRITE, "a write-back was short (the disk may be full)"},
    {tablefile::ERR_MEMO_NO_FREE_SLOT, "all 10 memo handles are in use"},
    {tablefile::ERR_MEMO_OPEN_FILE, "the memo file cannot be opened for reading and writing"},
    {tablefile::ERR_MEMO_READ_HEADER, "the memo file's header cannot be read"},
    {tablefile::ERR_MEMO_CLOSE_HEADER, "the memo file's next-free counter could not be written"},
    {tablefile::ERR_MEMO_CLOSE_FILE, "the memo file could not be closed"},
    {tablefile::ERR_BAD_MEMO, "no memo file is open for this slot"},
    {tablefile::ERR_MEMO_FIELD_DIGITS, "the memo field holds a character other than a digit or a blank"},
    {tablefile::ERR_MEMO_READ_SEEK, "the memo's first block cannot be reached"},
    {tablefile::ERR_MEMO_READ_BUFFER, "out of memory"},
    {tablefile::ERR_MEMO_READ, "the memo could not be read"},
    {tablefile::ERR_MEMO_NO_END, "the memo has no end marker within 5000 characters"},
    {tablefile::ERR_MEMO_BLOCK_ZERO, "the memo field names block 0, the memo file's header"},
    {tablefile::ERR_MEMO_SEEK_END, "the end of the memo file cannot be found"},
    {tablefile::ERR_MEMO_SEEK_FREE, "the memo file's next free block cannot be reached"},
    {tablefile::ERR_MEMO_FILE_SHORT, "the memo file is shorter than its next-free counter says"},
    {tablefile::ERR_MEMO_FILL_BUFFER, "out of memory"},
    {tablefile::ERR_MEMO_FILL_WRITE, "the padding before a new memo was short (the disk may be full)"},
    {tablefile::ERR_MEMO_STAGING_BUFFER, "out of memory"},
    {tablefile::ERR_MEMO_WRITE, "a write of the memo text was short (the disk may be full)"},
    {tablefile::ERR_OPEN_DESCRIPTORS_CUT, "not a dBASE III table: the file ends inside its field descriptors"},
    {tablefile::ERR_OPEN_TOO_MANY_FIELDS, "the table has more than 128 fields; tablink serves at most 128"},
    {tablefile::ERR_PACK_READ_ONLY, "open read-only"},
    {tablefile::ERR_ADD_READ_ONLY, "open read-only"},
    {tablefile::ERR_REMOVE_READ_ONLY, "open read-only"},
    {tablefile::ERR_MODIFY_READ_ONLY, "open read-only"},
    {tablefile::ERR_MEMO_READ_ONLY, "open read-only"},
    {tablefile::ERR_MEMO_TOO_LONG, "the text would take more than 4999 characters as stored, more than a memo read gives back"},
};

std::string StepDescription(uint16_t step) {
  for (const StepText& entry : STEP_TEXTS)
    if (entry.step == step) return entry.text;
  if (step >= 3300 && step < 3500) return "out of memory";
  if (step >= 1200 && step < 1300) return "the table file could not be written back or its records moved";
  if (step >= 4100 && step < 4500) return "the memo file could not be read or written";
  return "the table file engine failed";
}

std::string SubjectPath(const Server& server, uint16_t step);

// Steps that refuse a change because the table or memo file is open for
// reading only.
bool IsReadOnlyStep(uint16_t step) {
  return step == tablefile::ERR_ADD_READ_ONLY || step == tablefile::ERR_REMOVE_READ_ONLY ||
         step == tablefile::ERR_MODIFY_READ_ONLY || step == tablefile::ERR_PACK_READ_ONLY ||
         step == tablefile::ERR_MEMO_READ_ONLY;
}

// Steps of an open refused for what the file's header holds; the engine
// says what it found.
bool IsHeaderStep(uint16_t step) {
  return step == tablefile::ERR_OPEN_FIRST_READ || step == tablefile::ERR_OPEN_VERSION ||
         step == tablefile::ERR_OPEN_RECORD_LENGTH || step == tablefile::ERR_OPEN_RECORD_TOO_LONG ||
         step == tablefile::ERR_OPEN_HEADER_TOO_SHORT || step == tablefile::ERR_OPEN_DESCRIPTORS_CUT ||
         step == tablefile::ERR_OPEN_TOO_MANY_FIELDS;
}

// "open read-only: " and why the slot's table (or, for a memo step, its memo
// file) could not be opened for writing.
std::string ReadOnlyText(const Server& server, const TableSlot& slot, uint16_t step) {
  std::string why;
  if (step == tablefile::ERR_MEMO_READ_ONLY) {
    const tablefile::MemoHandle* memo = server.engine.memo(slot.memo);
    if (memo != nullptr && memo->shared != nullptr) why = memo->shared->readOnlyReason;
  } else {
    const tablefile::TableHandle* table = server.engine.table(slot.table);
    if (table != nullptr && table->shared != nullptr) why = table->shared->readOnlyReason;
  }
  if (why.empty()) why = SubjectPath(server, step) + ": cannot be opened for writing";
  return "open read-only: " + why;
}

// Steps that refuse a record number outside the table.
bool IsRangeStep(uint16_t step) { return step == tablefile::ERR_READ_RANGE || step == tablefile::ERR_ADD_RANGE || step == tablefile::ERR_REMOVE_RANGE || step == tablefile::ERR_MODIFY_RANGE; }

// The file a failure of the engine is about when no file call names one:
// the slot's table, or its memo file for a memo step, as the host named it.
std::string SubjectPath(const Server& server, uint16_t step) {
  if (server.reasons.slot >= MAX_SLOTS) return "";
  const TableSlot& slot = server.slotTable[server.reasons.slot];
  std::string name = slot.fileName;
  if (step >= 4100 && step < 4500 && !name.empty()) name.back() = 'T';
  return name;
}

// The engine's reason: the failed file call when there was one, else what
// the step means; the step number in parentheses.
std::string EngineReason(Server& server) {
  uint16_t step = server.engine.engineError();
  const platform::ErrorContext& context = platform::ErrorContexts().last();
  std::string text;
  const TableSlot* slot = server.reasons.slot < MAX_SLOTS ? &server.slotTable[server.reasons.slot] : nullptr;
  uint32_t count = 0;
  if (IsReadOnlyStep(step) && slot != nullptr && slot->open()) {
    text = ReadOnlyText(server, *slot, step);
  } else if (!context.empty()) {
    // Opening is what the open command does; any other call is named.
    text = context.Describe();
    if (context.operation != "open") text = context.operation + (context.path.empty() ? ": " : " ") + text;
  } else if (IsHeaderStep(step) && !server.engine.openRefusal().empty()) {
    text = SubjectPath(server, step) + ": " + server.engine.openRefusal();
  } else if (IsRangeStep(step) && slot != nullptr && slot->open() &&
             server.engine.TableCount(slot->table, &count) == tablefile::RESULT_OK) {
    text = RecordOutsideText(slot->current, count);
  } else {
    text = SubjectPath(server, step);
    text += (text.empty() ? "" : ": ") + StepDescription(step);
  }
  return text + " (" + std::to_string(step) + ")";
}

// Names in a line come from the host and from table files: a control
// character among them is written as \xNN, so that a line stays one line and
// sends nothing to a terminal but text. Every failed reply makes a line, so
// the runs between control characters are copied whole, not byte by byte.
std::string Printable(const std::string& line) {
  auto isControl = [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  std::string out;
  out.reserve(line.size());
  auto at = line.begin();
  while (at != line.end()) {
    auto control = std::find_if(at, line.end(), isControl);
    out.append(at, control);
    if (control == line.end()) break;
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(*control));
    out += escaped;
    at = control + 1;
  }
  return out;
}

void WriteLine(Server& server, const std::string& text) {
  std::string line = Printable(text);
  server.reasons.lastLine = line;
  if (server.reasons.quiet) return;
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string Prefix(const Server& server) {
  std::string prefix = "tablink: " + CommandName(server.reasons.command);
  if (server.reasons.command != CMD_RESERVE) prefix += " slot " + std::to_string(server.reasons.slot);
  return prefix + ": ";
}

size_t SlotIndex(const Server& server, const TableSlot& slot) {
  return static_cast<size_t>(&slot - server.slotTable);
}

}  // namespace

std::string RecordOutsideText(uint32_t n, uint32_t count) {
  if (count == 0) return "the table has no records";
  std::string records = count == 1 ? "1 record" : std::to_string(count) + " records";
  if (n == 0) return "there is no record 0: records count from 1 (the table has " + records + ")";
  if (n == NO_RECORD) return "there is no current record (the last move failed; the table has " + records + ")";
  return "record " + std::to_string(n) + " is past the end: the table has " + records;
}

ReasonState::ReasonState() {
  const char* quietValue = std::getenv("TABLINK_QUIET");
  quiet = quietValue != nullptr && *quietValue != '\0' && std::strcmp(quietValue, "0") != 0;
}

void BeginReason(Server& server, uint16_t code) {
  ReasonState& reasons = server.reasons;
  reasons.command = code;
  reasons.slot = static_cast<uint16_t>(server.messageBuffer[SLOT_OFFSET] | (server.messageBuffer[SLOT_OFFSET + 1] << 8));
  EndReason(server);
  platform::ErrorContexts().Clear();
}

void NoteField(Server& server, uint16_t index) { server.reasons.field = index; }

void NoteReason(Server& server, std::string reason) { server.reasons.note = std::move(reason); }

void NoteOutOfMemory(Server& server) { NoteReason(server, "out of memory for the slot's buffers"); }

void NoteRecordOutside(Server& server, uint32_t n, uint32_t count) { NoteReason(server, RecordOutsideText(n, count)); }

void ReportFailure(Server& server) {
  ReasonState& reasons = server.reasons;
  std::string line = Prefix(server);
  if (reasons.field != NO_FIELD && reasons.slot < MAX_SLOTS)
    line += FieldSubject(server, server.slotTable[reasons.slot], reasons.field) + ": ";
  line += reasons.note.empty() ? EngineReason(server) : reasons.note;
  WriteLine(server, line);
}

void EndReason(Server& server) {
  server.reasons.field = NO_FIELD;
  server.reasons.note.clear();
}

void NoteMemoOpenFailure(Server& server, const TableSlot& slot, const char* memoName) {
  uint16_t step = server.engine.engineError();
  const platform::ErrorContext& context = platform::ErrorContexts().last();
  std::string reason = context.empty() ? std::string(memoName) + ": " + StepDescription(step) : context.Describe();
  reason += " (" + std::to_string(step) + ")";
  size_t index = SlotIndex(server, slot);
  if (index < MAX_SLOTS) server.reasons.memoProblem[index] = reason;
  // The open goes on: what failed here must not stand for a later failure.
  platform::ErrorContexts().Clear();
  WriteLine(server, Prefix(server) + "memo file " + reason + "; the memo fields of this slot cannot be read or written");
}

void NoteMemoRepair(Server& server, const TableSlot& slot) {
  uint32_t from = 0;
  uint32_t to = 0;
  if (slot.memo == tablefile::NO_MEMO || !server.engine.TakeMemoRepair(slot.memo, &from, &to)) return;
  WriteLine(server, Prefix(server) + "memo file of " + slot.fileName + ": its next-free counter named block " +
                        std::to_string(from) + ", which the file does not reach; set to block " + std::to_string(to) +
                        ", the first after the file's end");
}

std::string UnservedTypeText(char type) {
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
    if (fields.empty()) firstType = type;
    oneType = oneType && type == firstType;
    fields += (fields.empty() ? "" : ", ") + FieldSubject(server, slot, i);
  }
  if (fields.empty()) return;
  std::string text = oneType ? UnservedTypeText(firstType)
                             : std::string("tablink does not serve fields of these types (it serves C, N, F, D, L and M)");
  WriteLine(server, Prefix(server) + fields + ": " + text + "; a read sends nothing for them and a write is refused");
}

void ClearMemoProblem(Server& server, const TableSlot& slot) {
  size_t index = SlotIndex(server, slot);
  if (index < MAX_SLOTS) server.reasons.memoProblem[index].clear();
}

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
  if (problem.empty()) return "the slot has no memo file open";
  return "the memo file did not open: " + problem;
}

}  // namespace server
