// The slot commands end to end: reserve, name, open, close, and the slot
// checks that keep a bad slot number or a bad name from touching anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

const std::vector<Field> kPeople = {{"NAME", 'C', 10}, {"AGE", 'N', 3}};

std::vector<Row> FiveRows(bool firstDeleted) {
  return {{{"Ann", " 31"}, firstDeleted}, {{"Bob", " 42"}}, {{"Cy", "  7"}}, {{"Di", " 55"}}, {{"Ed", " 60"}}};
}

TEST(ServerSlots, TenReservesGiveSlotsZeroToNineAndAFreedSlotComesBack) {
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  for (uint16_t expected = 0; expected < 10; ++expected) {
    Reply reply = tablink.Call(server::CMD_RESERVE, {});
    ASSERT_EQ(reply.status, server::STATUS_OK);
    ASSERT_EQ(reply.data, std::vector<uint8_t>({static_cast<uint8_t>(expected), 0}));
  }
  Reply eleventh = tablink.Call(server::CMD_RESERVE, {});
  EXPECT_EQ(eleventh.status, server::STATUS_FAILED);
  EXPECT_EQ(eleventh.data.size(), 2u);

  EXPECT_EQ(tablink.Call(server::CMD_CLOSE, SlotPayload(3)).status, server::STATUS_OK);
  // A second close of the same slot changes nothing.
  Reply again = tablink.Call(server::CMD_CLOSE, SlotPayload(3));
  EXPECT_EQ(again.status, server::STATUS_OK);
  EXPECT_TRUE(again.data.empty());
  Reply reserved = tablink.Call(server::CMD_RESERVE, {});
  EXPECT_EQ(reserved.status, server::STATUS_OK);
  EXPECT_EQ(reserved.WordAt(0), 3);
  EXPECT_EQ(tablink.Call(server::CMD_RESERVE, {}).status, server::STATUS_FAILED);
  EXPECT_EQ(tablink.Quit(), 0);
}

TEST(ServerSlots, OpenRepliesCurrentCountAndTheFirstRecordsMark) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    double current;
    double count;
    uint8_t active;
  } cases[] = {
      {"five records", FiveRows(false), 1, 5, server::LOGICAL_TRUE},
      {"first record deleted", FiveRows(true), 1, 5, server::LOGICAL_FALSE},
      {"empty table", {}, 0, 0, server::LOGICAL_FALSE},  // a slot never opened has active 0
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteBytes(dir.File("people.dbf"), TableBytes(kPeople, row.rows));
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    OpenReply open;
    uint16_t slot = tablink.Open(dir.File("people.dbf"), &open);
    ASSERT_NE(slot, 0xFFFF);
    EXPECT_EQ(open.reply.status, server::STATUS_OK);
    EXPECT_EQ(open.reply.data, Concat({DoubleBytes(row.current), DoubleBytes(row.count), {row.active}}));
    Reply atEnd = tablink.Call(server::CMD_AT_END, SlotPayload(slot));
    EXPECT_EQ(atEnd.data, std::vector<uint8_t>({row.count == 0 ? server::LOGICAL_TRUE : server::LOGICAL_FALSE}));
  }
}

