// What tablink keeps when it is killed, what a second tablink on the same
// table gets, and how a table that cannot be written is served: through
// real processes, real files and python3-dbfread as the independent reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

// NAME is field 0 and NOTE field 1 in the requests below. A record takes 1 mark byte + 8 + 10 = 19
// bytes.
const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"NOTE", 'M', 10}};

// An "r" and seven digits make 8 characters, exactly the width of NAME: Name(4) is "r0000004".
// Such a name reads back without padding, so tests can compare it as it is, while a shorter one
// comes back filled with spaces ("first   ").
std::string Name(size_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "r%07zu", i);
  return text;
}

// A table and its memo file in a directory of their own, with record n holding Name(n) and an
// empty NOTE. `dir` must stay the first member, because the initialisers of `table` and `memo`
// call it and members are built in the order they are declared.
struct Files {
  TempDir dir;
  std::string table = dir.File("t.dbf");
  std::string memo = dir.File("t.dbt");
  explicit Files(size_t records) {
    std::vector<Row> rows;
    for (size_t i = 1; i <= records; ++i) rows.push_back({{Name(i), ""}});
    std::vector<std::string> blocks;
    WriteBytes(memo, MemoBytes({}, &blocks));
    WriteBytes(table, TableBytes(kFields, rows));
  }
};

// Appends a record with this name (and memo text, when not empty); true
// when every command answered OK.
bool Append(Tablink& tablink, uint16_t slot, const std::string& name, const std::string& memo = "") {
  // The fields are filled first and CMD_APPEND comes last, so a refused field write returns before
  // any record is added.
  if (tablink.Call(server::CMD_WRITE_FIELD, host::tablink::WriteFieldPayload(slot, 0, host::tablink::WriteText(name))).status != server::STATUS_OK) return false;
  // Sent for an empty memo too, so that NOTE does not depend on what the slot held before.
  if (tablink.Call(server::CMD_WRITE_FIELD, host::tablink::WriteFieldPayload(slot, 1, host::tablink::WriteText(memo))).status != server::STATUS_OK) return false;
  return tablink.Call(server::CMD_APPEND, host::tablink::SlotPayload(slot)).status == server::STATUS_OK;
}

double Count(Tablink& tablink, uint16_t slot) { return DoubleIn(tablink.Call(server::CMD_COUNT, host::tablink::SlotPayload(slot)).data, 0); }

