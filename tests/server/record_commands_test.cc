// The position, deletion and status commands end to end, and what pack
// and the deletion marks leave in the file (read back by python3-dbfread).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

// NAME is six wide, so "item1" is stored with one trailing blank. With QTY's four, a record holds
// 10 data bytes, or 11 with its deletion mark.
const std::vector<Field> kItems = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};

// `deleted` lists record numbers counted from 1, as the server counts them, not indexes into the
// returned vector. Record 3 becomes "item3" and "  30"; the modulo keeps QTY at four characters
// when the count reaches 10.
std::vector<Row> Items(int count, std::vector<int> deleted = {}) {
  std::vector<Row> rows;
  for (int i = 1; i <= count; ++i) {
    Row row{{"item" + std::to_string(i), "  " + std::to_string(i % 10) + "0"}};
    for (int d : deleted) row.deleted = row.deleted || d == i;
    rows.push_back(row);
  }
  return rows;
}

// The nine bytes of a next reply: the record number as a double, then the active byte, which is
// LOGICAL_FALSE for a record marked deleted.
std::vector<uint8_t> NextReply(double current, uint8_t active) { return Concat({DoubleBytes(current), {active}}); }

class ServerRecords : public ::testing::Test {
 protected:
  // Writes the table and opens it in slot 0.
  void OpenTable(const std::vector<Row>& rows) {
    path_ = dir_.File("items.dbf");
    WriteBytes(path_, TableBytes(kItems, rows));
    ASSERT_TRUE(tablink_.ok());
    // A freshly started process hands out slot 0 first. Send, Goto and NameOfCurrent rely on this,
    // as they put 0 in their payloads.
    ASSERT_EQ(tablink_.Open(path_), 0);
  }
  Reply Send(uint16_t code) { return tablink_.Call(code, SlotPayload(0)); }
  Reply Goto(uint32_t record) { return tablink_.Call(server::CMD_GOTO, GotoPayload(0, record)); }
  // Drops the reply's last byte, which is not part of the value, and leaves an empty reply empty.
  // The field's padding stays, so record 3 reads as "item3 " with its blank.
  std::string NameOfCurrent() {
    Reply reply = tablink_.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {0, 0, 0xFF, 0xFF}}));
    return std::string(reply.data.begin(), reply.data.end() - (reply.data.empty() ? 0 : 1));
  }

  // Members are destroyed in reverse order, so the tablink client goes before the directory that
  // holds its open table.
  TempDir dir_;
  std::string path_;
  Tablink tablink_;
};

TEST_F(ServerRecords, NextRunsOncePastTheEndAndThenStaysThere) {
  OpenTable(Items(3));
  // The steps share one process and one position, so their order matters: each expects the state
  // the step before it left.
  struct Step {
    const char* name;
    uint16_t code;
    uint16_t status;
    std::vector<uint8_t> reply;
  } steps[] = {
      {"next to 2", server::CMD_NEXT, server::STATUS_OK, NextReply(2, server::LOGICAL_TRUE)},
      {"next to 3", server::CMD_NEXT, server::STATUS_OK, NextReply(3, server::LOGICAL_TRUE)},
      {"next past the end", server::CMD_NEXT, server::STATUS_FAILED, NextReply(4294967295.0, server::LOGICAL_TRUE)},
      {"at end", server::CMD_AT_END, server::STATUS_OK, {server::LOGICAL_TRUE}},
      {"position", server::CMD_POSITION, server::STATUS_FAILED, DoubleBytes(4294967295.0)},
      {"next again changes nothing", server::CMD_NEXT, server::STATUS_FAILED, NextReply(4294967295.0, server::LOGICAL_TRUE)},
      {"count", server::CMD_COUNT, server::STATUS_OK, DoubleBytes(3)},
  };
  // Opening leaves record 1 current, which is why the first next already answers 2. Past the end
  // the position becomes 4294967295, the largest 32-bit value, and a further next neither wraps
  // nor counts on.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Reply reply = Send(step.code);
    EXPECT_EQ(reply.status, step.status);
    EXPECT_EQ(reply.data, step.reply);
  }
  // A goto brings next back.
  Reply back = Goto(2);
  EXPECT_EQ(back.status, server::STATUS_OK);
  // A goto answers with the active byte alone, without the record number that next puts before it.
  EXPECT_EQ(back.data, std::vector<uint8_t>({server::LOGICAL_TRUE}));
  EXPECT_EQ(Send(server::CMD_NEXT).data, NextReply(3, server::LOGICAL_TRUE));
  EXPECT_EQ(NameOfCurrent(), "item3 ");
}

