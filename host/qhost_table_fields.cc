// The field commands of qhost table: the field list, reading the current
// record, writing typed values into the record buffer (with a warning for
// every value the field changes), and blanking the buffer.
#include <cmath>
#include <cstdio>
#include <string>

#include "host/qhost_table_shell.h"
#include "host/qhost_values.h"
#include "host/qhost_words.h"

namespace host {

using namespace tablink;

// Answers from the layout kept in the view and sends no request, so the record count is the one in
// that layout, not a fresh one.
Outcome TableShell::Fields(const CommandArgs& args) {
  const SlotView* view = View(args.slot);
  if (view == nullptr) return NoTable(args.slot);
  // updateYear counts from 1900: 124 is shown as 2024.
  std::printf("  %s: %zu fields, %u records in the header, last updated %04d-%02d-%02d\n",
              Utf8FromAnsi(view->name).c_str(), view->layout.fields.size(), view->layout.recordCount,
              1900 + view->layout.updateYear, view->layout.updateMonth, view->layout.updateDay);
  std::printf("  %5s  %-10s %-4s %5s %8s\n", "index", "name", "type", "width", "decimals");
  for (size_t i = 0; i < view->layout.fields.size(); ++i) {
    const TableField& f = view->layout.fields[i];
    std::printf("  %5zu  %-10s %-4c %5u %8u\n", i, f.name.c_str(), f.type, f.width, f.decimals);
  }
  return Outcome::kOk;
}

// A field named by name or index; the index may lie beyond the known fields.
bool TableShell::FindField(const SlotView* view, const std::string& word, uint16_t* index) const {
  // Names are tried first, without regard to case, so a field whose name is itself a number wins
  // over the field at that index. Without a view only an index can work.
  if (view != nullptr) {
    for (size_t i = 0; i < view->layout.fields.size(); ++i)
      if (Lower(view->layout.fields[i].name) == Lower(word)) {
        *index = static_cast<uint16_t>(i);
        return true;
      }
  }
  // The index is not checked against the layout. Callers that need the field's type or name must
  // go through FieldAt or check the range themselves.
  return ParseSlot(word, index);
}

// A field name that is not known: without a table opened from this shell no
// name is.
Outcome TableShell::NoField(uint16_t slot, const SlotView* view, const std::string& word) {
  if (view == nullptr)
    return Usage("slot " + std::to_string(slot) + " has no table opened from this shell: name fields by index");
  return Usage("no field '" + word + "'");
}

namespace {

// Returns null when the field is not known here, be it for want of a view or for an index past the
// end. The pointer leads into the view's own layout, so it must not outlive that.
const TableField* FieldAt(const SlotView* view, uint16_t index) {
  if (view == nullptr || index >= view->layout.fields.size()) return nullptr;
  return &view->layout.fields[index];
}

// The values read as one JSON object, or as a CSV header row and a row.
void PrintValuesAs(RowFormat format, const SlotView& view, const std::vector<uint16_t>& indices,
                   const std::vector<FieldValue>& values) {
  std::string object = "{";
  std::string header;
  std::string row;
  // The decoded values can be fewer than the fields asked for, so both lengths bound the loop, and
  // fields without a value are left out of the object and the rows.
  for (size_t i = 0; i < indices.size() && i < values.size(); ++i) {
    const TableField* field = FieldAt(&view, indices[i]);
    if (field == nullptr) break;
    object += (i == 0 ? "" : ", ") + JsonString(field->name) + ": " + JsonValue(values[i], *field, view.codePage);
    header += (i == 0 ? "" : ",") + CsvCell(field->name);
    row += (i == 0 ? "" : ",") + CsvCell(CellText(values[i], *field, view.codePage));
  }
  if (format == RowFormat::kJson) std::printf("%s}\n", object.c_str());
  else std::printf("%s\n%s\n", header.c_str(), row.c_str());
}

}  // namespace

// Resolves the names to indices, reads them in one request and decodes the reply by position.
// Indices also work on a slot without a view, but only in the column format and without their
// values being decoded.
Outcome TableShell::Read(const CommandArgs& args) {
  const SlotView* view = View(args.slot);
  std::vector<std::string> names = args.words;
  RowFormat format = RowFormat::kColumns;
  // The format option counts only as the first word; later on it would be looked up as a field
  // name.
  if (!names.empty() && (names[0] == "--json" || names[0] == "--csv")) {
    format = names[0] == "--json" ? RowFormat::kJson : RowFormat::kCsv;
    names.erase(names.begin());
  }
  std::vector<uint16_t> indices;
  if (names.empty()) {
    if (view == nullptr) return Usage("name the fields to read (the field list is not known here)");
    for (size_t i = 0; i < view->layout.fields.size(); ++i) indices.push_back(static_cast<uint16_t>(i));
  }
  // Every name is resolved before the request goes out, so one unknown name means nothing is read.
  // Order and repeats are kept as typed.
  for (const std::string& name : names) {
    uint16_t index;
    if (!FindField(view, name, &index)) return NoField(args.slot, view, name);
    indices.push_back(index);
  }
  auto reply = client_.ReadFields(args.slot, indices);
  if (!reply) return Lost();
  std::vector<char> types;
  for (uint16_t index : indices) {
    const TableField* field = FieldAt(view, index);
    // The '?' holds the place of a field whose type is not known, so that types stays in step with
    // indices.
    types.push_back(field != nullptr ? field->type : '?');
  }
  std::vector<FieldValue> values = DecodeFieldValues(reply->data, types);
  if (!reply->ok()) return Status(reply, "");
  if (format != RowFormat::kColumns) {
    // Both formats need names and types from the layout, so fields read by index alone cannot be
    // printed this way.
    if (view == nullptr) return Usage("--json and --csv need the field list (a table opened from this shell)");
    PrintValuesAs(format, *view, indices, values);
    return Outcome::kOk;
  }
  std::printf("  %-6s %zu bytes\n", StatusName(reply->status).c_str(), reply->data.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    const TableField* field = FieldAt(view, indices[i]);
    std::string label = field != nullptr ? field->name : "#" + std::to_string(indices[i]);
    if (i < values.size() && field != nullptr) {
      std::printf("    %-10s = %s\n", label.c_str(), ShownValue(values[i], field, false, view != nullptr ? view->codePage : CodePage::k1252).c_str());
    } else if (field == nullptr) {
      std::printf("    %-10s   (no such field here: the rest is not decoded)\n", label.c_str());
      // Nothing after an unknown field can be shown. With five fields, reading 0, 40 and 1 prints
      // field 0, then the notice for #40, and stops before field 1.
      break;
    } else {
      std::printf("    %-10s   (not in the reply)\n", label.c_str());
    }
  }
  return Outcome::kOk;
}

// Reads lines up to the one that holds `word` alone; joined with CR LF.
bool TableShell::ReadHereText(const std::string& word, std::string* text) {
  // The closing line has to equal word exactly; with a blank before or after it, it is taken as
  // text. False means the input ended first, and *text then holds the lines read so far.
  std::string line;
  bool firstLine = true;
  for (;;) {
    if (!input_->ReadLine("... ", &line)) return false;
    if (line == word) return true;
    if (settings_.echo && !interactive_) std::printf("  | %s\n", line.c_str());
    // The break goes before each line but the first, so the text does not end in one: "a" and "b"
    // give "a", CR LF, "b". The flag, rather than a test for empty text, keeps the break after an
    // empty first line.
    if (!firstLine) *text += "\r\n";
    *text += line;
    firstLine = false;
  }
}

// Types the text by its field, writes it into the record buffer and then checks what the field
// kept. The record itself is not stored here.
Outcome TableShell::Write(const CommandArgs& args) {
  if (args.words.empty()) return Usage("write needs a field");
  SlotView* view = View(args.slot);
  uint16_t index;
  if (!FindField(view, args.words[0], &index)) return NoField(args.slot, view, args.words[0]);
  // Null for a field known only by its index. Its text is then typed as 'C', and the check after
  // the write is skipped.
  const TableField* field = FieldAt(view, index);
  std::string text;
  bool given;
  // The conditional yields a temporary string, which the const reference keeps alive to the end of
  // the method.
  const std::string& first = args.words.size() == 2 ? args.words[1] : std::string();
  // "<<END" as the only word after the field starts a text that runs to a line END. A quote
  // anywhere in the line turns this off, so a text that starts with << can still be written in
  // quotes.
  if (first.rfind("<<", 0) == 0 && first.size() > 2 && args.line.find('"') == std::string::npos) {
    if (!ReadHereText(first.substr(2), &text)) return Usage("the text ends before its closing line");
    // A here text counts as given even when it is empty, unlike a line with nothing after the
    // field, which writes no value.
    given = true;
  } else if (!RestOfLine(args.line, args.wordsBefore + 1, &text, &given)) {
    return Usage("a quoted text is not closed");
  }
  CodePage page = view != nullptr ? view->codePage : CodePage::k1252;
  TypedValue typed = TypeValue(field != nullptr ? field->type : 'C', text, given, page);
  if (!typed.ok) return Usage(typed.problem);
  Outcome outcome = Status(client_.WriteField(args.slot, index, typed.value), "");
  if (outcome != Outcome::kOk) return outcome;
  // Marks the buffer as changed so that MayDropUnstored can step in before a command such as
  // export or import discards it.
  if (view != nullptr) view->unstored = true;
  // The check only warns; the outcome stays that of the write, which has already succeeded.
  if (field != nullptr && given) CheckStored(args.slot, index, *field, text, typed.replaced, page);
  return outcome;
}

// After a write: reads the value back, and says so when the field holds
// something else than what was typed (a text cut to the field's width, a
// number rounded to its decimals or too wide, characters the code page
// lacks).
void TableShell::CheckStored(uint16_t slot, uint16_t index, const TableField& field, const std::string& typed,
                             size_t replaced, CodePage page) {
  if (replaced > 0)
    Warning(field.name + ": " + std::to_string(replaced) + " character" + (replaced == 1 ? "" : "s") +
            " not in code page " + CodePageName(page) + ", stored as ?");
  // Only texts and numbers are compared; values of other types are not read back.
  if (field.type != 'C' && !IsNumericType(field.type)) return;
  auto reply = Quietly([&] { return client_.ReadFields(slot, {index}); });
  // If the value cannot be read back, the check ends without a word, since the write itself went
  // through.
  if (!reply || !reply->ok()) return;
  std::vector<FieldValue> values = DecodeFieldValues(reply->data, {field.type});
  if (values.empty()) return;
  std::string stored = CellText(values[0], field, page);
  if (field.type == 'C') {
    // The typed text takes the same way through the code page, so a replaced character is not also
    // reported as a cut: in code page 1252 "Łan" is expected back as "?an". Trailing blanks are
    // dropped so that they do not count as lost text.
    std::string expected = Utf8FromPage(PageFromUtf8(typed, page), page);
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    // With a width of 5, "Hamburg" comes back as "Hambu" and is reported.
    if (stored != expected) Warning(field.name + ": the text is cut to its " + std::to_string(field.width) +
                                    " characters; stored \"" + stored + "\"");
    return;
  }
  double number = 0;
  (void)ParseNumber(typed, &number);
  // A value that does not fit at all is told apart from one that was rounded: 1234.5 needs six
  // characters and is too wide for N(4,1), while 1.239 in N(6,2) fits but reads back as 1.24.
  if (values[0].kind == FieldValue::Kind::kOverflow) {
    Warning(field.name + ": " + typed + " is too wide for " + std::string(1, field.type) + "(" + std::to_string(field.width) + "," +
            std::to_string(field.decimals) + "); stored as stars");
  } else if (values[0].kind == FieldValue::Kind::kNumber && values[0].number != number) {
    Warning(field.name + ": " + typed + " is stored as " + stored + " (" + std::string(1, field.type) + "(" + std::to_string(field.width) + "," +
            std::to_string(field.decimals) + "))");
  }
}

Outcome TableShell::Blank(const CommandArgs& args) {
  SlotView* view = View(args.slot);
  if (view == nullptr) return NoTable(args.slot);
  size_t written = 0;
  for (size_t i = 0; i < view->layout.fields.size(); ++i) {
    // Empty text with given false asks for the type's form of no value, so a numeric field is not
    // set to 0.
    TypedValue typed = TypeValue(view->layout.fields[i].type, "", false);
    auto reply = client_.WriteField(args.slot, static_cast<uint16_t>(i), typed.value);
    if (!reply) return Lost();
    if (!reply->ok()) {
      std::printf("  %s\n", Failed().c_str());
      return Outcome::kFailed;
    }
    ++written;
  }
  // The blanks are only in the record buffer so far, so they count as unstored like any other
  // write.
  view->unstored = true;
  std::printf("  OK     %zu fields without a value\n", written);
  return Outcome::kOk;
}

}  // namespace host