// The NAME and NOTE of record n as tablink reads them.
std::vector<std::string> ReadRecord(Tablink& tablink, uint16_t slot, uint32_t n) {
  std::vector<uint8_t> number(4);
  // The record number travels as four bytes, lowest first: 5003 is 0x138B and becomes 8B 13 00 00.
  for (int i = 0; i < 4; ++i) number[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  // A failure gives a list of one text instead of two values, so a caller can tell it by the size
  // or by the text in the mismatch.
  if (tablink.Call(server::CMD_GOTO, Concat({host::tablink::SlotPayload(slot), number})).status != server::STATUS_OK) return {"goto failed"};
  // After the slot come 16-bit field numbers, lowest byte first: 0, 1, and 0xFFFF to end the list.
  Reply read = tablink.Call(server::CMD_READ_FIELDS, Concat({host::tablink::SlotPayload(slot), {0, 0, 1, 0, 0xFF, 0xFF}}));
  if (read.status != server::STATUS_OK) return {"read failed"};
  std::vector<std::string> values;
  // The reply is decoded by the types given here, so they must follow the order of the fields
  // asked for.
  for (const host::tablink::FieldValue& value : host::tablink::DecodeFieldValues(read.data, {'C', 'M'})) values.push_back(value.text);
  return values;
}

// SIGKILL cannot be caught, so tablink runs none of its closing code and the files keep only what
// it had already handed to the kernel. This is the death of a process, not of the machine: data
// written but not yet on the disk still counts as kept.
void KillHard(Tablink& tablink) {
  pid_t pid = tablink->host().pid();
  // kill() takes 0 or a negative number as a whole group of processes, which could include the
  // test itself.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The process must be gone before the test goes on, since its file locks are only sure to be
  // released once it has ended.
  ASSERT_TRUE(tablink->host().WaitExit(5000).has_value()) << "tablink did not end";
}

// Appends acknowledged before a kill -9 are all found by the next tablink,
// and survive one more append and a close.
TEST(ServerCrash, AcknowledgedAppendsSurviveAKill) {
  for (size_t appended : {size_t{1}, size_t{50}, size_t{5000}}) {
    SCOPED_TRACE(std::to_string(appended) + " appends");
    const size_t before = 3;
    Files files(before);
    {
      Tablink first;
      ASSERT_TRUE(first.ok());
      ASSERT_EQ(first.Open(files.table), 0);
      // The names carry on from the records already there, so record n holds Name(n) throughout:
      // with 3 records before, the first append is record 4, "r0000004".
      for (size_t i = 1; i <= appended; ++i) ASSERT_TRUE(Append(first, 0, Name(before + i))) << "append " << i;
      KillHard(first);
    }
    Tablink second;
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(second.Open(files.table), 0) << "the killed tablink's lock is gone";
    ASSERT_EQ(Count(second, 0), static_cast<double>(before + appended));
    for (size_t n = 1; n <= before + appended; ++n) {
      std::vector<std::string> values = ReadRecord(second, 0, static_cast<uint32_t>(n));
      ASSERT_FALSE(values.empty());
      ASSERT_EQ(values[0], Name(n)) << "record " << n;
    }
    ASSERT_TRUE(Append(second, 0, "last"));
    // Closed before the independent reader looks, because an append can leave a header update to
    // be written at close.
    ASSERT_EQ(second.Call(server::CMD_CLOSE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
    DbfView view = ReadWithDbfread(files.table);
    ASSERT_TRUE(view.ok) << view.error;
    ASSERT_EQ(view.count, before + appended + 1);
    ASSERT_EQ(view.records.size(), before + appended + 1);
    // Records count from 1 and the vector from 0. The values are compared as hex text.
    for (size_t n = 1; n <= before + appended; ++n) ASSERT_EQ(view.records[n - 1].values[0], Hex(Name(n))) << n;
    // Without padding, unlike the values from ReadRecord: the reader drops the trailing spaces of
    // a character field.
    EXPECT_EQ(view.records.back().values[0], Hex("last"));
  }
}

// A deletion mark or a recall acknowledged right before a kill -9 is in the
// file: both commands write the mark through before they answer.
TEST(ServerCrash, AnAcknowledgedMarkOrRecallSurvivesAKill) {
  const struct {
    const char* name;
    uint16_t command;
    char before;
    char after;
  } cases[] = {
      {"delete", server::CMD_DELETE, ' ', '*'},
      {"recall", server::CMD_RECALL, '*', ' '},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Files files(3);
    // 32 bytes, 32 for each of the two fields and 1 end byte: 97.
    const size_t headerLength = 32 + 2 * 32 + 1;
    const size_t recordLength = 1 + 8 + 10;
    std::string table = ReadBytes(files.table);
    // The mark is the first byte of a record, so record 2's is at 97 + 19 = 116. It starts as the
    // opposite of what the command sets; otherwise the check would pass with nothing written.
    table[headerLength + recordLength] = row.before;  // record 2
    WriteBytes(files.table, table);
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    ASSERT_EQ(tablink.Open(files.table), 0);
    // Delete and recall carry only the slot and act on its current record, so record 2 is made
    // current first.
    ASSERT_EQ(tablink.Call(server::CMD_GOTO, Concat({host::tablink::SlotPayload(0), {2, 0, 0, 0}})).status,
              server::STATUS_OK);
    ASSERT_EQ(tablink.Call(row.command, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
    KillHard(tablink);
    // Read straight after the kill, before another tablink could open the table and change it.
    EXPECT_EQ(ReadBytes(files.table)[headerLength + recordLength], row.after);
    DbfView view = ReadWithDbfread(files.table);
    ASSERT_TRUE(view.ok) << view.error;
    ASSERT_EQ(view.records.size(), 3u);
    EXPECT_EQ(view.records[1].deleted, row.after == '*');
  }
}

// A memo acknowledged before a kill -9 is not overwritten by the next
// tablink's memo: both read back whole.
TEST(ServerCrash, AnAcknowledgedMemoIsNotOverwrittenAfterAKill) {
  Files files(2);
  // With the two 0x1A bytes that end a memo this is 702 bytes, more than one block of 512.
  const std::string firstText(700, 'a');  // two blocks
  const std::string secondText = "the second memo";
  {
    Tablink first;
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.Open(files.table), 0);
    ASSERT_TRUE(Append(first, 0, "first", firstText));
    KillHard(first);
  }
  Tablink second;
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second.Open(files.table), 0);
  ASSERT_TRUE(Append(second, 0, "second", secondText));
  // The table began with 2 records, so the two appends are records 3 and 4.
  EXPECT_EQ(ReadRecord(second, 0, 3), (std::vector<std::string>{"first   ", firstText}));
  EXPECT_EQ(ReadRecord(second, 0, 4), (std::vector<std::string>{"second  ", secondText}));
  ASSERT_EQ(second.Call(server::CMD_CLOSE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
  std::string memo = ReadBytes(files.memo);
  // The memo file starts with the number of its next free block; block 0 is the header.
  EXPECT_EQ(Get32(memo, 0), 4u) << "blocks 1-2 the first memo, block 3 the second";
  // Block 3 starts at byte 1536. The file ends right after the memo's end bytes, with no filling
  // up to a whole block.
  EXPECT_EQ(memo.substr(3 * 512), secondText + "\x1A\x1A");
}

// A second tablink (another runtime directory, another program) cannot open
// a table the first has open, can once it is closed, and the first's file
// is byte for byte what a single tablink makes.
TEST(ServerLock, ASecondTablinkIsRefusedUntilTheFirstCloses) {
  // The same changes are made to both tables, so that their files can be compared byte for byte at
  // the end.
  auto run = [](Tablink& tablink, uint16_t slot) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Append(tablink, slot, Name(100 + static_cast<size_t>(i))));
    ASSERT_EQ(tablink.Call(server::CMD_GOTO, Concat({host::tablink::SlotPayload(slot), {2, 0, 0, 0}})).status, server::STATUS_OK);
    ASSERT_EQ(tablink.Call(server::CMD_DELETE, host::tablink::SlotPayload(slot)).status, server::STATUS_OK);
  };
  Files alone(5);
  {
    Tablink single;
    ASSERT_TRUE(single.ok());
    ASSERT_EQ(single.Open(alone.table), 0);
    run(single, 0);
    ASSERT_EQ(single.Call(server::CMD_CLOSE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
  }
  Files shared(5);
  Tablink first;
  Tablink second;
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(first.Open(shared.table), 0);
  run(first, 0);
  // Compared with itself after the refused open rather than with the other table, whose file has
  // already been through a close.
  const std::string during = ReadBytes(shared.table);
  host::tablink::OpenReply refused;
  // The returned 0 is only the slot number; whether the table opened is in the reply's status.
  ASSERT_EQ(second.Open(shared.table, &refused), 0);
  EXPECT_EQ(refused.reply.status, server::STATUS_FAILED) << "the table is locked by the first tablink";
  EXPECT_EQ(ReadBytes(shared.table), during);
  EXPECT_EQ(second.Call(server::CMD_APPEND, host::tablink::SlotPayload(0)).status, server::STATUS_FAILED);
  ASSERT_EQ(first.Call(server::CMD_CLOSE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
  EXPECT_EQ(ReadBytes(shared.table), ReadBytes(alone.table));
  EXPECT_EQ(ReadBytes(shared.memo), ReadBytes(alone.memo));
  // The refused open left slot 0 taken. Closing it answers OK and frees it, so the next Open gets
  // 0 again.
  ASSERT_EQ(second.Call(server::CMD_CLOSE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
  host::tablink::OpenReply opened;
  ASSERT_EQ(second.Open(shared.table, &opened), 0);
  EXPECT_EQ(opened.reply.status, server::STATUS_OK) << "free once the first has closed it";
  // 5 records and 20 appends. Record 2 is only marked deleted and still counts.
  EXPECT_EQ(Count(second, 0), 25.0);
  ASSERT_EQ(second.Call(server::CMD_CLOSE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
}

// One table in two slots of one tablink: a store through one slot does not
// undo the other's.
TEST(ServerLock, TwoSlotsOnOneTableKeepBothStores) {
  Files files(10);
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(files.table), 0);
  ASSERT_EQ(tablink.Open(files.table), 1);
  auto store = [&](uint16_t slot, uint32_t n, const std::string& name) {
    // Reading makes record n current, which is the one CMD_STORE then writes. The size check
    // catches ReadRecord's one-text failures.
    ASSERT_EQ(ReadRecord(tablink, slot, n).size(), 2u);
    ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, host::tablink::WriteFieldPayload(slot, 0, host::tablink::WriteText(name))).status, server::STATUS_OK);
    ASSERT_EQ(tablink.Call(server::CMD_STORE, host::tablink::SlotPayload(slot)).status, server::STATUS_OK);
  };
  store(0, 5, "slot0");
  store(1, 6, "slot1");
  // Each record is read through the slot that did not store it.
  EXPECT_EQ(ReadRecord(tablink, 1, 5)[0], "slot0   ");
  EXPECT_EQ(ReadRecord(tablink, 0, 6)[0], "slot1   ");
  ASSERT_TRUE(Append(tablink, 1, "added"));
  // Slot 0 sees the record appended through slot 1: 10 + 1.
  EXPECT_EQ(Count(tablink, 0), 11.0);
  ASSERT_EQ(tablink.Call(server::CMD_CLOSE, host::tablink::SlotPayload(1)).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_CLOSE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
  DbfView view = ReadWithDbfread(files.table);
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.count, 11u);
  EXPECT_EQ(view.records[4].values[0], Hex("slot0"));
  EXPECT_EQ(view.records[5].values[0], Hex("slot1"));
  EXPECT_EQ(view.records[10].values[0], Hex("added"));
}

// A table on a read-only file system (root: a read-only bind mount in a
// mount namespace of its own; others: files without write permission) is
// browsed, and every change fails with nothing written.
TEST(ServerReadOnly, AReadOnlyTableIsBrowsedAndNeverChanged) {
  Files files(4);
  {
    // A memo to read back.
    Tablink writer;
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(writer.Open(files.table), 0);
    ASSERT_TRUE(Append(writer, 0, "memo", "kept text"));
    // Record 1 is marked deleted so that the pack further down has something to remove.
    ASSERT_EQ(writer.Call(server::CMD_GOTO, Concat({host::tablink::SlotPayload(0), {1, 0, 0, 0}})).status, server::STATUS_OK);
    ASSERT_EQ(writer.Call(server::CMD_DELETE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
    ASSERT_EQ(writer.Call(server::CMD_CLOSE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
  }
  std::unique_ptr<TempDir> runtime;
  std::unique_ptr<TablinkClient> client;
  TempDir scripts;
  // Root may write to files whatever their permission bits say, so only a read-only mount stops
  // it.
  if (geteuid() == 0) {
    if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a read-only mount";
    // tablink started inside a mount namespace where the table's directory
    // is mounted read-only.
    std::string script = scripts.File("read-only-tablink");
    // The directory and the program reach the inner shell as $1 and $2. The mount exists only in
    // the new namespace, so the test still reads the files by the same paths. Each exec replaces
    // the shell before it, so the process the client started becomes tablink itself.
    WriteBytes(script, "#!/bin/sh\nexec unshare -m sh -c 'mount --bind -o ro \"$1\" \"$1\" && exec \"$2\"' sh '" +
                           files.dir.path() + "' '" + std::string(PROJECT_BIN_DIR) + "/tablink'\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    runtime = std::make_unique<TempDir>();
    TablinkClient::Options options;
    options.program = script;
    options.environment = {{"XDG_RUNTIME_DIR", runtime->path()}, {"PLATFORM_BACKEND", "headless"}};
    options.timeoutMs = 10000;
    std::string error;
    client = TablinkClient::Start(options, &error);
    ASSERT_NE(client, nullptr) << error;
  } else {
    ASSERT_EQ(chmod(files.table.c_str(), 0444), 0);
    ASSERT_EQ(chmod(files.memo.c_str(), 0444), 0);
  }
  // Taken after the writer has closed the table and before the read-only tablink opens it.
  const std::string tableBefore = ReadBytes(files.table);
  const std::string memoBefore = ReadBytes(files.memo);
  std::unique_ptr<Tablink> plain;
  if (!client) plain = std::make_unique<Tablink>();
  TablinkClient& tablink = client ? *client : plain->client();
  // No reply at all is turned into 0xFFFF, so the checks can compare plain numbers.
  auto call = [&](uint16_t code, const std::vector<uint8_t>& payload) {
    auto reply = tablink.Call(code, payload);
    return reply ? reply->status : uint16_t{0xFFFF};
  };
  ASSERT_EQ(call(server::CMD_RESERVE, {}), server::STATUS_OK);
  ASSERT_EQ(call(server::CMD_SET_NAME, Concat({host::tablink::SlotPayload(0), TextBytes(files.table)})), server::STATUS_OK);
  auto opened = tablink.Open(0);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->reply.status, server::STATUS_OK) << "a read-only table opens";
  EXPECT_EQ(opened->count, 5.0);
  // Every read works.
  for (uint32_t n = 2; n <= 5; ++n) {
    std::vector<uint8_t> number = {static_cast<uint8_t>(n), 0, 0, 0};
    ASSERT_EQ(call(server::CMD_GOTO, Concat({host::tablink::SlotPayload(0), number})), server::STATUS_OK);
  }
  auto read = tablink.Call(server::CMD_READ_FIELDS, Concat({host::tablink::SlotPayload(0), {0, 0, 1, 0, 0xFF, 0xFF}}));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->status, server::STATUS_OK);
  std::vector<host::tablink::FieldValue> values = host::tablink::DecodeFieldValues(read->data, {'C', 'M'});
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].text, "kept text");
  // Every change fails.
  struct Change {
    const char* name;
    uint16_t code;
    std::vector<uint8_t> payload;
  } changes[] = {
      {"memo write", server::CMD_WRITE_FIELD, host::tablink::WriteFieldPayload(0, 1, host::tablink::WriteText("new memo"))},
      {"store", server::CMD_STORE, host::tablink::SlotPayload(0)},
      {"append", server::CMD_APPEND, host::tablink::SlotPayload(0)},
      {"insert", server::CMD_INSERT, host::tablink::SlotPayload(0)},
      {"delete", server::CMD_DELETE, host::tablink::SlotPayload(0)},
      {"recall", server::CMD_RECALL, host::tablink::SlotPayload(0)},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_EQ(call(change.code, change.payload), server::STATUS_FAILED);
  }
  EXPECT_EQ(call(server::CMD_PACK, host::tablink::SlotPayload(0)), server::STATUS_FAILED) << "record 1 is marked deleted";
  // Closing answers OK because the failed changes left nothing to write back. The files are
  // compared after it, so a late write at close would show too.
  EXPECT_EQ(call(server::CMD_CLOSE, host::tablink::SlotPayload(0)), server::STATUS_OK);
  EXPECT_EQ(ReadBytes(files.table), tableBefore);
  EXPECT_EQ(ReadBytes(files.memo), memoBefore);
}

}  // namespace
}  // namespace servertest
