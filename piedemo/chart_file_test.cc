// The chart reader: parsing rules, large files, and its three failures.
#include "piedemo/chart_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/support/temp_dir.h"

namespace piedemo {

namespace {

// Tests the chart reader at three levels: number texts alone, chart text parsed in memory, and
// whole files read through ReadChartFile. The parsing tests go through Parse, which sizes the
// table as ParseChartText requires, and then unpack records with ChartItemAt to compare labels,
// values and running starts. The file tests write their input into a temporary directory, read it
// into a ChartData and release the table themselves, since ChartData has no destructor to do so. A
// fault injector makes chosen allocations fail, to show what is left of an earlier chart.
struct Expected {
  std::string label;
  float value;
};

// Must count the same byte that ParseChartText ends lines on, because the table's size rests on
// it.
size_t CountLineFeeds(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Parses `text` and returns the table.
std::vector<uint8_t> Parse(const std::string& text, size_t* count) {
  size_t lineFeeds = CountLineFeeds(text);
  // A line feed completes at most one item, so one record for each and one more for the total is
  // enough. The block must start as zeros, because the parser writes only the bytes it has.
  std::vector<uint8_t> table(CHART_ITEM_SIZE * (lineFeeds + 1), 0);
  *count = ParseChartText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), table.data(),
                          lineFeeds);
  return table;
}

// Each row gives the items that must be left after dropping and cutting. Dropped lines take no
// record, so in "a zero line is dropped" the Pears item is record 1, not 2.
TEST(ChartParse, FollowsTheLineRules) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<Expected> items;
  };
  const Row rows[] = {
      {"three fruits", "Apples,30\nPears,10\nPlums,60\n", {{"Apples", 30}, {"Pears", 10}, {"Plums", 60}}},
      {"a zero line is dropped", "Apples,30\nCherries,0\nPears,10\n", {{"Apples", 30}, {"Pears", 10}}},
      {"the last line without a line feed is ignored", "Apples,30\nPears,10", {{"Apples", 30}}},
      {"carriage returns are ignored anywhere", "Ap\rples,3\r0\r\nPears,1\r\n", {{"Apples", 30}, {"Pears", 1}}},
      {"a label keeps its first 20 characters", "ABCDEFGHIJKLMNOPQRSTUVWXYZ,7\n", {{"ABCDEFGHIJKLMNOPQRST", 7}}},
      {"exactly 20 characters", "ABCDEFGHIJKLMNOPQRST,7\n", {{"ABCDEFGHIJKLMNOPQRST", 7}}},
      {"a number text keeps its first 10", "Big,123456789012345\n", {{"Big", 1234567890.0f}}},
      {"blanks after the comma", "Blank,   42\n", {{"Blank", 42}}},
      {"blanks before the comma are the label's", "Pad  ,5\n", {{"Pad  ", 5}}},
      {"a line without a comma counts as 0", "NoComma\nPears,10\n", {{"Pears", 10}}},
      {"a line without a comma that looks like a number", "12345\nPears,10\n", {{"Pears", 10}}},
      {"a second comma ends the number text", "Apples,30,99\nPears,1,\n", {{"Apples", 30}, {"Pears", 1}}},
      {"a second comma right after the first", "Apples,,30\nPears,10\n", {{"Pears", 10}}},
      {"negative values are kept", "Loss,-5\nGain,15\n", {{"Loss", -5}, {"Gain", 15}}},
      {"no digits gives 0", "Word,abc\nDot,.\nPears,2\n", {{"Pears", 2}}},
      {"number forms", "A,.5\nB,1e2\nC,1e\nD,+2.5E-1\nE,7x\n",
       {{"A", 0.5f}, {"B", 100}, {"C", 1}, {"D", 0.25f}, {"E", 7}}},
      {"an empty label", ",5\n", {{"", 5}}},
      {"nothing at all", "", {}},
      {"only line feeds", "\n\n\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t count = 0;
    std::vector<uint8_t> table = Parse(row.text, &count);
    ASSERT_EQ(count, row.items.size());
    // Added up in the same order and in the same float type as the parser's starts. For the three
    // fruits the starts are 0, 30 and 40, and the total is 100.
    float sum = 0;
    for (size_t i = 0; i < count; ++i) {
      ChartItem item = ChartItemAt(table.data(), i);
      // Built from the stored length rather than up to a zero byte, so a wrong length shows here
      // too.
      EXPECT_EQ(std::string(item.label, static_cast<size_t>(item.labelLength)), row.items[i].label) << i;
      EXPECT_EQ(item.labelLength, static_cast<int16_t>(row.items[i].label.size())) << i;
      EXPECT_FLOAT_EQ(item.value, row.items[i].value) << i;
      EXPECT_FLOAT_EQ(item.start, sum) << i;
      sum += row.items[i].value;
    }
    // Index count is the record after the last item. It exists even for an empty text, where the
    // table is that one record and the total is 0.
    EXPECT_FLOAT_EQ(ChartStartAt(table.data(), count), sum);
    // The total record holds nothing but its start.
    ChartItem total = ChartItemAt(table.data(), count);
    // In the row whose last line has no line feed, "Pears" was already written into this record,
    // and the parser must have cleared it again.
    EXPECT_EQ(total.labelLength, 0);
    EXPECT_EQ(total.label[0], '\0');
    EXPECT_EQ(total.value, 0);
  }
}

