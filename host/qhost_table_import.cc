// import: a CSV file's rows appended as records, each value typed by its
// field; the header row names the fields.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/qhost_csv.h"
#include "host/qhost_interrupt.h"
#include "host/qhost_table_shell.h"
#include "host/qhost_values.h"
#include "host/qhost_words.h"

namespace host {

using namespace tablink;

namespace {

// Which field each column fills (-1: none), and the column of the deletion
// mark (-1: none).
struct ColumnMap {
  std::vector<int> fields;
  int deleted = -1;
};

ColumnMap MapColumns(const std::vector<std::string>& header, const std::vector<TableField>& fields,
                     std::vector<std::string>* unmatched) {
  ColumnMap map;
  for (size_t c = 0; c < header.size(); ++c) {
    int found = -1;
    for (size_t f = 0; f < fields.size(); ++f)
      if (Lower(fields[f].name) == Lower(header[c])) found = static_cast<int>(f);
    if (found < 0 && (Lower(header[c]) == "deleted" || Lower(header[c]) == "_deleted")) {
      map.deleted = static_cast<int>(c);
    } else if (found < 0) {
      unmatched->push_back(header[c]);
    }
    map.fields.push_back(found);
  }
  return map;
}

// The values of one row, one a field (a field without a column gets no
// value); false with `problem` for the first cell its field refuses.
bool TypeRow(const CsvRow& row, const ColumnMap& map, const std::vector<TableField>& fields, CodePage page,
             std::vector<TypedValue>* values, std::string* problem) {
  values->assign(fields.size(), TypedValue{});
  for (size_t f = 0; f < fields.size(); ++f) (*values)[f] = TypeValue(fields[f].type, "", false);
  for (size_t c = 0; c < row.cells.size() && c < map.fields.size(); ++c) {
    if (map.fields[c] < 0) continue;
    const TableField& field = fields[static_cast<size_t>(map.fields[c])];
    TypedValue typed = TypeValue(field.type, row.cells[c], !row.cells[c].empty(), page);
    if (!typed.ok) {
      *problem = field.name + ": " + typed.problem;
      return false;
    }
    (*values)[static_cast<size_t>(map.fields[c])] = typed;
  }
  return true;
}

// What the field will change of a value: a text cut, a number rounded.
std::string Change(const TableField& field, const std::string& cell, CodePage page) {
  size_t replaced = 0;
  std::string bytes = PageFromUtf8(cell, page, &replaced);
  if ((field.type == 'C' || field.type == 'M') && replaced > 0)
    return field.name + ": " + std::to_string(replaced) + " character" + (replaced == 1 ? "" : "s") +
           " not in code page " + CodePageName(page) + ", stored as ?";
  if (field.type == 'C' && bytes.size() > field.width)
    return field.name + ": the text is cut to its " + std::to_string(field.width) + " characters";
  double number = 0;
  if (IsNumericType(field.type) && ParseNumber(cell, &number) && std::stod(NumberText(number, field.decimals)) != number)
    return field.name + ": " + cell + " is stored as " + NumberText(number, field.decimals);
  return "";
}

}  // namespace

// Reads and parses the CSV file `path`; false after a usage message.
bool TableShell::ReadCsvFile(const std::string& path, std::vector<CsvRow>* rows) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    Usage("cannot read '" + path + "'");
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::string problem;
  if (!ParseCsv(text.str(), rows, &problem)) {
    Usage(path + ": " + problem);
    return false;
  }
  if (rows->empty()) {
    Usage(path + " has no header row");
    return false;
  }
  return true;
}

// One row as a new record: every field written (a value or none), then
// appended, then marked deleted when its DELETED cell says so. kOk when
// added, kUsage when a value was refused (the row is left out), kFailed
// when tablink refused (the import stops).
Outcome TableShell::ImportRow(uint16_t slot, const CsvRow& row, const std::vector<int>& columns, int deletedColumn,
                              const SlotView& view) {
  const std::vector<TableField>& fields = view.layout.fields;
  std::vector<TypedValue> values;
  std::string problem;
  ColumnMap map{columns, deletedColumn};
  if (!TypeRow(row, map, fields, view.codePage, &values, &problem)) {
    std::printf("  line %zu: %s; the row is left out\n", row.line, problem.c_str());
    return Outcome::kUsage;
  }
  for (size_t c = 0; c < row.cells.size() && c < columns.size(); ++c)
    if (columns[c] >= 0)
      if (std::string change = Change(fields[static_cast<size_t>(columns[c])], row.cells[c], view.codePage);
          !change.empty())
        Warning("line " + std::to_string(row.line) + ": " + change);
  for (size_t f = 0; f < fields.size(); ++f) {
    auto reply = client_.WriteField(slot, static_cast<uint16_t>(f), values[f].value);
    if (!reply) return Lost();
    if (!reply->ok()) {
      std::printf("  %s line %zu: %s was not taken\n", Failed().c_str(), row.line, fields[f].name.c_str());
      return Outcome::kFailed;
    }
  }
  auto appended = client_.Append(slot);
  if (!appended) return Lost();
  if (!appended->ok()) {
    std::printf("  %s line %zu was not added\n", Failed().c_str(), row.line);
    return Outcome::kFailed;
  }
  bool mark = deletedColumn >= 0 && static_cast<size_t>(deletedColumn) < row.cells.size() &&
              Lower(row.cells[static_cast<size_t>(deletedColumn)]) == "true";
  if (mark && !client_.Delete(slot)) return Lost();
  return Outcome::kOk;
}

Outcome TableShell::Import(const CommandArgs& args) {
  SlotView* view = View(args.slot);
  if (view == nullptr) return NoTable(args.slot);
  std::string path;
  bool given;
  if (!RestOfLine(args.line, args.wordsBefore, &path, &given) || !given) return Usage("import needs a CSV file");
  std::vector<CsvRow> rows;
  if (!ReadCsvFile(path, &rows) || !MayDropUnstored(args.slot, "import")) return Outcome::kUsage;
  std::vector<std::string> unmatched;
  ColumnMap map = MapColumns(rows[0].cells, view->layout.fields, &unmatched);
  for (const std::string& name : unmatched) Warning("the column '" + name + "' matches no field; left out");
  size_t added = 0;
  size_t refused = 0;
  bool interrupted = false;
  uint32_t total = static_cast<uint32_t>(rows.size() - 1);
  for (size_t r = 1; r < rows.size(); ++r) {
    if (InterruptPending()) {
      interrupted = TakeInterrupt();
      std::printf("  stopped (Ctrl-C) at line %zu\n", rows[r].line);
      break;
    }
    Progress("import", static_cast<uint32_t>(r - 1), total);
    Outcome row = ImportRow(args.slot, rows[r], map.fields, map.deleted, *view);
    if (gone_) return Outcome::kUsage;
    if (row == Outcome::kFailed) {
      std::printf("  %zu records added before\n", added);
      return Outcome::kFailed;
    }
    added += row == Outcome::kOk;
    refused += row == Outcome::kUsage;
  }
  Progress("import", total, total);
  view->unstored = false;
  bool whole = refused == 0 && !interrupted;
  std::string left = refused == 0 ? "" : "; " + std::to_string(refused) + " rows left out (named above)";
  std::printf("  %s %zu records added from %s%s\n", whole ? "OK    " : "done  ", added, path.c_str(), left.c_str());
  return whole ? Outcome::kOk : Outcome::kFailed;
}

}  // namespace host
