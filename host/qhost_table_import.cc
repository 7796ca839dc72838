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
  if (field.type == 'N' && ParseNumber(cell, &number) && std::stod(NumberText(number, field.decimals)) != number)
    return field.name + ": " + cell + " is stored as " + NumberText(number, field.decimals);
  return "";
}

}  // namespace

Outcome TableShell::Import(const CommandArgs& args) {
  SlotView* view = View(args.slot);
  if (view == nullptr) return NoTable(args.slot);
  std::string path;
  bool given;
  if (!RestOfLine(args.line, args.wordsBefore, &path, &given) || !given) return Usage("import needs a CSV file");
  std::ifstream file(path, std::ios::binary);
  if (!file) return Usage("cannot read '" + path + "'");
  std::stringstream text;
  text << file.rdbuf();
  std::vector<CsvRow> rows;
  std::string problem;
  if (!ParseCsv(text.str(), &rows, &problem)) return Usage(path + ": " + problem);
  if (rows.empty()) return Usage(path + " has no header row");
  if (!MayDropUnstored(args.slot, "import")) return Outcome::kUsage;
  const std::vector<TableField>& fields = view->layout.fields;
  std::vector<std::string> unmatched;
  ColumnMap map = MapColumns(rows[0].cells, fields, &unmatched);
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
    std::vector<TypedValue> values;
    if (!TypeRow(rows[r], map, fields, view->codePage, &values, &problem)) {
      std::printf("  line %zu: %s; the row is left out\n", rows[r].line, problem.c_str());
      ++refused;
      continue;
    }
    for (size_t c = 0; c < rows[r].cells.size() && c < map.fields.size(); ++c)
      if (map.fields[c] >= 0)
        if (std::string change = Change(fields[static_cast<size_t>(map.fields[c])], rows[r].cells[c], view->codePage); !change.empty())
          Warning("line " + std::to_string(rows[r].line) + ": " + change);
    for (size_t f = 0; f < fields.size(); ++f) {
      auto reply = client_.WriteField(args.slot, static_cast<uint16_t>(f), values[f].value);
      if (!reply) return Lost();
      if (!reply->ok()) {
        std::printf("  %s line %zu: %s was not taken; %zu records added before\n", Failed().c_str(), rows[r].line,
                    fields[f].name.c_str(), added);
        return Outcome::kFailed;
      }
    }
    auto appended = client_.Append(args.slot);
    if (!appended) return Lost();
    if (!appended->ok()) {
      std::printf("  %s line %zu was not added; %zu records added before\n", Failed().c_str(), rows[r].line, added);
      return Outcome::kFailed;
    }
    ++added;
    bool mark = map.deleted >= 0 && static_cast<size_t>(map.deleted) < rows[r].cells.size() &&
                Lower(rows[r].cells[static_cast<size_t>(map.deleted)]) == "true";
    if (mark) {
      auto deleted = client_.Delete(args.slot);
      if (!deleted) return Lost();
    }
  }
  Progress("import", total, total);
  view->unstored = false;
  std::printf("  %s %zu records added from %s%s\n", refused == 0 && !interrupted ? "OK    " : "done  ", added,
              path.c_str(), refused == 0 ? "" : ("; " + std::to_string(refused) + " rows left out (named above)").c_str());
  return refused == 0 && !interrupted ? Outcome::kOk : Outcome::kFailed;
}

}  // namespace host