// The length field starts at byte 20 of a record and the value at byte 22. The characters after
// the 20th must be counted but not stored: 40 of them would run through the 30-byte record into
// the next one.
TEST(ChartParse, LongLabelsDoNotSpillIntoTheirValues) {
  size_t count = 0;
  std::string text = std::string(40, 'L') + ",3\n" + std::string(25, 'M') + ",4\n";
  std::vector<uint8_t> table = Parse(text, &count);
  ASSERT_EQ(count, 2u);
  ChartItem first = ChartItemAt(table.data(), 0);
  ChartItem second = ChartItemAt(table.data(), 1);
  EXPECT_EQ(first.labelLength, 20);
  // A full label has no zero byte in the table; the terminator comes from the copy ChartItemAt
  // makes.
  EXPECT_EQ(std::string(first.label), std::string(20, 'L'));
  EXPECT_FLOAT_EQ(first.value, 3);
  EXPECT_EQ(std::string(second.label), std::string(20, 'M'));
  EXPECT_FLOAT_EQ(second.value, 4);
  EXPECT_FLOAT_EQ(second.start, 3);
}

// A dropped line has already written its label into the record that the next line uses.
TEST(ChartParse, ADroppedLineLeavesNoTraceInTheNextItem) {
  size_t count = 0;
  std::vector<uint8_t> table = Parse("Cherries,0\nFig,5\nA very long line without a comma\nKiwi,1\n", &count);
  ASSERT_EQ(count, 2u);
  const uint8_t* record = table.data();
  // Compares raw bytes, because a string would stop at the first zero. Without the clearing, "Fig"
  // and its zero would cover only four bytes of "Cherries" and leave "ries" behind them.
  EXPECT_EQ(std::memcmp(record, "Fig\0\0\0\0\0", 8), 0);
  EXPECT_EQ(std::memcmp(record + CHART_ITEM_SIZE, "Kiwi\0\0\0\0", 8), 0);
}

// Conversion stops at the first byte that does not fit, so "5e+" gives 5: an exponent counts only
// when digits follow it. A text without digits gives 0 whatever else it holds.
TEST(ChartNumber, ConvertsByTheDecimalRules) {
  struct Row {
    const char* text;
    double value;
  };
  const Row rows[] = {
      {"30", 30}, {"  -12.5", -12.5}, {"+3", 3}, {"1.5e3", 1500}, {"2E-2", 0.02},
      {"4e+1", 40}, {"5e", 5}, {"5e+", 5}, {"6.", 6}, {".25", 0.25},
      {"", 0}, {"-", 0}, {".", 0}, {"abc", 0}, {"12abc", 12}, {"1 2", 1}, {"1e-999999", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_DOUBLE_EQ(ChartNumberValue(row.text), row.value);
  }
  // Out of range in the other direction from "1e-999999" above: the sign of the exponent decides
  // between zero and infinity.
  EXPECT_TRUE(std::isinf(ChartNumberValue("1e9999999")));
}

// Gives each test its own temporary directory, and so its own files.
class ChartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = temp_.path();
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = directory_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Also frees tables that were made through a fault injector's memory. Storing the result of Free
  // keeps the old handle from being used again.
  void Release(ChartData* chart) { chart->table = platform::RealMemory().Free(chart->table); }

  testsupport::TempDir temp_{"chart-file-test"};
  std::string directory_;
};