TEST_F(ServerRecords, GotoOutsideTheTableFailsAndLeavesNoCurrentRecord) {
  OpenTable(Items(3));
  // One below the first record, one above the last of three, and the largest number the request
  // can carry.
  for (uint32_t record : {0u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(record);
    // Starts each round from a valid record, so that the end state seen below comes from this goto
    // and not from the round before.
    ASSERT_EQ(Goto(2).status, server::STATUS_OK);
    Reply reply = Goto(record);
    EXPECT_EQ(reply.status, server::STATUS_FAILED);
    EXPECT_EQ(reply.data.size(), 1u);
    EXPECT_EQ(Send(server::CMD_AT_END).data, std::vector<uint8_t>({server::LOGICAL_TRUE}));
    Reply position = Send(server::CMD_POSITION);
    EXPECT_EQ(position.status, server::STATUS_FAILED);
    EXPECT_EQ(position.data, DoubleBytes(4294967295.0));
  }
}

TEST_F(ServerRecords, AnEmptyTableHasNoRecordToMoveTo) {
  OpenTable({});
  Reply next = Send(server::CMD_NEXT);
  EXPECT_EQ(next.status, server::STATUS_FAILED);
  EXPECT_EQ(DoubleIn(next.data, 0), 0);
  Reply position = Send(server::CMD_POSITION);
  EXPECT_EQ(position.status, server::STATUS_FAILED);
  // With no records the position is 0, not the 4294967295 that running past the end of a filled
  // table gives.
  EXPECT_EQ(position.data, DoubleBytes(0));
  Reply count = Send(server::CMD_COUNT);
  EXPECT_EQ(count.status, server::STATUS_OK);
  EXPECT_EQ(count.data, DoubleBytes(0));
  EXPECT_EQ(Send(server::CMD_DELETE).status, server::STATUS_FAILED);
  EXPECT_EQ(Send(server::CMD_RECALL).status, server::STATUS_FAILED);
}

TEST_F(ServerRecords, DeleteAndRecallShowInTheMarkOfTheReloadedRecord) {
  OpenTable(Items(3));
  ASSERT_EQ(Goto(2).status, server::STATUS_OK);
  Reply deleted = Send(server::CMD_DELETE);
  EXPECT_EQ(deleted.status, server::STATUS_OK);
  EXPECT_TRUE(deleted.data.empty());
  EXPECT_EQ(Goto(2).data, std::vector<uint8_t>({server::LOGICAL_FALSE}));
  // Moves off record 2 so that the next below has to load it again and report its mark by that
  // route too.
  EXPECT_EQ(Goto(1).data, std::vector<uint8_t>({server::LOGICAL_TRUE}));
  EXPECT_EQ(Send(server::CMD_NEXT).data, NextReply(2, server::LOGICAL_FALSE));
  // Recall acts on the current record, which the next above made record 2.
  EXPECT_EQ(Send(server::CMD_RECALL).status, server::STATUS_OK);
  EXPECT_EQ(Goto(2).data, std::vector<uint8_t>({server::LOGICAL_TRUE}));
  // Delete after running past the end has no record to mark.
  ASSERT_EQ(Goto(3).status, server::STATUS_OK);
  ASSERT_EQ(Send(server::CMD_NEXT).status, server::STATUS_FAILED);
  EXPECT_EQ(Send(server::CMD_DELETE).status, server::STATUS_FAILED);

  // The failed next left no current record, so a goto is needed before delete can work again.
  ASSERT_EQ(Goto(3).status, server::STATUS_OK);
  ASSERT_EQ(Send(server::CMD_DELETE).status, server::STATUS_OK);
  // Closes first, so that the outside reader sees the file as tablink leaves it.
  ASSERT_EQ(Send(server::CMD_CLOSE).status, server::STATUS_OK);
  DbfView view = ReadWithDbfread(path_);
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.records.size(), 3u);
  EXPECT_FALSE(view.records[0].deleted);
  // Record 2 was deleted and recalled, so its mark must be gone from the file as well; the view's
  // indexes start at 0.
  EXPECT_FALSE(view.records[1].deleted);
  EXPECT_TRUE(view.records[2].deleted);
}

