// The shell's side of the functions: arguments taken from the shell's own
// types, results handed back in them, every failure's reason written to the
// shell's werror router as one line under the function's name.
#include "clips/shell_functions.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/ascii_case.h"
#include "server/protocol.h"

// The shell's headers are C and define many object-like macros (TRUE,
// STRING, ...): they come last, after every header of ours.
extern "C" {
#include <clips.h>
}

namespace clips {

namespace {

// Checks each argument against the function's restrictions (the shell
// checks constants when it parses a call, not values bound at run time):
// a wrong one is the shell's usual argument error, and the function then
// gives FALSE without doing anything.
// The arguments are evaluated there, once each (an argument may have side
// effects, as (modify ...) has); the functions read them from `arguments`.
struct Arguments {
  std::vector<DATA_OBJECT> values;  // values[0] is argument 1
  int Count() const { return static_cast<int>(values.size()); }
  const DATA_OBJECT& Object(int n) const { return values[static_cast<size_t>(n - 1)]; }
  std::string Lexeme(int n) const {
    const DATA_OBJECT& object = Object(n);
    return GetType(object) == STRING || GetType(object) == SYMBOL ? DOToString(object) : "";
  }
  long long Integer(int n) const {
    const DATA_OBJECT& object = Object(n);
    return GetType(object) == INTEGER ? DOToLong(object) : 0;
  }
};
bool TakeArguments(void* env, const char* name, Arguments* arguments);

Sessions& SessionsOf(void* env) { return *static_cast<Sessions*>(GetEnvironmentFunctionContext(env)); }

// Writes each reason as "function: reason" on werror.
void Report(void* env, const char* function, const Reasons& reasons) {
  for (const std::string& reason : reasons) {
    std::string line = std::string(function) + ": " + reason;
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    line += "\n";
    EnvPrintRouter(env, WERROR, line.c_str());
  }
}

void ReturnBoolean(void* env, DATA_OBJECT_PTR result, bool value) {
  SetpType(result, SYMBOL);
  SetpValue(result, value ? EnvTrueSymbol(env) : EnvFalseSymbol(env));
}

void ReturnInteger(void* env, DATA_OBJECT_PTR result, long long value) {
  SetpType(result, INTEGER);
  SetpValue(result, EnvAddLong(env, value));
}

void ReturnString(void* env, DATA_OBJECT_PTR result, const std::string& text) {
  SetpType(result, STRING);
  SetpValue(result, EnvAddSymbol(env, text.c_str()));
}

void ReturnSymbol(void* env, DATA_OBJECT_PTR result, const char* name) {
  SetpType(result, SYMBOL);
  SetpValue(result, EnvAddSymbol(env, name));
}

void ReturnValue(void* env, DATA_OBJECT_PTR result, const KbValue& value) {
  switch (value.kind) {
    case KbValue::Kind::kNil: ReturnSymbol(env, result, "nil"); return;
    case KbValue::Kind::kBoolean: ReturnBoolean(env, result, value.boolean); return;
    case KbValue::Kind::kInteger: ReturnInteger(env, result, value.integer); return;
    case KbValue::Kind::kFloat:
      SetpType(result, FLOAT);
      SetpValue(result, EnvAddDouble(env, value.number));
      return;
    case KbValue::Kind::kText: ReturnString(env, result, value.text); return;
    case KbValue::Kind::kOverflow: ReturnSymbol(env, result, "overflow"); return;
  }
}

// A function's number, or FALSE when it failed.
void ReturnIntegerOrFalse(void* env, DATA_OBJECT_PTR result, std::optional<long long> value) {
  if (value)
    ReturnInteger(env, result, *value);
  else
    ReturnBoolean(env, result, false);
}

// A function's text, or FALSE when it failed.
void ReturnStringOrFalse(void* env, DATA_OBJECT_PTR result, const std::optional<std::string>& text) {
  if (text)
    ReturnString(env, result, *text);
  else
    ReturnBoolean(env, result, false);
}

// A value of the shell as the sessions take it.
KbValue ValueFromShell(const DATA_OBJECT& object) {
  switch (GetType(object)) {
    case INTEGER: return KbValue::Integer(DOToLong(object));
    case FLOAT: return KbValue::Float(DOToDouble(object));
    case STRING: return KbValue::Text(DOToString(object));
    case SYMBOL: {
      std::string name = DOToString(object);
      if (name == "nil") return KbValue::Nil();
      if (name == "TRUE") return KbValue::Boolean(true);
      if (name == "FALSE") return KbValue::Boolean(false);
      if (name == "overflow") return KbValue::Overflow();
      return KbValue::Text(name);  // a symbol into a text field is its name
    }
    default: return KbValue::Nil();
  }
}

// A kind the sessions cannot take (a multifield, a fact address, ...).
bool IsPlainValue(const DATA_OBJECT& object) {
  int type = GetType(object);
  return type == INTEGER || type == FLOAT || type == STRING || type == SYMBOL;
}

// The slot argument, or -1 with a reason when it cannot name a slot.
int SlotArgument(const Arguments& args, Reasons* reasons) {
  long long slot = args.Integer(1);
  if (slot < 0 || slot >= server::MAX_SLOTS) {
    reasons->push_back("there is no slot " + std::to_string(slot) + " (slots are 0 to " +
                       std::to_string(server::MAX_SLOTS - 1) + ")");
    return -1;
  }
  return static_cast<int>(slot);
}

// `words` or `chars`; false with a reason for anything else.
bool UnitArgument(const Arguments& args, int n, bool* words, Reasons* reasons) {
  std::string unit = args.Lexeme(n);
  if (unit == "words") {
    *words = true;
    return true;
  }
  if (unit == "chars") {
    *words = false;
    return true;
  }
  reasons->push_back("the unit is words or chars, not " + unit);
  return false;
}

bool FlagArgument(const Arguments& args, int n, const char* what, bool* flag, Reasons* reasons) {
  std::string value = args.Lexeme(n);
  if (value == "TRUE" || value == "FALSE") {
    *flag = value == "TRUE";
    return true;
  }
  reasons->push_back(std::string(what) + " is TRUE or FALSE, not " + value);
  return false;
}


// ---- Tables ----

void TableOpen(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "table-open", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  std::optional<int> slot = SessionsOf(env).tables.Open(args.Lexeme(1), &reasons);
  Report(env, "table-open", reasons);
  ReturnIntegerOrFalse(env, result, slot);
}

// The functions that take a slot and give TRUE or FALSE.
template <bool (TableSession::*Operation)(int, Reasons*)>
void SlotCommand(void* env, DATA_OBJECT_PTR result, const char* name) {
  Arguments args;
  if (!TakeArguments(env, name, &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  int slot = SlotArgument(args, &reasons);
  bool ok = slot >= 0 && (SessionsOf(env).tables.*Operation)(slot, &reasons);
  Report(env, name, reasons);
  ReturnBoolean(env, result, ok);
}

// The functions that take a slot and give a number, or FALSE.
template <std::optional<long long> (TableSession::*Operation)(int, Reasons*)>
void SlotNumber(void* env, DATA_OBJECT_PTR result, const char* name) {
  Arguments args;
  if (!TakeArguments(env, name, &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  int slot = SlotArgument(args, &reasons);
  std::optional<long long> number;
  if (slot >= 0) number = (SessionsOf(env).tables.*Operation)(slot, &reasons);
  Report(env, name, reasons);
  ReturnIntegerOrFalse(env, result, number);
}

void TableClose(void* env, DATA_OBJECT_PTR r) { SlotCommand<&TableSession::Close>(env, r, "table-close"); }
void TableStore(void* env, DATA_OBJECT_PTR r) { SlotCommand<&TableSession::Store>(env, r, "table-store"); }
void TableDelete(void* env, DATA_OBJECT_PTR r) { SlotCommand<&TableSession::Delete>(env, r, "table-delete"); }
void TableRecall(void* env, DATA_OBJECT_PTR r) { SlotCommand<&TableSession::Recall>(env, r, "table-recall"); }
void TableBlank(void* env, DATA_OBJECT_PTR r) { SlotCommand<&TableSession::Blank>(env, r, "table-blank"); }
void TableCount(void* env, DATA_OBJECT_PTR r) { SlotNumber<&TableSession::Count>(env, r, "table-count"); }
void TablePosition(void* env, DATA_OBJECT_PTR r) { SlotNumber<&TableSession::Position>(env, r, "table-position"); }
void TableAppend(void* env, DATA_OBJECT_PTR r) { SlotNumber<&TableSession::Append>(env, r, "table-append"); }
void TableInsert(void* env, DATA_OBJECT_PTR r) { SlotNumber<&TableSession::Insert>(env, r, "table-insert"); }
void TablePack(void* env, DATA_OBJECT_PTR r) { SlotNumber<&TableSession::Pack>(env, r, "table-pack"); }

void TableGoto(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "table-goto", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  int slot = SlotArgument(args, &reasons);
  bool ok = slot >= 0 && SessionsOf(env).tables.Goto(slot, args.Integer(2), &reasons);
  Report(env, "table-goto", reasons);
  ReturnBoolean(env, result, ok);
}

void TableNext(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "table-next", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  int slot = SlotArgument(args, &reasons);
  bool atEnd = false;
  bool ok = slot >= 0 && SessionsOf(env).tables.Next(slot, &atEnd, &reasons);
  Report(env, "table-next", reasons);
  ReturnBoolean(env, result, ok);
}

void ReturnStrings(void* env, DATA_OBJECT_PTR result, const std::vector<std::string>& texts) {
  void* multifield = EnvCreateMultifield(env, static_cast<long>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    long index = static_cast<long>(i) + 1;
    SetMFType(multifield, index, STRING);
    SetMFValue(multifield, index, EnvAddSymbol(env, texts[i].c_str()));
  }
  SetpType(result, MULTIFIELD);
  SetpValue(result, multifield);
  SetpDOBegin(result, 1);
  SetpDOEnd(result, static_cast<long>(texts.size()));
}

void TableFields(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "table-fields", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  int slot = SlotArgument(args, &reasons);
  const std::vector<host::tablink::TableField>* fields = nullptr;
  if (slot >= 0) fields = SessionsOf(env).tables.Fields(slot, &reasons);
  Report(env, "table-fields", reasons);
  if (!fields) {
    ReturnBoolean(env, result, false);
    return;
  }
  std::vector<std::string> names;
  for (const auto& field : *fields) names.push_back(field.name);
  ReturnStrings(env, result, names);
}

void TableGet(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "table-get", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  int slot = SlotArgument(args, &reasons);
  std::optional<KbValue> value;
  if (slot >= 0) value = SessionsOf(env).tables.Get(slot, args.Lexeme(2), &reasons);
  Report(env, "table-get", reasons);
  if (value)
    ReturnValue(env, result, *value);
  else
    ReturnBoolean(env, result, false);
}

void TablePut(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "table-put", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  int slot = SlotArgument(args, &reasons);
  const DATA_OBJECT& argument = args.Object(3);
  bool ok = false;
  if (slot >= 0 && !IsPlainValue(argument))
    reasons.push_back("the value must be a string, a symbol or a number");
  else if (slot >= 0)
    ok = SessionsOf(env).tables.Put(slot, args.Lexeme(2), ValueFromShell(argument), &reasons);
  Report(env, "table-put", reasons);
  ReturnBoolean(env, result, ok);
}


constexpr char kRecordSlot[] = "record";
constexpr char kDeletedSlot[] = "deleted";

// The slot names of a template: record, deleted, then each field's name in
// lower case.
std::vector<std::string> TemplateSlots(const std::vector<host::tablink::TableField>& fields) {
  std::vector<std::string> slots = {kRecordSlot, kDeletedSlot};
  for (const auto& field : fields) slots.push_back(host::Lower(field.name));
  return slots;
}

std::vector<std::string> SlotNamesOf(void* env, void* deftemplate) {
  DATA_OBJECT names;
  EnvDeftemplateSlotNames(env, deftemplate, &names);
  std::vector<std::string> out;
  if (GetType(names) != MULTIFIELD) return out;
  void* multifield = GetValue(names);
  for (long i = GetDOBegin(names); i <= GetDOEnd(names); ++i)
    out.push_back(ValueToString(GetMFValue(multifield, i)));
  return out;
}

bool PutSlot(void* env, void* fact, const std::string& slot, const KbValue& value) {
  DATA_OBJECT object;
  ReturnValue(env, &object, value);  // a slot's value is built as a result is
  return EnvPutFactSlot(env, fact, slot.c_str(), &object) != 0;
}

// A name the shell reads as one symbol, so that the construct built from it
// defines that template and nothing else.
bool IsTemplateName(const std::string& name) {
  static const char kDelimiters[] = " \t\r\n\f\v()\"&|<~;?$";
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '+' || name[0] == '-' ||
      name[0] == '.')
    return false;
  for (char c : name)
    if (std::strchr(kDelimiters, c) != nullptr || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// The slots of the template for the table's records: record, deleted and
// the fields, none of which may take the first two names. None, with the
// reason, when the table's fields cannot be had or one does.
std::optional<std::vector<std::string>> RecordSlots(TableSession& tables, int slot, Reasons* reasons) {
  const auto* fields = tables.Fields(slot, reasons);
  if (!fields) return std::nullopt;
  std::vector<std::string> slots = TemplateSlots(*fields);
  for (size_t i = 2; i < slots.size(); ++i) {
    if (slots[i] == kRecordSlot || slots[i] == kDeletedSlot) {
      reasons->push_back("the table has a field named " + slots[i] + ", which the template keeps for itself");
      return std::nullopt;
    }
  }
  return slots;
}

// The template `name` with exactly these slots: the one there is, or a new
// one defined. Null, with the reason, when one with other slots exists or
// the shell refuses the new one.
void* RecordTemplate(void* env, const std::string& name, const std::vector<std::string>& slots, Reasons* reasons) {
  void* deftemplate = EnvFindDeftemplate(env, name.c_str());
  if (deftemplate != nullptr) {
    if (SlotNamesOf(env, deftemplate) == slots) return deftemplate;
    reasons->push_back("the template " + name + " exists with other slots");
    return nullptr;
  }
  std::string construct = "(deftemplate " + name;
  for (const std::string& s : slots) construct += " (slot " + s + ")";
  construct += ")";
  if (!EnvBuild(env, construct.c_str()) || (deftemplate = EnvFindDeftemplate(env, name.c_str())) == nullptr) {
    reasons->push_back("cannot define the template " + name);
    return nullptr;
  }
  return deftemplate;
}

// Asserts one fact of `deftemplate` a record of the table in `slot`; the
// number asserted, or none when the walk stopped (the reason then says how
// many were asserted before).
std::optional<long long> AssertRecordFacts(void* env, TableSession& tables, int slot, void* deftemplate,
                                           const std::vector<std::string>& slots, Reasons* reasons) {
  long long asserted = 0;
  bool walked = tables.ForEachRecord(
      slot,
      [&](const TableSession::Record& record) {
        struct fact* fact = EnvCreateFact(env, deftemplate);
        if (fact == nullptr) return false;
        PutSlot(env, fact, kRecordSlot, KbValue::Integer(record.number));
        PutSlot(env, fact, kDeletedSlot, KbValue::Boolean(record.deleted));
        for (size_t i = 0; i < record.values.size(); ++i) PutSlot(env, fact, slots[i + 2], record.values[i]);
        EnvAssignFactSlotDefaults(env, fact);
        // An identical fact already there is not asserted twice: the shell
        // answers FALSE (null) for it.
        if (EnvAssert(env, fact) != nullptr) ++asserted;
        return true;
      },
      reasons);
  if (!walked) {
    reasons->push_back(std::to_string(asserted) + " facts were asserted before the walk stopped");
    return std::nullopt;
  }
  return asserted;
}

void TableAssertRecords(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "table-assert-records", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  auto finish = [&](std::optional<long long> count) {
    Report(env, "table-assert-records", reasons);
    ReturnIntegerOrFalse(env, result, count);
  };
  int slot = SlotArgument(args, &reasons);
  if (slot < 0) return finish(std::nullopt);
  std::string name = args.Lexeme(2);
  if (!IsTemplateName(name)) {
    reasons.push_back("\"" + name + "\" cannot name a template");
    return finish(std::nullopt);
  }
  TableSession& tables = SessionsOf(env).tables;
  std::optional<std::vector<std::string>> slots = RecordSlots(tables, slot, &reasons);
  if (!slots) return finish(std::nullopt);
  void* deftemplate = RecordTemplate(env, name, *slots, &reasons);
  if (deftemplate == nullptr) return finish(std::nullopt);
  finish(AssertRecordFacts(env, tables, slot, deftemplate, *slots, &reasons));
}

void TableUpdate(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "table-update", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  auto finish = [&](bool ok) {
    Report(env, "table-update", reasons);
    ReturnBoolean(env, result, ok);
  };
  int slot = SlotArgument(args, &reasons);
  if (slot < 0) return finish(false);
  const DATA_OBJECT& argument = args.Object(2);
  void* fact = GetValue(argument);
  if (!EnvFactExistp(env, fact)) {
    reasons.push_back("the fact has been retracted");
    return finish(false);
  }
  TableSession& tables = SessionsOf(env).tables;
  const auto* fields = tables.Fields(slot, &reasons);
  if (!fields) return finish(false);
  DATA_OBJECT record;
  if (!EnvGetFactSlot(env, fact, kRecordSlot, &record) || GetType(record) != INTEGER || DOToLong(record) < 1) {
    reasons.push_back("the fact has no record slot holding a record number");
    return finish(false);
  }
  std::vector<std::optional<KbValue>> values;
  for (const auto& field : *fields) {
    DATA_OBJECT slotValue;
    if (!EnvGetFactSlot(env, fact, host::Lower(field.name).c_str(), &slotValue)) {
      values.emplace_back();
      continue;
    }
    if (!IsPlainValue(slotValue)) {
      reasons.push_back("the slot " + host::Lower(field.name) + " holds no single value");
      return finish(false);
    }
    values.emplace_back(ValueFromShell(slotValue));
  }
  std::optional<bool> deleted;
  DATA_OBJECT mark;
  if (EnvGetFactSlot(env, fact, kDeletedSlot, &mark) && GetType(mark) == SYMBOL) {
    std::string text = DOToString(mark);
    if (text == "TRUE") deleted = true;
    if (text == "FALSE") deleted = false;
  }
  long long number = DOToLong(record);
  if (number > 0xFFFFFFFELL) {
    reasons.push_back("no record " + std::to_string(number));
    return finish(false);
  }
  finish(tables.UpdateRecord(slot, static_cast<uint32_t>(number), values, deleted, &reasons));
}

// ---- String tools ----

void TxtPut(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "txt-put", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  bool words = false;
  std::optional<std::string> text;
  if (UnitArgument(args, 4, &words, &reasons))
    text = SessionsOf(env).tools.Put(args.Lexeme(1), args.Lexeme(2), args.Integer(3), words,
                                     &reasons);
  Report(env, "txt-put", reasons);
  ReturnStringOrFalse(env, result, text);
}

template <bool Take>
void TxtCutOrTake(void* env, DATA_OBJECT_PTR result, const char* name) {
  Arguments args;
  if (!TakeArguments(env, name, &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  bool words = false;
  std::optional<std::string> text;
  if (UnitArgument(args, 4, &words, &reasons)) {
    StringTools& tools = SessionsOf(env).tools;
    std::string subject = args.Lexeme(1);
    long long position = args.Integer(2), count = args.Integer(3);
    text = Take ? tools.Take(subject, position, count, words, &reasons)
                : tools.Cut(subject, position, count, words, &reasons);
  }
  Report(env, name, reasons);
  ReturnStringOrFalse(env, result, text);
}

void TxtCut(void* env, DATA_OBJECT_PTR r) { TxtCutOrTake<false>(env, r, "txt-cut"); }
void TxtTake(void* env, DATA_OBJECT_PTR r) { TxtCutOrTake<true>(env, r, "txt-take"); }

void TxtSeek(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "txt-seek", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  bool exactCase = false, whole = false, words = false;
  std::optional<long long> position;
  if (FlagArgument(args, 4, "the case argument", &exactCase, &reasons) &&
      FlagArgument(args, 5, "the whole-word argument", &whole, &reasons) && UnitArgument(args, 6, &words, &reasons))
    position = SessionsOf(env).tools.Seek(args.Lexeme(1), args.Lexeme(2), args.Integer(3),
                                          exactCase, whole, words, &reasons);
  Report(env, "txt-seek", reasons);
  ReturnIntegerOrFalse(env, result, position);
}

void TxtTally(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "txt-tally", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  auto counts = SessionsOf(env).tools.Tally(args.Lexeme(1), &reasons);
  Report(env, "txt-tally", reasons);
  if (!counts) {
    ReturnBoolean(env, result, false);
    return;
  }
  void* multifield = EnvCreateMultifield(env, 3);
  for (long i = 0; i < 3; ++i) {
    SetMFType(multifield, i + 1, INTEGER);
    SetMFValue(multifield, i + 1, EnvAddLong(env, (*counts)[static_cast<size_t>(i)]));
  }
  SetpType(result, MULTIFIELD);
  SetpValue(result, multifield);
  SetpDOBegin(result, 1);
  SetpDOEnd(result, 3);
}

// ---- Chart ----

void PieChart(void* env, DATA_OBJECT_PTR result) {
  Arguments args;
  if (!TakeArguments(env, "pie-chart", &args)) return ReturnBoolean(env, result, false);
  Reasons reasons;
  std::optional<std::string> png;
  if (args.Count() == 3) png = args.Lexeme(3);
  bool ok = SessionsOf(env).charts.Show(args.Lexeme(1), args.Lexeme(2), png, &reasons);
  Report(env, "pie-chart", reasons);
  ReturnBoolean(env, result, ok);
}

struct FunctionEntry {
  const char* name;
  void (*function)(void*, DATA_OBJECT_PTR);
  const char* cName;
  // The shell's argument restrictions: least and most arguments, the type
  // of any argument not listed, then each argument's type (i integer, k
  // string or symbol, u anything, y fact address).
  const char* restrictions;
};

const FunctionEntry kFunctions[] = {
    {"table-open", TableOpen, "TableOpen", "11k"},
    {"table-close", TableClose, "TableClose", "11i"},
    {"table-count", TableCount, "TableCount", "11i"},
    {"table-position", TablePosition, "TablePosition", "11i"},
    {"table-goto", TableGoto, "TableGoto", "22i"},
    {"table-next", TableNext, "TableNext", "11i"},
    {"table-fields", TableFields, "TableFields", "11i"},
    {"table-get", TableGet, "TableGet", "22kik"},
    {"table-put", TablePut, "TablePut", "33uik"},
    {"table-store", TableStore, "TableStore", "11i"},
    {"table-delete", TableDelete, "TableDelete", "11i"},
    {"table-recall", TableRecall, "TableRecall", "11i"},
    {"table-append", TableAppend, "TableAppend", "11i"},
    {"table-insert", TableInsert, "TableInsert", "11i"},
    {"table-blank", TableBlank, "TableBlank", "11i"},
    {"table-pack", TablePack, "TablePack", "11i"},
    {"table-assert-records", TableAssertRecords, "TableAssertRecords", "22kik"},
    {"table-update", TableUpdate, "TableUpdate", "22uiy"},
    {"txt-put", TxtPut, "TxtPut", "44kkkik"},
    {"txt-cut", TxtCut, "TxtCut", "44kkiik"},
    {"txt-take", TxtTake, "TxtTake", "44kkiik"},
    {"txt-seek", TxtSeek, "TxtSeek", "66kkkikkk"},
    {"txt-tally", TxtTally, "TxtTally", "11k"},
    {"pie-chart", PieChart, "PieChart", "23k"},
};

bool TakeArguments(void* env, const char* name, Arguments* arguments) {
  for (const FunctionEntry& entry : kFunctions) {
    if (std::strcmp(entry.name, name) != 0) continue;
    const char* types = entry.restrictions + 3;  // past the two counts and the default type
    int count = EnvRtnArgCount(env);
    arguments->values.resize(static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
      char type = n <= static_cast<int>(std::strlen(types)) ? types[n - 1] : entry.restrictions[2];
      int expected = type == 'i' ? INTEGER : type == 'k' ? SYMBOL_OR_STRING : type == 'y' ? FACT_ADDRESS : -1;
      DATA_OBJECT& value = arguments->values[static_cast<size_t>(n - 1)];
      if (expected >= 0) {
        if (!EnvArgTypeCheck(env, name, n, expected, &value)) return false;
      } else {
        EnvRtnUnknown(env, n, &value);
        if (GetEvaluationError(env)) return false;
      }
    }
    return true;
  }
  return false;
}

}  // namespace

bool DefineShellFunctions(void* environment, Sessions* sessions) {
  bool ok = true;
  for (const FunctionEntry& entry : kFunctions) {
    // The shell calls a 'u' function with its result object; its table of
    // functions keeps them all under one pointer type (through void (*)(),
    // the type any function pointer may pass through).
    auto generic = reinterpret_cast<void (*)()>(entry.function);
    ok = EnvDefineFunction2WithContext(environment, entry.name, 'u', reinterpret_cast<int (*)(void*)>(generic),
                                       entry.cName, entry.restrictions, sessions) != 0 &&
         ok;
  }
  return ok;
}

}  // namespace clips
