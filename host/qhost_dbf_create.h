// Making a new, empty dBASE III table (and its memo file) for `create`.
//
// The table server opens and changes tables but never makes one, and the
// host does not link the table file engine; so the host writes the few
// bytes of an empty table itself: the 32-byte header (version 0x03, or
// 0x83 with a memo field; today's date; no records; the header and record
// lengths), one 32-byte descriptor a field, the 0x0D that ends them and
// the 0x1A end-of-file marker. A table with an M field gets its memo file
// too (the table's name with its last character made T): block 0 of 512
// bytes whose first word, the next free block, is 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct NewField {
  std::string name;  // 1-10 letters, digits or _, from a letter; kept in upper case
  char type = 'C';   // C, N, D, L or M
  uint8_t width = 0;
  uint8_t decimals = 0;
};

// Parses NAME:TYPE[:WIDTH[:DECIMALS]] ("QTY:N:8:2", "WHEN:D"). D, L and M
// take their fixed widths (8, 1, 10); C needs a width of 1-254, N one of
// 1-19 with fewer decimals than width - 1. False with `problem`.
[[nodiscard]] bool ParseNewField(const std::string& text, NewField* field, std::string* problem);

// Writes the empty table at `path` (and its memo file). Refuses names that
// repeat, a record longer than dBASE III takes, and files that exist
// already (nothing is overwritten). False with `problem`; then nothing is
// left behind.
[[nodiscard]] bool CreateTable(const std::string& path, const std::vector<NewField>& fields, std::string* problem);

// The memo file's name for a table file: its last character made T.
std::string MemoFileName(const std::string& tablePath);

}  // namespace host
