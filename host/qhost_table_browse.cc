// browse, find and where: records as columns fitted to the terminal, a
// screenful at a time at the prompt, or as CSV rows or JSON objects.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/qhost_table_shell.h"
#include "host/qhost_values.h"
#include "host/qhost_words.h"

namespace host {

using namespace tablink;

namespace {

// Columns of at most this many characters.
constexpr size_t kColumnLimit = 28;
// Narrowest a column is made to fit the terminal.
constexpr size_t kNarrowestColumn = 4;
// Lines of a screen that are not records: the header, the rule, the
// summary and the prompt (and one to spare).
constexpr long kScreenLinesAround = 5;

size_t DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

std::string Cell(std::string text, size_t width, bool right) {
  if (DisplayWidth(text) > width) {
    std::string cut;
    size_t shown = 0;
    size_t keep = width > 3 ? width - 3 : width;
    for (size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++shown > keep) break;
      cut.push_back(text[i]);
    }
    text = width > 3 ? cut + "..." : cut;
  }
  size_t pad = width > DisplayWidth(text) ? width - DisplayWidth(text) : 0;
  return right ? std::string(pad, ' ') + text : text + std::string(pad, ' ');
}

// The terminal that standard output is: its rows and columns; 0 when it is
// no terminal.
void ScreenSize(uint32_t* rows, size_t* columns) {
  *rows = 0;
  *columns = 0;
  if (isatty(STDOUT_FILENO) == 0) return;
  winsize size{};
  long lines = 24;
  long wide = 80;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    lines = size.ws_row;
    if (size.ws_col > 0) wide = size.ws_col;
  }
  *rows = static_cast<uint32_t>(std::max(lines - kScreenLinesAround, 3L));
  *columns = static_cast<size_t>(wide);
}

// Narrows the widest columns until a line fits `screen` characters (0: no
// limit). Each line is the mark (3), the columns and two blanks between.
void FitColumns(std::vector<size_t>* widths, size_t screen) {
  if (screen == 0) return;
  auto total = [&] {
    size_t sum = 2 + 3;
    for (size_t w : *widths) sum += w + 2;
    return sum;
  };
  while (total() > screen) {
    auto widest = std::max_element(widths->begin() + 1, widths->end());
    if (widest == widths->end() || *widest <= kNarrowestColumn) return;
    --*widest;
  }
}

// The options of browse, find and where, taken out of `words`.
bool TakeOptions(std::vector<std::string>* words, RowFormat* format, bool* memos, std::string* problem) {
  std::vector<std::string> rest;
  for (const std::string& word : *words) {
    if (word == "--csv") {
      *format = RowFormat::kCsv;
    } else if (word == "--json") {
      *format = RowFormat::kJson;
    } else if (word == "--memo") {
      *memos = true;
    } else if (word.rfind("--", 0) == 0) {
      *problem = "unknown option '" + word + "' (--csv, --json, --memo)";
      return false;
    } else {
      rest.push_back(word);
    }
  }
  *words = rest;
  return true;
}

// A memo text on one line for a column: its line breaks shown as " | ".
std::string WholeMemo(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' ? std::string(" | ") : std::string(1, text[i]);
  }
  return out;
}

// One record as a CSV row or a JSON object.
std::string RecordLine(RowFormat format, const std::vector<TableField>& fields, const std::vector<FieldValue>& values,
                       bool deleted, CodePage page) {
  std::string line = format == RowFormat::kJson ? "{" : "";
  for (size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    line += format == RowFormat::kJson ? JsonString(fields[i].name) + ": " + JsonValue(values[i], fields[i], page) + ", "
                                       : CsvCell(CellText(values[i], fields[i], page)) + ",";
  }
  if (format == RowFormat::kJson) return line + "\"DELETED\": " + (deleted ? "true" : "false") + "}";
  return line + (deleted ? "true" : "false");
}

}  // namespace

Outcome TableShell::Browse(const CommandArgs& args) {
  std::vector<std::string> words = args.words;
  RowFormat format = RowFormat::kColumns;
  bool memos = false;
  std::string problem;
  if (!TakeOptions(&words, &format, &memos, &problem)) return Usage(problem);
  if (words.size() > 2) return Usage("browse takes SLOT [FROM [COUNT]]");
  return BrowseRecords(args.slot, words, RecordFilter{}, format, memos);
}

Outcome TableShell::Find(const CommandArgs& args) { return BrowseMatching(args, true); }

Outcome TableShell::Where(const CommandArgs& args) { return BrowseMatching(args, false); }

