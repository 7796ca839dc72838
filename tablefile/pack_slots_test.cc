// The pack against what other slots and the read path see: a record whose
// deletion flag is neither blank nor '*' goes as the read path reports it
// (deleted), and a slot that read the file before another slot packed it
// reads the packed file afterwards, never its own stale run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

const std::vector<tabletest::FieldLayout> kFields = {{"A", 'C', 4}, {"B", 'C', 5}};  // record length 10

std::string Read(TableEngine& engine, TableId id, uint32_t n, bool* deleted) {
  uint8_t data[9];
  uint8_t flag = 0;
  EXPECT_EQ(engine.TableReadRecord(id, n, data, &flag), RESULT_OK);
  *deleted = flag != 0;
  return std::string(reinterpret_cast<const char*>(data), sizeof data);
}

TEST(PackSlotsTest, ARecordWithAnUnknownFlagIsPackedAwayAsTheReadPathReportsIt) {
  tabletest::TempDir dir;
  const std::string path = dir.File("flags.dbf");
  // Flags: blank, '*', 'X' (neither), blank.
  tabletest::WriteBytes(path, tabletest::BuildTable(kFields, {" keep00001", "*gone00002", "Xodd000003", " keep00004"}));
  TableEngine engine;
  TableId id = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &id), RESULT_OK);
  std::vector<std::string> reportedLive;
  for (uint32_t n = 1; n <= 4; ++n) {
    bool deleted = false;
    std::string data = Read(engine, id, n, &deleted);
    if (!deleted) reportedLive.push_back(data);
  }
  uint32_t count = 0;
  ASSERT_EQ(engine.TablePack(id, &count), RESULT_OK);
  ASSERT_EQ(count, reportedLive.size());
  for (uint32_t n = 1; n <= count; ++n) {
    bool deleted = true;
    EXPECT_EQ(Read(engine, id, n, &deleted), reportedLive[n - 1]);
    EXPECT_FALSE(deleted);
  }
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  // The file holds exactly the two kept records behind its header.
  const std::string bytes = tabletest::ReadBytes(path);
  const std::string expected = tabletest::BuildTable(kFields, {" keep00001", " keep00004"});
  EXPECT_EQ(bytes.substr(32), expected.substr(32)) << "records and end marker";
  EXPECT_EQ(bytes[4], 2);
}

TEST(PackSlotsTest, ASlotReadsThePackedFileAfterAnotherSlotPacksIt) {
  tabletest::TempDir dir;
  const std::string path = dir.File("slots.dbf");
  std::vector<std::string> records;
  for (int i = 1; i <= 500; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%09d", i % 2 == 0 ? '*' : ' ', i);
    records.push_back(text);
  }
  tabletest::WriteBytes(path, tabletest::BuildTable(kFields, records));
  TableEngine engine;
  TableId packer = NO_TABLE;
  TableId reader = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &packer), RESULT_OK);
  ASSERT_EQ(engine.TableOpen(path.c_str(), &reader), RESULT_OK);
  bool deleted = false;
  ASSERT_EQ(Read(engine, reader, 5, &deleted), "000000005");  // the reader's run holds records 5 on
  uint32_t count = 0;
  ASSERT_EQ(engine.TablePack(packer, &count), RESULT_OK);
  ASSERT_EQ(count, 250u);
  uint32_t seen = 0;
  EXPECT_EQ(engine.TableCount(reader, &seen), RESULT_OK);
  EXPECT_EQ(seen, 250u);
  // Record 5 of the packed file is the old record 9; record 6 the old 11.
  EXPECT_EQ(Read(engine, reader, 5, &deleted), "000000009");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(Read(engine, reader, 6, &deleted), "000000011");
  EXPECT_EQ(engine.TableClose(reader), RESULT_OK);
  EXPECT_EQ(engine.TableClose(packer), RESULT_OK);
}

}  // namespace
}  // namespace tablefile
