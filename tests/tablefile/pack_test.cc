// The one-pass pack against a model: wherever the marked records lie
// (none, all, the first, the last, every other, runs across the borders of
// the move chunks, a whole chunk) the packed table holds exactly the
// unmarked records in their order, with today's date and the new count in
// its header, the rest of the header as it was, and ends right behind its
// end marker; python3-dbfread reads it (memo texts included) as it reads a
// table written with those records only. The memo file is not touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>

#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"
#include "tests/tablefile/peer_run.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

// NAME C 20, AGE N 5, NOTE M 10: record length 36.
const std::vector<tabletest::FieldLayout> kFields = {{"NAME", 'C', 20}, {"AGE", 'N', 5}, {"NOTE", 'M', 10}};
constexpr size_t kRecord = 36;
constexpr size_t kHeader = 32 + 3 * 32 + 1;
constexpr int kPerChunk = static_cast<int>(MOVE_CHUNK_SIZE / kRecord);
constexpr int kRecords = 2 * kPerChunk + 100;  // three chunks, the last a short one
constexpr int kMemos = 30;                      // records 1, 1 + step, ... carry a memo each

using tabletest::PeerView;
using tabletest::ReadWithPeer;
using tabletest::TodayHeader;

int MemoBlockOf(int i) {
  constexpr int step = kRecords / kMemos;
  return (i - 1) % step == 0 && (i - 1) / step < kMemos ? 1 + (i - 1) / step : 0;
}

std::string Record(int i, bool marked) {
  char age[8];
  std::snprintf(age, sizeof age, "%5d", i % 100000);
  char note[16] = "";
  if (MemoBlockOf(i) > 0) std::snprintf(note, sizeof note, "%10d", MemoBlockOf(i));
  return tabletest::Record(kFields, {"person " + std::to_string(i), age, note}, marked);
}

std::string MemoFile() {
  std::string memo(512, '\0');
  tabletest::Put32(memo, 0, 1 + kMemos);
  for (int b = 1; b <= kMemos; ++b) {
    std::string block = "the memo in block " + std::to_string(b) + "\r\nsecond line\x1A\x1A";
    block.resize(512, '\0');
    memo += block;
  }
  return memo;
}

struct Case {
  const char* name;
  std::function<bool(int)> marked;
};

const Case kCases[] = {
    {"nothing marked", [](int) { return false; }},
    {"everything marked", [](int) { return true; }},
    {"the first record", [](int i) { return i == 1; }},
    {"the last record", [](int i) { return i == kRecords; }},
    {"every other record", [](int i) { return i % 2 == 0; }},
    {"runs across the chunk borders",
     [](int i) { return (i >= kPerChunk - 4 && i <= kPerChunk + 4) ||
                        (i >= 2 * kPerChunk - 1 && i <= 2 * kPerChunk + 50); }},
    {"the whole first chunk and one more", [](int i) { return i <= kPerChunk + 1; }},
    {"all but the last", [](int i) { return i < kRecords; }},
};

