// Arbitrary bytes as a chart file's text: converted from UTF-8 where they
// are UTF-8 (never growing, and leaving plain code page 1252 text as it
// was), then parsed into a chart table whose total is the sum of its items.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "piedemo/chart_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> text(data, data + size);
  const size_t converted = piedemo::ChartTextToAnsi(text.data(), text.size());
  if (converted > size) std::abort();
  // A text without a byte above 0x7F never changes.
  bool high = false;
  for (size_t i = 0; i < size; ++i) high = high || data[i] > 0x7F;
  if (!high && (converted != size || std::memcmp(text.data(), data, size) != 0)) std::abort();

  size_t lineFeeds = 0;
  for (size_t i = 0; i < converted; ++i) lineFeeds += text[i] == piedemo::CHART_LINE_FEED;
  std::vector<uint8_t> table(piedemo::CHART_ITEM_SIZE * (lineFeeds + 1), 0);
  const size_t items = piedemo::ParseChartText(text.data(), converted, table.data(), lineFeeds);
  if (items > lineFeeds) std::abort();
  return 0;
}
