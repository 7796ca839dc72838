// Reading chart data files into the chart table.
#include "piedemo/chart_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/ansi.h"
#include "platform/host_path.h"

namespace piedemo {

namespace {

constexpr uint8_t UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t ANSI_REPLACEMENT = '?';

// The code page 1252 byte of a code point, or "?" when the code page has
// none.
uint8_t AnsiFromCodePoint(uint32_t code) {
  uint8_t byte = ANSI_REPLACEMENT;
  return platform::AnsiOfCodePoint(code, &byte) ? byte : ANSI_REPLACEMENT;
}

void PutInt16(uint8_t* at, int16_t value) { std::memcpy(at, &value, sizeof value); }
void PutFloat(uint8_t* at, float value) { std::memcpy(at, &value, sizeof value); }
float GetFloat(const uint8_t* at) {
  float value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ChartItem ChartItemAt(const uint8_t* table, size_t index) {
  const uint8_t* record = table + index * CHART_ITEM_SIZE;
  ChartItem item;
  std::memcpy(item.label, record + CHART_LABEL_OFFSET, CHART_LABEL_SIZE);
  item.label[CHART_LABEL_SIZE] = '\0';
  std::memcpy(&item.labelLength, record + CHART_LENGTH_OFFSET, sizeof item.labelLength);
  item.value = GetFloat(record + CHART_VALUE_OFFSET);
  item.start = GetFloat(record + CHART_START_OFFSET);
  return item;
}

float ChartStartAt(const uint8_t* table, size_t index) {
  return GetFloat(table + index * CHART_ITEM_SIZE + CHART_START_OFFSET);
}

double ChartNumberValue(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Take the longest prefix that fits: digits, a point, digits, then an
  // exponent only when digits follow it.
  const char* begin = p;
  bool digits = false;
  while (IsDigit(*p)) ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) ++p, digits = true;
  }
  if (!digits) return 0;
  const char* end = p;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (IsDigit(*q)) {
      while (IsDigit(*q)) ++q;
      end = q;
    }
  }
  double value = 0;
  auto parsed = std::from_chars(begin, end, value, std::chars_format::general);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Too large gives infinity and too small gives zero, as the usual
    // conversion does; only the exponent can make a number that large or
    // small.
    const char* exponent = begin;
    while (exponent < end && *exponent != 'e' && *exponent != 'E') ++exponent;
    value = exponent + 1 < end && exponent[1] == '-' ? 0.0 : HUGE_VAL;
  }
  return negative ? -value : value;
}

size_t ChartTextToAnsi(uint8_t* text, size_t size) {
  const bool marked = size >= sizeof UTF8_BOM && std::memcmp(text, UTF8_BOM, sizeof UTF8_BOM) == 0;
  if (!marked) {
    bool high = false;
    for (size_t i = 0; i < size;) {
      uint32_t code = 0;
      size_t length = platform::Utf8SequenceAt(text + i, size - i, &code);
      if (length == 0) return size;  // not UTF-8: code page 1252 as it is
      high = high || length > 1;
      i += length;
    }
    if (!high) return size;  // plain ASCII reads the same either way
  }
  size_t out = 0;
  for (size_t i = marked ? sizeof UTF8_BOM : 0; i < size;) {
    uint32_t code = 0;
    size_t length = platform::Utf8SequenceAt(text + i, size - i, &code);
    if (length == 0) {
      text[out++] = ANSI_REPLACEMENT;
      ++i;
    } else {
      text[out++] = AnsiFromCodePoint(code);
      i += length;
    }
  }
  return out;
}

namespace {

// ParseChartText's place in the text: the record being filled and what of
// its line has been seen.
struct ChartLineReader {
  size_t k = 0;       // the record being filled
  size_t column = 0;  // characters seen in the label or the number text
  bool inLabel = true;
  bool numberEnded = false;  // a second comma ended the number text
  char number[CHART_NUMBER_SIZE + 1] = {};

  // A line feed: the record gets its value, and the next line the next
  // record unless the value is 0.
  void EndLine(uint8_t* record) {
    // A line without a comma has no number text: its value is 0.
    float value = 0;
    if (!inLabel) {
      number[column < CHART_NUMBER_SIZE ? column : CHART_NUMBER_SIZE] = '\0';
      value = static_cast<float>(ChartNumberValue(number));
    }
    PutFloat(record + CHART_VALUE_OFFSET, value);
    inLabel = true;
    numberEnded = false;
    column = 0;
    if (value == 0) {
      // The record is used again by the next line.
      std::memset(record, 0, CHART_ITEM_SIZE);
    } else {
      ++k;
    }
  }

