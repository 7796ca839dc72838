// RFC 4180 reading.
#include "host/qhost_csv.h"

namespace host {

namespace {

// One quoted cell from text[*at] (at its opening quote); false when it does
// not close or is followed by something else than a comma or a line end.
bool QuotedCell(const std::string& text, size_t* at, size_t* line, std::string* cell) {
  size_t i = *at + 1;
  for (;;) {
    if (i >= text.size()) return false;
    char c = text[i++];
    if (c == '"') {
      // Two quotes in a row stand for one quote of the text, so "a""b" gives a"b; a single quote
      // ends the cell.
      if (i < text.size() && text[i] == '"') {
        cell->push_back('"');
        ++i;
        continue;
      }
      break;
    }
    // Line breaks inside the cell count too, so that the rows after it keep their true line
    // numbers.
    if (c == '\n') ++*line;
    cell->push_back(c);
  }
  *at = i;
  return i >= text.size() || text[i] == ',' || text[i] == '\r' || text[i] == '\n';
}

}  // namespace

bool ParseCsv(const std::string& text, std::vector<CsvRow>* rows, std::string* problem) {
  size_t at = 0;
  size_t line = 1;
  // Text that ends in a line break gives no extra row, but an empty line gives a row of one empty
  // cell.
  while (at < text.size()) {
    CsvRow row;
    row.line = line;
    for (;;) {
      std::string cell;
      if (at < text.size() && text[at] == '"') {
        if (!QuotedCell(text, &at, &line, &cell)) {
          *problem = "line " + std::to_string(row.line) + ": a quoted cell is not closed where it should be";
          // The rows read before the bad one stay in `rows`.
          return false;
        }
      } else {
        while (at < text.size() && text[at] != ',' && text[at] != '\n' && text[at] != '\r') {
          if (text[at] == '"') {
            *problem = "line " + std::to_string(line) + ": a quote inside a cell that is not quoted";
            return false;
          }
          cell.push_back(text[at++]);
        }
      }
      row.cells.push_back(cell);
      if (at < text.size() && text[at] == ',') {
        // Even at the end of the text a comma promises another cell: "a," goes round once more and
        // gives "a" and "".
        ++at;
        continue;
      }
      break;
    }
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
    ++line;
    rows->push_back(row);
  }
  return true;
}

}  // namespace host