// find (FIELD TEXT, any case) and where (FIELD OP VALUE): a browse of every
// record the filter takes.
Outcome TableShell::BrowseMatching(const CommandArgs& args, bool isFind) {
  std::vector<std::string> words = args.words;
  RowFormat format = RowFormat::kColumns;
  bool memos = false;
  std::string problem;
  if (!TakeOptions(&words, &format, &memos, &problem)) return Usage(problem);
  if (words.size() != (isFind ? 2u : 3u))
    return Usage(isFind ? "find takes SLOT FIELD TEXT" : "where takes SLOT FIELD OP VALUE");
  RecordFilter filter;
  if (!ParseFilter(View(args.slot), words, 0, isFind, &filter, &problem)) return Usage(problem);
  return BrowseRecords(args.slot, {}, filter, format, memos);
}

namespace {

// What a browse has shown so far, for its summary.
struct Shown {
  uint32_t from = 1;
  uint32_t last = 0;     // the last record of the range
  uint32_t records = 0;  // in the table
  uint32_t to = 0;       // the last record shown
  size_t count = 0;
  size_t marked = 0;
  bool cut = false;  // stopped by the person before the end
};

// A record as the cells of a column row: its number, then each value.
std::vector<std::string> ColumnRow(uint32_t record, const std::vector<TableField>& fields,
                                   const std::vector<FieldValue>& values, bool wholeMemos, CodePage page) {
  std::vector<std::string> row{std::to_string(record)};
  for (size_t i = 0; i < fields.size(); ++i)
    row.push_back(i >= values.size() ? "?"
                  : wholeMemos && fields[i].type == 'M' ? WholeMemo(CellText(values[i], fields[i], page))
                                                        : ShownValue(values[i], &fields[i], true, page));
  return row;
}

void PrintSummary(const Shown& shown, const RecordFilter& filter, bool wholeTable, bool interrupted,
                  uint32_t visited, uint16_t slot) {
  bool cut = shown.cut || interrupted;
  if (interrupted) {
    std::printf("  stopped (Ctrl-C) after record %u: %zu records shown\n", shown.to, shown.count);
  } else if (filter.op != RecordFilter::Op::kAll) {
    std::printf("  %zu of %u records match, %zu of them marked deleted (*)\n", shown.count, visited, shown.marked);
  } else if (wholeTable && !cut) {
    std::printf("  %u records, %zu marked deleted (*)\n", shown.records, shown.marked);
  } else if (shown.count == 0) {
    std::printf("  no records shown (the table holds %u)\n", shown.records);
  } else {
    std::printf("  records %u-%u of %u shown, %zu of them marked deleted (*)\n", shown.from, shown.to, shown.records,
                shown.marked);
  }
  if (cut && shown.to < shown.last) std::printf("  (more: browse %u %u)\n", slot, shown.to + 1);
}

}  // namespace

// FROM [COUNT] of browse, checked against the table's records.
bool TableShell::BrowseRange(uint16_t slot, const std::vector<std::string>& range, uint32_t* from, uint32_t* last,
                             uint32_t* records, Outcome* failure) {
  uint32_t wanted = 0xFFFFFFFFu;
  *failure = Outcome::kUsage;
  if (!range.empty() && !ParseRecordWord(range[0], from)) {
    Usage("'" + range[0] + "' is not a record number (from 1)");
    return false;
  }
  if (range.size() == 2 && !ParseRecordWord(range[1], &wanted)) {
    Usage("'" + range[1] + "' is not a count of records (1 or more)");
    return false;
  }
  if (!MayDropUnstored(slot, "browse") || !RecordCount(slot, records, failure)) return false;
  if (!range.empty() && *from > *records) {
    *failure = Usage(*records == 0 ? std::string("the table holds no records")
                                   : "the table holds records 1 to " + std::to_string(*records));
    return false;
  }
  *last = static_cast<uint32_t>(std::min<uint64_t>(*records, uint64_t{*from} + wanted - 1));
  return true;
}

// Asks at the end of a screenful whether to go on; false to stop.
bool TableShell::MorePages(uint32_t from, uint32_t record, uint32_t last) {
  std::string answer;
  char prompt[160];
  std::snprintf(prompt, sizeof prompt, "  -- records %u-%u of %u: Enter for more, q to stop -- ", from, record, last);
  std::fflush(stdout);
  return input_->ReadLine(prompt, &answer) && Lower(answer).rfind('q', 0) != 0 && !input_->TakeInterrupted();
}