TEST(PackTest, RemovesExactlyTheMarkedRecordsInOnePassAndCutsTheFile) {
  tabletest::TempDir dir;
  const std::string memoBytes = MemoFile();
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.File("pack.dbf");
    std::vector<std::string> records;
    std::vector<std::string> kept;
    for (int i = 1; i <= kRecords; ++i) {
      bool marked = row.marked(i);
      records.push_back(Record(i, marked));
      if (!marked) kept.push_back(Record(i, false));
    }
    tabletest::TableOptions options;
    options.version = 0x83;
    options.trailing = std::string(700, 'S');  // stale bytes behind the marker
    const std::string before = tabletest::BuildTable(kFields, records, options);
    tabletest::WriteBytes(path, before);
    tabletest::WriteBytes(dir.File("pack.dbt"), memoBytes);

    TableEngine engine;
    TableId table;
    ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
    uint32_t count = 0;
    ASSERT_EQ(engine.TablePack(table, &count), RESULT_OK);
    EXPECT_EQ(count, kept.size());
    uint32_t visible = 0;
    ASSERT_EQ(engine.TableCount(table, &visible), RESULT_OK);
    EXPECT_EQ(visible, kept.size());
    // Reads after the pack see the packed table.
    for (uint32_t n : {1u, static_cast<uint32_t>(kept.size() / 2 + 1), static_cast<uint32_t>(kept.size())}) {
      if (n == 0 || n > kept.size()) continue;
      uint8_t data[kRecord - 1];
      uint8_t deleted = 9;
      ASSERT_EQ(engine.TableReadRecord(table, n, data, &deleted), RESULT_OK);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), sizeof data), kept[n - 1].substr(1)) << "record " << n;
      EXPECT_EQ(deleted, 0);
    }
    ASSERT_EQ(engine.TableClose(table), RESULT_OK);
    EXPECT_FALSE(std::filesystem::exists(path + JOURNAL_SUFFIX));

    const std::string after = tabletest::ReadBytes(path);
    EXPECT_TRUE(tabletest::ReadBytes(dir.File("pack.dbt")) == memoBytes) << "the memo file is not touched";
    if (kept.size() == records.size()) {
      EXPECT_TRUE(after == before) << "nothing marked: the file stays byte for byte";
      continue;
    }
    ASSERT_EQ(after.size(), kHeader + kept.size() * kRecord + 1) << "the file ends right behind its marker";
    EXPECT_EQ(after.back(), '\x1A');
    EXPECT_EQ(after[0], before[0]) << "the version byte";
    EXPECT_EQ(tabletest::Get32(after, 4), kept.size());
    EXPECT_EQ(after.substr(8, kHeader - 8), before.substr(8, kHeader - 8)) << "the rest of the header";
    std::string model;
    for (const std::string& record : kept) model += record;
    EXPECT_TRUE(after.substr(kHeader, model.size()) == model) << "the kept records, in order, byte for byte";

    // The independent reader sees the same as in a table written with the
    // kept records only.
    const std::string expectedPath = dir.File("expected.dbf");
    tabletest::TableOptions plain;
    plain.version = 0x83;
    tabletest::WriteBytes(expectedPath, tabletest::BuildTable(kFields, kept, plain));
    tabletest::WriteBytes(dir.File("expected.dbt"), memoBytes);
    PeerView packed = ReadWithPeer(path);
    PeerView expected = ReadWithPeer(expectedPath);
    EXPECT_EQ(packed.header, TodayHeader(kept.size()));
    EXPECT_EQ(packed.inOrder.size(), kept.size());
    EXPECT_TRUE(packed.inOrder == expected.inOrder) << "dbfread reads other records than the model's";
  }
}

// A pack answers the visible count and sees the marks that are still only
// in the record buffer.
TEST(PackTest, PendingMarksAndChangesReachTheFileFirst) {
  tabletest::TempDir dir;
  const std::string path = dir.File("pending.dbf");
  std::vector<std::string> records;
  for (int i = 1; i <= 10; ++i) records.push_back(Record(i, false));
  tabletest::WriteBytes(path, tabletest::BuildTable(kFields, records));
  TableEngine engine;
  TableId table;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
  ASSERT_EQ(engine.TableMarkDeleted(table, 3), RESULT_OK);
  ASSERT_EQ(engine.TableMarkDeleted(table, 4), RESULT_OK);
  std::string added = Record(11, false);
  ASSERT_EQ(engine.TableAddRecord(table, 11, reinterpret_cast<const uint8_t*>(added.data() + 1)), RESULT_OK);
  uint32_t count = 0;
  ASSERT_EQ(engine.TablePack(table, &count), RESULT_OK);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(engine.table(table)->mode, MODE_READ);
  ASSERT_EQ(engine.TableClose(table), RESULT_OK);
  std::string bytes = tabletest::ReadBytes(path);
  std::string model;
  for (int i : {1, 2, 5, 6, 7, 8, 9, 10, 11}) model += Record(i, false);
  EXPECT_TRUE(bytes.substr(kHeader) == model + "\x1A");
  EXPECT_EQ(tabletest::Get32(bytes, 4), 9u);
}

// A file that holds fewer records than its header says cannot be packed:
// the pack fails before it changes anything.
TEST(PackTest, AFileShorterThanItsCountIsLeftAlone) {
  tabletest::TempDir dir;
  const std::string path = dir.File("short.dbf");
  tabletest::TableOptions options;
  options.countOverride = 5;
  const std::string before =
      tabletest::BuildTable(kFields, {Record(1, true), Record(2, false), Record(3, true)}, options);
  tabletest::WriteBytes(path, before);
  TableEngine engine;
  TableId table;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
  uint32_t count = 0;
  EXPECT_EQ(engine.TablePack(table, &count), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_PACK_SHORT_FILE);
  EXPECT_EQ(count, 5u) << "the count as it stands";
  ASSERT_EQ(engine.TableClose(table), RESULT_OK);
  EXPECT_TRUE(tabletest::ReadBytes(path) == before);
}

}  // namespace
}  // namespace tablefile
