// Another program cuts an open table (truncate) or moves another file over
// it while a second table is open in another slot: tablink answers every
// command, refuses the changes it cannot make with a reason, writes nothing
// into the cut or replaced file, and the other table keeps every change it
// acknowledged. Through a real tablink process and real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"NOTE", 'M', 10}};
constexpr size_t kHeaderLength = 32 + 2 * 32 + 1;
constexpr size_t kRecordLength = 1 + 8 + 10;

void MakeTable(const TempDir& dir, const std::string& name, const std::vector<std::string>& names) {
  std::vector<Row> rows;
  for (const std::string& each : names) rows.push_back({{each, ""}});
  std::vector<std::string> blocks;
  WriteBytes(dir.File(name + ".dbt"), MemoBytes({}, &blocks));
  WriteBytes(dir.File(name + ".dbf"), TableBytes(kFields, rows));
}

enum class Cut { kToZero, kToFour, kMidRecord, kMovedOver };

TEST(AnotherProgram, ACutOrReplacedTableFailsItsChangesAndTheOtherSlotKeepsItsOwn) {
  const struct {
    const char* name;
    Cut cut;
  } cases[] = {
      {"truncated to 0", Cut::kToZero},
      {"truncated to 4", Cut::kToFour},
      {"cut in the middle of record 2", Cut::kMidRecord},
      {"another file moved over it", Cut::kMovedOver},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir, "cut", {"Ann", "Bob", "Cid"});
    MakeTable(dir, "kept", {"Dan"});
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    const uint16_t cut = tablink.Open(dir.File("cut.dbf"));
    const uint16_t kept = tablink.Open(dir.File("kept.dbf"));
    ASSERT_EQ(cut, 0);
    ASSERT_EQ(kept, 1);
    // A change of the other table before the cut, acknowledged.
    ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(kept, 0, WriteText("Eve"))).status,
              server::STATUS_OK);
    ASSERT_EQ(tablink.Call(server::CMD_APPEND, SlotPayload(kept)).status, server::STATUS_OK);

    const std::string path = dir.File("cut.dbf");
    switch (row.cut) {
      case Cut::kToZero: ASSERT_EQ(::truncate(path.c_str(), 0), 0); break;
      case Cut::kToFour: ASSERT_EQ(::truncate(path.c_str(), 4), 0); break;
      case Cut::kMidRecord:
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kHeaderLength + kRecordLength + 5)), 0);
        break;
      case Cut::kMovedOver:
        WriteBytes(dir.File("other.dbf"), TableBytes(kFields, {{{"Zoe", ""}}}));
        ASSERT_EQ(std::rename(dir.File("other.dbf").c_str(), path.c_str()), 0);
        break;
    }
    const std::string afterCut = ReadBytes(path);
    const size_t stderrBefore = tablink->host().Stderr().size();

    // Record 1 is still in the record buffer: a store and a delete of it,
    // an append, a memo write, a pack and the close. Every one is answered.
    ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(cut, 0, WriteText("Amy"))).status,
              server::STATUS_OK);
    EXPECT_EQ(tablink.Call(server::CMD_STORE, SlotPayload(cut)).status, server::STATUS_FAILED);
    EXPECT_EQ(tablink.Call(server::CMD_DELETE, SlotPayload(cut)).status, server::STATUS_FAILED);
    EXPECT_EQ(tablink.Call(server::CMD_APPEND, SlotPayload(cut)).status, server::STATUS_FAILED);
    // The memo file was not touched: a memo write still works.
    EXPECT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(cut, 1, WriteText("a note"))).status,
              server::STATUS_OK);
    EXPECT_NE(tablink.Call(server::CMD_PACK, SlotPayload(cut)).status, 0xFFFF);
    // Meanwhile the other slot goes on.
    ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(kept, 0, WriteText("Fay"))).status,
              server::STATUS_OK);
    ASSERT_EQ(tablink.Call(server::CMD_APPEND, SlotPayload(kept)).status, server::STATUS_OK);
    ASSERT_EQ(tablink.Call(server::CMD_GOTO, GotoPayload(kept, 1)).status, server::STATUS_OK);
    ASSERT_EQ(tablink.Call(server::CMD_DELETE, SlotPayload(kept)).status, server::STATUS_OK);
    EXPECT_EQ(tablink.Call(server::CMD_CLOSE, SlotPayload(cut)).status, server::STATUS_FAILED);

    const std::string errors = tablink->host().Stderr().substr(stderrBefore);
    EXPECT_NE(errors.find("the table was cut or replaced by another program"), std::string::npos) << errors;
    EXPECT_TRUE(ReadBytes(path) == afterCut) << "tablink wrote into the cut or replaced file";

    ASSERT_EQ(tablink.Call(server::CMD_CLOSE, SlotPayload(kept)).status, server::STATUS_OK);
    EXPECT_EQ(tablink.Quit(), 0);
    DbfView view = ReadWithDbfread(dir.File("kept.dbf"));
    ASSERT_TRUE(view.ok) << view.error;
    ASSERT_EQ(view.count, 3u);
    ASSERT_EQ(view.records.size(), 3u);
    EXPECT_TRUE(view.records[0].deleted);
    EXPECT_EQ(view.records[0].values[0], Hex("Dan"));
    EXPECT_EQ(view.records[1].values[0], Hex("Eve"));
    EXPECT_EQ(view.records[2].values[0], Hex("Fay"));
  }
}

}  // namespace
}  // namespace servertest
