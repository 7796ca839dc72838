// The chart data file and the chart table it is read into.
//
// A chart file is lines of "label,number" ended by line feeds. Carriage
// returns are ignored wherever they stand, bytes after the last line feed
// are ignored, a label keeps its first 20 characters and a number text its
// first 10, and a line whose value is 0 is dropped. A line without a comma
// has the value 0 (so it is dropped too); a second comma on a line ends its
// number text.
//
// The file's bytes are code page 1252 text, unless the file is UTF-8 (what
// today's editors save): one that starts with the UTF-8 byte-order mark, or
// whose bytes above 0x7F all form valid UTF-8 sequences, is converted to
// code page 1252 first (see ChartTextToAnsi).
//
// The chart table is one zero-filled memory block of n + 1 records of 30
// bytes (ChartItem below, stored unaligned): one per item, and after them a
// record whose start field is the total of all values. Sizes and offsets
// are kept at full width, so a table may hold any number of items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/memory.h"

namespace piedemo {

constexpr size_t CHART_LABEL_SIZE = 20;   // characters a label keeps
constexpr size_t CHART_NUMBER_SIZE = 10;  // characters a number text keeps
constexpr size_t CHART_ITEM_SIZE = 30;    // bytes of one table record
constexpr size_t CHART_LABEL_OFFSET = 0;
constexpr size_t CHART_LENGTH_OFFSET = 20;  // 16-bit label length
constexpr size_t CHART_VALUE_OFFSET = 22;   // 32-bit float value
constexpr size_t CHART_START_OFFSET = 26;   // 32-bit float: sum of the values before
constexpr uint8_t CHART_LINE_FEED = 10;
constexpr uint8_t CHART_CARRIAGE_RETURN = 13;
constexpr uint8_t CHART_SEPARATOR = ',';

// One record of the table, unpacked.
struct ChartItem {
  char label[CHART_LABEL_SIZE + 1] = {};  // zero-terminated copy
  int16_t labelLength = 0;
  float value = 0;
  float start = 0;
};

// Reads record `index` of a table.
ChartItem ChartItemAt(const uint8_t* table, size_t index);
float ChartStartAt(const uint8_t* table, size_t index);

// The number text rule: leading blanks, an optional sign, digits with an
// optional decimal point, an optional exponent; conversion stops at the
// first byte that does not fit, and a text without digits gives 0.
double ChartNumberValue(const char* text);

// Converts a chart file's `size` bytes in place to code page 1252 when they
// are UTF-8: they start with the byte-order mark (which is dropped), or they
// hold a byte above 0x7F and every such byte belongs to a valid UTF-8
// sequence. Each character the code page has becomes its byte, any other
// (and, after a byte-order mark, any invalid sequence) becomes "?". Other
// texts are left as they are. Returns the text's new size, never larger.
size_t ChartTextToAnsi(uint8_t* text, size_t size);

// Parses `size` bytes of chart text into `table`, a zero-filled block of
// `lineFeeds` + 1 records where `lineFeeds` is the number of line feeds in
// the text. Returns n, the number of items stored; records 0 to n - 1 then
// hold them with their starts, and record n's start holds the total.
size_t ParseChartText(const uint8_t* text, size_t size, uint8_t* table, size_t lineFeeds);

// The program's chart: the table block and its item count.
struct ChartData {
  platform::MemoryHandle table = platform::MEMORY_NO_BLOCK;
  size_t count = 0;
};

enum class [[nodiscard]] ChartReadStatus {
  kOk,
  kOpenFailed,        // the file cannot be opened
  kTextAllocFailed,   // no block for the file's text
  kTableAllocFailed,  // no block for the chart table (the chart is then empty)
};

struct [[nodiscard]] ChartReadResult {
  ChartReadStatus status = ChartReadStatus::kOk;
  std::string message;  // the text of the message box, for a failure
};

// Reads the file the host named (resolved as host file names are) into
// `chart`, replacing and releasing its previous table. The previous table is
// released before the new one is made, so after kTableAllocFailed the chart
// is empty; after the other failures it is unchanged.
ChartReadResult ReadChartFile(platform::FileSystem& files, platform::Memory& memory,
                              const char* fileName, ChartData* chart);

}  // namespace piedemo