TEST_F(ServerRecords, PackRemovesTheMarkedRecordsAndKeepsTheOrder) {
  // `deleted` holds record numbers from 1, and `kept` the names that must remain, in file order.
  struct Case {
    const char* name;
    int records;
    std::vector<int> deleted;
    std::vector<std::string> kept;
  } cases[] = {
      {"records 2 and 4 of 5 marked", 5, {2, 4}, {"item1", "item3", "item5"}},
      {"nothing marked", 3, {}, {"item1", "item2", "item3"}},
      {"every record marked", 3, {1, 2, 3}, {}},
      {"the last one marked", 4, {4}, {"item1", "item2", "item3"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string path = dir.File("pack.dbf");
    WriteBytes(path, TableBytes(kItems, Items(row.records, row.deleted)));
    // Each case has its own process and directory, so slot 0 is free again and no position carries
    // over from the case before.
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    ASSERT_EQ(tablink.Open(path), 0);
    Reply packed = tablink.Call(server::CMD_PACK, SlotPayload(0));
    EXPECT_EQ(packed.status, server::STATUS_OK);
    // Pack replies with the number of records left, as a double.
    EXPECT_EQ(packed.data, DoubleBytes(static_cast<double>(row.kept.size())));
    EXPECT_EQ(tablink.Call(server::CMD_COUNT, SlotPayload(0)).data, DoubleBytes(static_cast<double>(row.kept.size())));
    ASSERT_EQ(tablink.Call(server::CMD_CLOSE, SlotPayload(0)).status, server::STATUS_OK);
    DbfView view = ReadWithDbfread(path);
    ASSERT_TRUE(view.ok) << view.error;
    // `count` comes from the header and `records` from the rows actually read, so both checks are
    // needed to show that the two agree.
    EXPECT_EQ(view.count, row.kept.size());
    ASSERT_EQ(view.records.size(), row.kept.size());
    for (size_t i = 0; i < row.kept.size(); ++i) {
      EXPECT_FALSE(view.records[i].deleted);
      // The name is compared without its padding: "item1" must read back as s:6974656d31.
      EXPECT_EQ(view.records[i].values[0], Hex(row.kept[i]));
    }
    std::string bytes = ReadBytes(path);
    // The end of the records: a 32-byte header, 32 bytes per field, one terminator byte, then 11
    // bytes per record. Three kept records give 32 + 64 + 1 + 33 = 130; none give 97.
    size_t end = 32 + 32 * kItems.size() + 1 + row.kept.size() * (1 + DataLength(kItems));
    // Makes sure the byte at `end` exists before it is read; the file may be longer than that.
    ASSERT_LT(end, bytes.size());
    // 0x1A is the dBASE end-of-file mark, which has to follow the last kept record directly.
    EXPECT_EQ(bytes[end], '\x1A');
  }
}

TEST_F(ServerRecords, PackLeavesTheCurrentRecordNumberAsItWas) {
  // Pack drops records 1 and 2, so item3, item4 and item5 become records 1 to 3.
  OpenTable(Items(5, {1, 2}));
  ASSERT_EQ(Goto(4).status, server::STATUS_OK);
  ASSERT_EQ(DoubleIn(Send(server::CMD_PACK).data, 0), 3);
  // Record 4 is now past the end; the position says so.
  Reply position = Send(server::CMD_POSITION);
  EXPECT_EQ(position.status, server::STATUS_FAILED);
  EXPECT_EQ(position.data, DoubleBytes(4));
  // At end stays false although record 4 no longer exists, because no next or goto has moved past
  // the end. That differs from a failed next, which sets both this and the 4294967295 position.
  EXPECT_EQ(Send(server::CMD_AT_END).data, std::vector<uint8_t>({server::LOGICAL_FALSE}));
  ASSERT_EQ(Goto(2).status, server::STATUS_OK);
  // The old record 4 is found at number 2, moved up by the two records removed before it.
  EXPECT_EQ(NameOfCurrent(), "item4 ");
}

}  // namespace
}  // namespace servertest