TEST_F(ChartFileTest, ReadsFilesPastThe16BitLimitsInFull) {
  // 2183 items and the total record take 2184 * 30 = 65520 bytes, the most that fits in 65535.
  // With 8000 items the table takes 240030 bytes.
  const size_t kItems = 8000;  // well over 2183 items and 65535 bytes
  std::string text;
  // The values run from 1 to 7 and are never 0, so no line is dropped and the count must equal
  // kItems.
  for (size_t i = 1; i <= kItems; ++i) text += "Item" + std::to_string(i) + "," + std::to_string(i % 7 + 1) + "\n";
  ASSERT_GT(text.size(), 65536u);
  std::string path = Write("big.txt", text);
  ChartData chart;
  ChartReadResult result = ReadChartFile(platform::RealFileSystem(), platform::RealMemory(), path.c_str(), &chart);
  ASSERT_EQ(result.status, ChartReadStatus::kOk) << result.message;
  ASSERT_EQ(chart.count, kItems);
  EXPECT_EQ(platform::RealMemory().Size(chart.table), CHART_ITEM_SIZE * (kItems + 1));
  // ReadChartFile hands the table over unlocked, so it has to be locked before its records can be
  // read.
  const uint8_t* table = static_cast<const uint8_t*>(platform::RealMemory().Lock(chart.table));
  ASSERT_NE(table, nullptr);
  float sum = 0;
  for (size_t i = 0; i < kItems; ++i) {
    ChartItem item = ChartItemAt(table, i);
    ASSERT_EQ(std::string(item.label), "Item" + std::to_string(i + 1)) << i;
    ASSERT_FLOAT_EQ(item.value, static_cast<float>((i + 1) % 7 + 1)) << i;
    sum += item.value;
  }
  EXPECT_FLOAT_EQ(ChartStartAt(table, kItems), sum);
  platform::RealMemory().Unlock(chart.table);
  Release(&chart);
}

// UTF-8 chart files (with or without the byte-order mark) read as their
// code page 1252 text; every other file reads byte for byte as before.
TEST_F(ChartFileTest, Utf8FilesReadAsCodePage1252Text) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> labels;  // code page 1252
  };
  // Some literals are split after a hex escape because an escape takes in all hex digits that
  // follow it: "\xBFCaf" would be read as one escape.
  const Row rows[] = {
      {"UTF-8 with the byte-order mark", "\xEF\xBB\xBF" "Caf\xC3\xA9,30\nK\xC3\xB6ln,10\n", {"Caf\xE9", "K\xF6ln"}},
      {"UTF-8 without the mark", "Caf\xC3\xA9,30\n\xE2\x82\xAC zone,5\n", {"Caf\xE9", "\x80 zone"}},
      {"characters from 0x80 to 0x9F", "\xC5\xA0\xC5\x93\xC5\xB8\xE2\x80\x9C" "q\xE2\x80\x9D,1\n",
       {"\x8A\x9C\x9F\x93q\x94"}},
      {"characters the code page lacks become ?", "\xCE\xA9mega \xF0\x9F\x8D\x92,4\n\xE4\xB8\xAD,2\n",
       {"?mega ?", "?"}},
      {"the mark alone before ASCII", "\xEF\xBB\xBF" "Apples,30\n", {"Apples"}},
      {"invalid sequences after the mark become ?", "\xEF\xBB\xBF" "a\xE9" "b,1\n", {"a?b"}},
      {"code page 1252 stays as it is", "Caf\xE9,30\nK\xF6ln,10\n", {"Caf\xE9", "K\xF6ln"}},
      {"one invalid sequence keeps the whole file 1252", "\xC3\xA9t\xE9,1\n", {"\xC3\xA9t\xE9"}},
      {"an overlong form is no UTF-8", "\xC0\xAF" "x,1\n", {"\xC0\xAF" "x"}},
      {"a sequence cut by the end of the file", "Apples,3\n\xC3", {"Apples"}},
      {"plain ASCII", "Apples,30\n", {"Apples"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same file name serves all rows, as opening the stream for writing empties the file
    // first.
    std::string path = Write("chart.txt", row.bytes);
    ChartData chart;
    ChartReadResult result = ReadChartFile(platform::RealFileSystem(), platform::RealMemory(), path.c_str(), &chart);
    ASSERT_EQ(result.status, ChartReadStatus::kOk) << result.message;
    ASSERT_EQ(chart.count, row.labels.size());
    const uint8_t* table = static_cast<const uint8_t*>(platform::RealMemory().Lock(chart.table));
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < chart.count; ++i) {
      ChartItem item = ChartItemAt(table, i);
      // The expected labels are code page 1252 bytes, so a UTF-8 "é" must have become the single
      // byte 0xE9 and count as one character in the length.
      EXPECT_EQ(std::string(item.label, static_cast<size_t>(item.labelLength)), row.labels[i]) << i;
    }
    platform::RealMemory().Unlock(chart.table);
    Release(&chart);
  }
}

// A label keeps its first 20 characters, not bytes, in a UTF-8 file.
TEST(ChartText, Utf8LabelsKeepTwentyCharacters) {
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < 25; ++i) text += "\xC3\xA9";
  text += ",7\n";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  size_t size = ChartTextToAnsi(bytes.data(), bytes.size());
  // The mark (3 bytes) is dropped, the 25 letters shrink from 50 bytes to 25, and ",7" with its
  // line feed stays at 3.
  ASSERT_EQ(size, 25u + 3u);
  size_t count = 0;
  // Only the first size bytes are the converted text. The rest of the buffer still holds old
  // bytes, among them a second ",7" and line feed that would be parsed as another item.
  std::vector<uint8_t> table = Parse(std::string(bytes.begin(), bytes.begin() + static_cast<long>(size)), &count);
  ASSERT_EQ(count, 1u);
  ChartItem item = ChartItemAt(table.data(), 0);
  EXPECT_EQ(std::string(item.label, static_cast<size_t>(item.labelLength)), std::string(20, '\xE9'));
  EXPECT_FLOAT_EQ(item.value, 7);
}