TEST(ServerSlots, HostNamesFindFilesWhateverTheirCaseAndTheMemoFileBesideThem) {
  TempDir dir;
  std::vector<std::string> blocks;
  WriteBytes(dir.File("notes.dbt"), MemoBytes({"kept text"}, &blocks));
  WriteBytes(dir.File("notes.dbf"), TableBytes({{"NOTE", 'M', 10}}, {{{blocks[0]}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  uint16_t slot = tablink.Open(dir.path() + "\\NOTES.DBF");
  Reply read = tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(slot), {0, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(read.status, server::STATUS_OK);
  EXPECT_EQ(read.data, TextBytes("kept text"));
}

TEST(ServerSlots, TheMemoFileNameReplacesOnlyTheLastCharacter) {
  TempDir dir;
  std::vector<std::string> blocks;
  WriteBytes(dir.File("DATT"), MemoBytes({"memo of DATA"}, &blocks));
  WriteBytes(dir.File("DATA"), TableBytes({{"NOTE", 'M', 10}}, {{{blocks[0]}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  uint16_t slot = tablink.Open(dir.File("DATA"));
  Reply read = tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(slot), {0, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(read.status, server::STATUS_OK);
  EXPECT_EQ(read.data, TextBytes("memo of DATA"));
}

TEST(ServerSlots, AMissingMemoFileOpensAndItsMemoFieldsFailLater) {
  TempDir dir;
  const std::vector<Field> fields = {{"NAME", 'C', 4}, {"NOTE", 'M', 10}};
  WriteBytes(dir.File("lost.dbf"), TableBytes(fields, {{{"abcd", "         1"}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  OpenReply open;
  uint16_t slot = tablink.Open(dir.File("lost.dbf"), &open);
  EXPECT_EQ(open.reply.status, server::STATUS_OK);
  Reply read = tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(slot), {0, 0, 1, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(read.status, server::STATUS_FAILED);
  EXPECT_EQ(read.data, TextBytes("abcd"));  // the values before the failing one
  Reply write = tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(slot, 1, WriteText("new")));
  EXPECT_EQ(write.status, server::STATUS_FAILED);
  // The failed write left the memo field as it was: it still names block 1
  // of the missing file, and a store keeps that memo for the record.
  ASSERT_EQ(tablink.Call(server::CMD_STORE, SlotPayload(slot)).status, server::STATUS_OK);
  Reply after = tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(slot), {1, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(after.status, server::STATUS_FAILED);
  // Header of 32 bytes, two descriptors and 0x0D; NOTE after the deletion
  // byte and NAME.
  EXPECT_EQ(ReadBytes(dir.File("lost.dbf")).substr(32 + 2 * 32 + 1 + 1 + 4, 10), "         1");
}

// An empty table answers its open without setting active: the yes/no byte
// is what the slot's earlier table left there.
TEST(ServerSlots, OpeningAnEmptyTableRepliesTheActiveFlagOfTheSlotsEarlierUse) {
  struct Case {
    const char* name;
    bool firstDeleted;  // record 1 of the table opened before
    uint8_t active;
  } cases[] = {
      {"earlier record active", false, server::LOGICAL_TRUE},
      {"earlier record deleted", true, server::LOGICAL_FALSE},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteBytes(dir.File("people.dbf"), TableBytes(kPeople, FiveRows(row.firstDeleted)));
    WriteBytes(dir.File("empty.dbf"), TableBytes(kPeople, {}));
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    ASSERT_EQ(tablink.Open(dir.File("people.dbf")), 0);
    ASSERT_EQ(tablink.Call(server::CMD_CLOSE, SlotPayload(0)).status, server::STATUS_OK);
    OpenReply open;
    ASSERT_EQ(tablink.Open(dir.File("empty.dbf"), &open), 0);
    EXPECT_EQ(open.reply.status, server::STATUS_OK);
    EXPECT_EQ(open.reply.data, Concat({DoubleBytes(0), DoubleBytes(0), {row.active}}));
  }
}

TEST(ServerSlots, AFailedOpenKeepsTheSlotReservedForAnotherTry) {
  TempDir dir;
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  OpenReply open;
  uint16_t slot = tablink.Open(dir.File("missing.dbf"), &open);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(open.reply.status, server::STATUS_FAILED);
  EXPECT_EQ(open.reply.data.size(), 17u);
  WriteBytes(dir.File("late.dbf"), TableBytes(kPeople, FiveRows(false)));
  EXPECT_EQ(tablink.Call(server::CMD_SET_NAME, Concat({SlotPayload(0), TextBytes(dir.File("late.dbf"))})).status, server::STATUS_OK);
  auto second = tablink->Open(0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->reply.status, server::STATUS_OK);
  EXPECT_EQ(second->count, 5);
  // Still slot 0: the next reserve gives slot 1.
  EXPECT_EQ(tablink.Call(server::CMD_RESERVE, {}).WordAt(0), 1);
}

// Every table command with a slot number outside 0-9, and every command
// that needs an open table on a reserved slot without one: STATUS_FAILED,
// the command's reply layout, zero bytes.
TEST(ServerSlots, BadSlotNumbersAndSlotsWithoutATableAreRefusedWithTheReplyLayout) {
  struct Command {
    const char* name;
    uint16_t code;
    size_t replyLength;
    bool needsTable;
  } commands[] = {
      {"open", server::CMD_OPEN, 17, false},     {"close", server::CMD_CLOSE, 0, false},
      {"set name", server::CMD_SET_NAME, 0, false}, {"next", server::CMD_NEXT, 9, true},
      {"append", server::CMD_APPEND, 8, true},   {"insert", server::CMD_INSERT, 8, true},
      {"delete", server::CMD_DELETE, 0, true},   {"store", server::CMD_STORE, 0, true},
      {"goto", server::CMD_GOTO, 1, true},       {"pack", server::CMD_PACK, 8, true},
      {"read fields", server::CMD_READ_FIELDS, 0, true}, {"write field", server::CMD_WRITE_FIELD, 0, true},
      {"position", server::CMD_POSITION, 8, true}, {"count", server::CMD_COUNT, 8, true},
      {"at end", server::CMD_AT_END, 1, true},   {"recall", server::CMD_RECALL, 0, true},
  };
  TempDir dir;
  WriteBytes(dir.File("people.dbf"), TableBytes(kPeople, FiveRows(false)));
  const std::string before = ReadBytes(dir.File("people.dbf"));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  // Slot 0 holds an open table; slot 1 is reserved and named but not open.
  ASSERT_EQ(tablink.Open(dir.File("people.dbf")), 0);
  ASSERT_EQ(tablink.Call(server::CMD_RESERVE, {}).WordAt(0), 1);
  ASSERT_EQ(tablink.Call(server::CMD_SET_NAME, Concat({SlotPayload(1), TextBytes(dir.File("people.dbf"))})).status,
            server::STATUS_OK);
  for (const Command& command : commands) {
    for (uint16_t slot : {uint16_t{10}, uint16_t{0xFFFF}, uint16_t{1}}) {
      if (slot == 1 && !command.needsTable) continue;
      SCOPED_TRACE(std::string(command.name) + " on slot " + std::to_string(slot));
      // A payload that would do something on a good slot: record 1, field
      // 0, a text, an index list.
      std::vector<uint8_t> payload = Concat({SlotPayload(slot), {0, 0, 1, 0}, std::vector<uint8_t>(8, 0),
                                             std::vector<uint8_t>(4, 0), TextBytes("zz"), {0xFF, 0xFF}});
      if (command.code == server::CMD_GOTO) payload = Concat({SlotPayload(slot), {1, 0, 0, 0}});
      Reply reply = tablink.Call(command.code, payload);
      EXPECT_EQ(reply.status, server::STATUS_FAILED);
      EXPECT_EQ(reply.data, std::vector<uint8_t>(command.replyLength, 0));
    }
  }
  // Slot 0 and its table are as they were.
  Reply count = tablink.Call(server::CMD_COUNT, SlotPayload(0));
  EXPECT_EQ(count.status, server::STATUS_OK);
  EXPECT_EQ(DoubleIn(count.data, 0), 5);
  EXPECT_EQ(tablink.Call(server::CMD_POSITION, SlotPayload(0)).data, DoubleBytes(1));
  Reply name = tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {0, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(name.data, TextBytes("Ann       "));
  EXPECT_EQ(tablink.Call(server::CMD_CLOSE, SlotPayload(0)).status, server::STATUS_OK);
  EXPECT_EQ(ReadBytes(dir.File("people.dbf")), before);
}

TEST(ServerSlots, OpenOnASlotWithAnOpenTableFailsAndLeavesItOpen) {
  TempDir dir;
  WriteBytes(dir.File("people.dbf"), TableBytes(kPeople, FiveRows(false)));
  WriteBytes(dir.File("other.dbf"), TableBytes(kPeople, {{{"Zed", "  1"}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("people.dbf")), 0);
  ASSERT_EQ(tablink.Call(server::CMD_GOTO, Concat({SlotPayload(0), {3, 0, 0, 0}})).status, server::STATUS_OK);
  // Ten refused opens, with the name changed in between: were an engine
  // handle taken by each, nine more tables could not be opened below.
  ASSERT_EQ(tablink.Call(server::CMD_SET_NAME, Concat({SlotPayload(0), TextBytes(dir.File("other.dbf"))})).status,
            server::STATUS_OK);
  for (int i = 0; i < 10; ++i) {
    Reply again = tablink.Call(server::CMD_OPEN, SlotPayload(0));
    ASSERT_EQ(again.status, server::STATUS_FAILED);
    ASSERT_EQ(again.data, std::vector<uint8_t>(17, 0));
  }
  EXPECT_EQ(tablink.Call(server::CMD_POSITION, SlotPayload(0)).data, DoubleBytes(3));
  EXPECT_EQ(DoubleIn(tablink.Call(server::CMD_COUNT, SlotPayload(0)).data, 0), 5);
  EXPECT_EQ(tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {0, 0, 0xFF, 0xFF}})).data,
            TextBytes("Cy        "));
  for (uint16_t slot = 1; slot < 10; ++slot) {
    SCOPED_TRACE(slot);
    OpenReply open;
    ASSERT_EQ(tablink.Open(dir.File("other.dbf"), &open), slot);
    EXPECT_EQ(open.reply.status, server::STATUS_OK);
  }
}

TEST(ServerSlots, SetNameRefusesLongNamesAndNamesWithoutTerminator) {
  TempDir dir;
  // A file whose full name is exactly 60 characters.
  std::string sixty = dir.path() + "/";
  sixty += std::string(60 - sixty.size() - 4, 'n') + ".dbf";
  ASSERT_EQ(sixty.size(), 60u);
  WriteBytes(sixty, TableBytes(kPeople, FiveRows(false)));
  WriteBytes(dir.File("good.dbf"), TableBytes(kPeople, {{{"Good", "  1"}}}));
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint16_t status;
    double countAfterOpen;  // of the table the slot then opens
  } cases[] = {
      {"sixty characters are taken", Concat({SlotPayload(0), TextBytes(sixty)}), server::STATUS_OK, 5},
      {"sixty-one are refused", Concat({SlotPayload(0), TextBytes(sixty + "x")}), server::STATUS_FAILED, 1},
      {"no terminator in the message",
       Concat({SlotPayload(0), std::vector<uint8_t>(sixty.begin(), sixty.end())}), server::STATUS_FAILED, 1},
      {"no name at all", SlotPayload(0), server::STATUS_FAILED, 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    ASSERT_EQ(tablink.Call(server::CMD_RESERVE, {}).WordAt(0), 0);
    // Fill the message buffer with a terminated name behind the one under
    // test: a server that reads past the received bytes would find it.
    std::vector<uint8_t> filler = Concat({SlotPayload(0), TextBytes(dir.File("good.dbf"))});
    ASSERT_EQ(tablink.Call(server::CMD_SET_NAME, filler).status, server::STATUS_OK);
    Reply reply = tablink.Call(server::CMD_SET_NAME, row.payload);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_TRUE(reply.data.empty());
    auto open = tablink->Open(0);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->reply.status, server::STATUS_OK);
    EXPECT_EQ(open->count, row.countAfterOpen);
  }
}

TEST(ServerSlots, ATableWhoseRecordDoesNotFitTheMessageBufferIsRefused) {
  TempDir dir;
  std::vector<Field> wide;
  for (int i = 0; i < 20; ++i) wide.push_back({"F" + std::to_string(i), 'C', 250});
  std::vector<Field> fits = wide;
  wide.push_back({"LAST", 'C', 1});  // 5001 bytes of data
  WriteBytes(dir.File("wide.dbf"), TableBytes(wide, {{{"a"}}, {{"b"}}}));
  WriteBytes(dir.File("fits.dbf"), TableBytes(fits, {{{"a"}}, {{"b"}}}));  // exactly 5000
  const std::string before = ReadBytes(dir.File("wide.dbf"));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Call(server::CMD_RESERVE, {}).WordAt(0), 0);
  ASSERT_EQ(tablink.Call(server::CMD_SET_NAME, Concat({SlotPayload(0), TextBytes(dir.File("wide.dbf"))})).status,
            server::STATUS_OK);
  // Refused again and again, with nothing left open: the engine's ten
  // tables stay free for the table that fits.
  for (int i = 0; i < 11; ++i) {
    auto open = tablink->Open(0);
    ASSERT_TRUE(open);
    ASSERT_EQ(open->reply.status, server::STATUS_FAILED);
    ASSERT_EQ(tablink.Call(server::CMD_COUNT, SlotPayload(0)).status, server::STATUS_FAILED);  // no table open
  }
  ASSERT_EQ(tablink.Call(server::CMD_SET_NAME, Concat({SlotPayload(0), TextBytes(dir.File("fits.dbf"))})).status,
            server::STATUS_OK);
  auto open = tablink->Open(0);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->reply.status, server::STATUS_OK);
  EXPECT_EQ(open->count, 2);
  Reply last = tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {19, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(last.status, server::STATUS_OK);
  EXPECT_EQ(last.data.size(), 1u);  // an all-blank field: just its zero
  EXPECT_EQ(tablink.Quit(), 0);
  EXPECT_EQ(ReadBytes(dir.File("wide.dbf")), before);
}

}  // namespace
}  // namespace servertest