  // A comma: the first ends the label, the second the number text.
  void Separator(uint8_t* record) {
    if (!inLabel) {
      numberEnded = true;
      return;
    }
    size_t length = column < CHART_LABEL_SIZE ? column : CHART_LABEL_SIZE;
    if (length < CHART_LABEL_SIZE) record[CHART_LABEL_OFFSET + length] = 0;
    PutInt16(record + CHART_LENGTH_OFFSET, static_cast<int16_t>(length));
    column = 0;
    inLabel = false;
  }

  // Any other character: kept in the label or the number text while it has
  // room, counted all the same.
  void Character(uint8_t* record, uint8_t c) {
    if (inLabel) {
      if (column < CHART_LABEL_SIZE) record[CHART_LABEL_OFFSET + column] = c;
      ++column;
    } else if (!numberEnded) {
      if (column < CHART_NUMBER_SIZE) number[column] = static_cast<char>(c);
      ++column;
    }
  }
};

// Each of the n records' start is the sum of the values before it; record n
// gets the total.
void SumStarts(uint8_t* table, size_t n) {
  PutFloat(table + CHART_START_OFFSET, 0.0f);
  for (size_t item = 0; item < n; ++item) {
    const uint8_t* record = table + item * CHART_ITEM_SIZE;
    float sum = GetFloat(record + CHART_START_OFFSET) + GetFloat(record + CHART_VALUE_OFFSET);
    PutFloat(table + (item + 1) * CHART_ITEM_SIZE + CHART_START_OFFSET, sum);
  }
}

}  // namespace

size_t ParseChartText(const uint8_t* text, size_t size, uint8_t* table, size_t lineFeeds) {
  ChartLineReader line;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = text[i];
    uint8_t* record = table + line.k * CHART_ITEM_SIZE;
    if (c == CHART_LINE_FEED) {
      line.EndLine(record);
    } else if (c == CHART_SEPARATOR) {
      line.Separator(record);
    } else if (c != CHART_CARRIAGE_RETURN) {
      line.Character(record, c);
    }
  }
  // Bytes after the last line feed may have started a label in record k,
  // which is the total record: it keeps only its start.
  if (line.k <= lineFeeds) std::memset(table + line.k * CHART_ITEM_SIZE, 0, CHART_ITEM_SIZE);
  SumStarts(table, line.k);
  return line.k;
}

ChartReadResult ReadChartFile(platform::FileSystem& files, platform::Memory& memory,
                              const char* fileName, ChartData* chart) {
  ChartReadResult result;
  char message[160];
  platform::FileHandle file = platform::FILE_NO_HANDLE;
  platform::FileStatus opened = platform::OpenHostFileReadOnly(files, fileName, &file);
  if (opened != platform::FILE_OK) {
    result.status = ChartReadStatus::kOpenFailed;
    result.message = std::string("File ") + fileName + " open error " + std::to_string(opened);
    return result;
  }

  const platform::OffsetResult end = files.Seek(file, 0, platform::SeekFrom::kEnd);
  int64_t size = end.ok() ? end.offset : 0;
  if (!files.Seek(file, 0, platform::SeekFrom::kStart).ok()) size = 0;

  platform::LockedBlock textBlock(memory, static_cast<size_t>(size) + 1, true);
  uint8_t* text = textBlock.data();
  if (!textBlock.ok()) {
    // Opened to read only: a failed close loses nothing.
    (void)files.Close(file);
    std::snprintf(message, sizeof message, "Can't allocate %lld bytes",
                  static_cast<long long>(size) + 1);
    result.status = ChartReadStatus::kTextAllocFailed;
    result.message = message;
    return result;
  }
  size_t got = 0;
  while (got < static_cast<size_t>(size)) {
    const platform::ReadResult part = files.Read(file, text + got, static_cast<size_t>(size) - got);
    if (!part.ok() || part.count == 0) break;
    got += part.count;
  }
  (void)files.Close(file);  // read only, as above
  got = ChartTextToAnsi(text, got);
  text[got] = 0;

  size_t lineFeeds = 0;
  for (size_t i = 0; i < got; ++i) lineFeeds += text[i] == CHART_LINE_FEED;

  chart->table = memory.Free(chart->table);
  chart->count = 0;
  size_t tableSize = CHART_ITEM_SIZE * lineFeeds + CHART_ITEM_SIZE;
  platform::LockedBlock tableBlock(memory, tableSize, true);
  if (!tableBlock.ok()) {
    std::snprintf(message, sizeof message, "Can't allocate %zu bytes (%zu)", tableSize, lineFeeds);
    result.status = ChartReadStatus::kTableAllocFailed;
    result.message = message;
    return result;
  }
  size_t n = ParseChartText(text, got, tableBlock.data(), lineFeeds);
  // The chart keeps its table (unlocked until painted); the text goes.
  chart->table = tableBlock.Release();
  chart->count = n;
  return result;
}

}  // namespace piedemo