// The file is written in lower case and asked for in upper case. The count of 1 shows that its
// content was read, not just that an open succeeded.
TEST_F(ChartFileTest, FindsTheFileWhateverTheCaseOfItsName) {
  Write("fruit.txt", "Apples,30\n");
  std::string hostName = directory_ + "/FRUIT.TXT";
  ChartData chart;
  ChartReadResult result = ReadChartFile(platform::RealFileSystem(), platform::RealMemory(), hostName.c_str(), &chart);
  EXPECT_EQ(result.status, ChartReadStatus::kOk);
  EXPECT_EQ(chart.count, 1u);
  Release(&chart);
}

// The message repeats the name as it was passed in. No table was made, so there is nothing to
// release.
TEST_F(ChartFileTest, AMissingFileGivesTheOpenMessage) {
  std::string path = directory_ + "/none.txt";
  ChartData chart;
  ChartReadResult result = ReadChartFile(platform::RealFileSystem(), platform::RealMemory(), path.c_str(), &chart);
  EXPECT_EQ(result.status, ChartReadStatus::kOpenFailed);
  EXPECT_EQ(result.message, "File " + path + " open error " + std::to_string(platform::FILE_NOT_FOUND));
}

// The text block is the file's 28 bytes and one for a final zero, 29 in all; the table is 30 * 3 +
// 30 = 120 bytes. The text is allocated first, so failure 1 hits it and failure 2 hits the table.
TEST_F(ChartFileTest, AllocationFailuresGiveTheirMessages) {
  std::string path = Write("three.txt", "Apples,30\nPears,10\nPlums,60\n");  // 28 bytes
  struct Row {
    const char* name;
    int failing;  // which allocation fails
    ChartReadStatus status;
    std::string message;
  };
  const Row rows[] = {
      {"the text block", 1, ChartReadStatus::kTextAllocFailed, "Can't allocate 29 bytes"},
      {"the chart table", 2, ChartReadStatus::kTableAllocFailed, "Can't allocate 120 bytes (3)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::FaultInjector faults;
    ChartData chart;
    ASSERT_EQ(ReadChartFile(faults.files(), faults.memory(), path.c_str(), &chart).status, ChartReadStatus::kOk);
    platform::MemoryHandle previous = chart.table;
    // Set only after the first read has succeeded, so that the failing read finds a chart with a
    // table to keep or lose.
    faults.FailNth(platform::FaultCall::kAllocate, row.failing);
    ChartReadResult result = ReadChartFile(faults.files(), faults.memory(), path.c_str(), &chart);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.message, row.message);
    if (row.status == ChartReadStatus::kTableAllocFailed) {
      // The previous table is gone and the chart is empty.
      EXPECT_EQ(chart.count, 0u);
      EXPECT_EQ(chart.table, platform::MEMORY_NO_BLOCK);
      // A size of 0 for the old handle shows that its block was freed, not merely forgotten.
      EXPECT_EQ(platform::RealMemory().Size(previous), 0u);
    } else {
      // The text block is allocated before the chart is touched, so this failure leaves the
      // earlier chart whole.
      EXPECT_EQ(chart.table, previous);
      EXPECT_EQ(chart.count, 3u);
    }
    Release(&chart);
  }
}

TEST_F(ChartFileTest, ANewReadReleasesThePreviousTable) {
  std::string first = Write("a.txt", "A,1\n");
  std::string second = Write("b.txt", "B,1\nC,2\n");
  ChartData chart;
  ASSERT_EQ(ReadChartFile(platform::RealFileSystem(), platform::RealMemory(), first.c_str(), &chart).status,
            ChartReadStatus::kOk);
  // Saved because the next read overwrites chart.table, and the old handle is needed to see that
  // its block is gone.
  platform::MemoryHandle old = chart.table;
  ASSERT_EQ(ReadChartFile(platform::RealFileSystem(), platform::RealMemory(), second.c_str(), &chart).status,
            ChartReadStatus::kOk);
  EXPECT_EQ(platform::RealMemory().Size(old), 0u);
  // The new file replaces the old items: 2, not 3.
  EXPECT_EQ(chart.count, 2u);
  Release(&chart);
}

}  // namespace

}  // namespace piedemo