// Shows records of `range` (FROM [COUNT]) that match `filter`; at the
// prompt, columns a screenful at a time.
Outcome TableShell::BrowseRecords(uint16_t slot, const std::vector<std::string>& range, const RecordFilter& filter,
                                  RowFormat format, bool wholeMemos) {
  const SlotView* view = View(slot);
  if (view == nullptr) return NoTable(slot);
  Shown shown;
  if (Outcome failure; !BrowseRange(slot, range, &shown.from, &shown.last, &shown.records, &failure)) return failure;
  auto position = Quietly([&] { return client_.Position(slot); });
  if (!position) return Lost();
  const auto& fields = view->layout.fields;
  // At the prompt, on a terminal, a screenful at a time; a script gets the
  // whole range, wherever its output goes.
  uint32_t screenRows = 0;
  size_t screenColumns = 0;
  ScreenSize(&screenRows, &screenColumns);
  uint32_t page = interactive_ && format == RowFormat::kColumns ? screenRows : 0;
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> deleted;
  auto flush = [&] {
    PrintRows(fields, rows, deleted, wholeMemos);
    rows.clear();
    deleted.clear();
  };
  if (format == RowFormat::kCsv) {
    std::string header;
    for (const auto& f : fields) header += CsvCell(f.name) + ",";
    std::printf("%sDELETED\n", header.c_str());
  }
  // A page at a time needs no progress line; a long listing does.
  WalkResult walk = Walk(slot, shown.from, shown.last, filter, true, page == 0 ? "browse" : nullptr,
                         [&](uint32_t record, bool isDeleted, const std::vector<FieldValue>& values) {
                           ++shown.count;
                           shown.marked += isDeleted;
                           shown.to = record;
                           if (format != RowFormat::kColumns) {
                             std::printf("%s\n", RecordLine(format, fields, values, isDeleted, view->codePage).c_str());
                             return true;
                           }
                           rows.push_back(ColumnRow(record, fields, values, wholeMemos, view->codePage));
                           deleted.push_back(isDeleted);
                           if (page == 0 || rows.size() < page || record >= shown.last) return true;
                           flush();
                           shown.cut = !MorePages(shown.from, record, shown.last);
                           return !shown.cut;
                         });
  if (!rows.empty()) flush();
  if (walk.lost) return Lost();
  if (format == RowFormat::kColumns) PrintSummary(shown, filter, range.empty(), walk.interrupted, walk.visited, slot);
  if (!walk.problem.empty()) std::printf("  %s %s\n", Failed().c_str(), walk.problem.c_str());
  ReturnTo(slot, position);
  return walk.problem.empty() ? Outcome::kOk : Outcome::kFailed;
}

// Rows under a header of field names, each column as wide as its widest
// cell (at most kColumnLimit, but memos whole with `wholeMemos`), narrowed
// to fit a terminal.
void TableShell::PrintRows(const std::vector<TableField>& fields, const std::vector<std::vector<std::string>>& rows,
                           const std::vector<bool>& deleted, bool wholeMemos) const {
  std::vector<std::string> header{"#"};
  for (const auto& f : fields) header.push_back(f.name);
  std::vector<size_t> widths;
  for (const auto& h : header) widths.push_back(std::min(DisplayWidth(h), kColumnLimit));
  auto limit = [&](size_t column) {
    bool memo = column > 0 && column - 1 < fields.size() && fields[column - 1].type == 'M';
    return wholeMemos && memo ? std::string::npos : kColumnLimit;
  };
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
      widths[c] = std::max(widths[c], std::min(DisplayWidth(row[c]), limit(c)));
  uint32_t screenRows = 0;
  size_t screenColumns = 0;
  ScreenSize(&screenRows, &screenColumns);
  FitColumns(&widths, screenColumns);
  auto rightAligned = [&](size_t column) {
    return column == 0 || (column - 1 < fields.size() && IsNumericType(fields[column - 1].type));
  };
  auto print = [&](const std::vector<std::string>& cells, const char* mark) {
    std::string line = mark;
    for (size_t c = 0; c < cells.size() && c < widths.size(); ++c)
      line += Cell(cells[c], widths[c], rightAligned(c)) + "  ";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("  %s\n", line.c_str());
  };
  print(header, "   ");
  size_t total = 0;
  for (size_t w : widths) total += w + 2;
  std::printf("     %s\n", std::string(total > 2 ? total - 2 : 0, '-').c_str());
  for (size_t r = 0; r < rows.size(); ++r) print(rows[r], deleted[r] ? " * " : "   ");
}

}  // namespace host
