// Reading CSV text (RFC 4180: quoted cells with doubled quotes and line
// breaks inside them; CR LF or LF line ends) for `import`.
#pragma once

#include <string>
#include <vector>

namespace host {

struct CsvRow {
  size_t line = 0;  // the line it starts on, from 1
  std::vector<std::string> cells;
};

// The rows of `text`; false with `problem` (naming the line) when a quoted
// cell is not closed or a quote stands inside an unquoted cell's text.
[[nodiscard]] bool ParseCsv(const std::string& text, std::vector<CsvRow>* rows, std::string* problem);

}  // namespace host
