// Random command frames at a real tablink: random table commands, slots
// and payload bytes. The server must stay up, answer every command with
// the reply layout of that command, and leave tables that open again.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

// The table commands and the length of their replies (-1: 0 to 5000).
const std::map<uint16_t, int> kReplyLength = {
    {server::CMD_OPEN, 17},      {server::CMD_CLOSE, 0},    {server::CMD_NEXT, 9},        {server::CMD_APPEND, 8},
    {server::CMD_INSERT, 8},     {server::CMD_DELETE, 0},   {server::CMD_STORE, 0},       {server::CMD_GOTO, 1},
    {server::CMD_PACK, 8},       {server::CMD_READ_FIELDS, -1}, {server::CMD_WRITE_FIELD, 0}, {server::CMD_POSITION, 8},
    {server::CMD_COUNT, 8},      {server::CMD_AT_END, 1},   {server::CMD_SET_NAME, 0},    {server::CMD_RESERVE, 2},
};

TEST(ServerRandomFrames, TheServerAnswersEveryFrameWithItsCommandsLayout) {
  TempDir dir;
  std::vector<std::string> blocks;
  WriteBytes(dir.File("a.dbt"), MemoBytes({"first memo", "second"}, &blocks));
  const std::vector<Field> fields = {{"NAME", 'C', 8}, {"SUM", 'N', 7, 2}, {"WHEN", 'D', 8},
                                     {"OK", 'L', 1},   {"NOTE", 'M', 10}, {"ODD", 'X', 2}};
  std::vector<Row> rows;
  for (int i = 0; i < 12; ++i)
    rows.push_back({{"name" + std::to_string(i), "   1.25", "19990909", i % 2 ? "T" : "F",
                     blocks[static_cast<size_t>(i % 2)], "xy"},
                    i % 5 == 0});
  const std::vector<std::string> tables = {dir.File("a.dbf"), dir.File("b.dbf")};
  WriteBytes(tables[0], TableBytes(fields, rows));
  WriteBytes(tables[1], TableBytes({{"N", 'N', 4}, {"C", 'C', 3}}, {{{"   1", "abc"}}, {{"   2", "def"}}}));

  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  std::vector<uint16_t> codes;
  for (const auto& [code, length] : kReplyLength) codes.push_back(code);
  const uint32_t seed = 20240630;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };

  auto reopen = [&] {
    for (uint16_t slot = 0; slot < 2; ++slot) {
      // Any of these may be refused (a slot not open yet, a table the
      // frames spoilt); the frames that follow only need the slots tried.
      (void)tablink.Call(server::CMD_CLOSE, SlotPayload(slot));
      (void)tablink.Call(server::CMD_SET_NAME, Concat({SlotPayload(slot), TextBytes(tables[slot])}));
      (void)tablink.Call(server::CMD_OPEN, SlotPayload(slot));
    }
  };
  std::map<uint16_t, int> succeeded;
  reopen();
  for (int frame = 0; frame < 20000; ++frame) {
    if (frame % 400 == 0) reopen();
    uint16_t code = codes[below(static_cast<uint32_t>(codes.size()))];
    uint16_t slot = below(10) < 8 ? static_cast<uint16_t>(below(3)) : static_cast<uint16_t>(random());
    size_t length = below(20) == 0 ? below(server::MAX_MESSAGE + 100) : below(40);
    std::vector<uint8_t> payload(length);
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
    if (length >= 2 && below(4) != 0) {
      payload[0] = static_cast<uint8_t>(slot);
      payload[1] = static_cast<uint8_t>(slot >> 8);
    }
    // Mostly small field indices and record numbers, so that the commands
    // reach their work and not only their checks.
    if (length >= 4 && below(2) == 0) {
      payload[2] = static_cast<uint8_t>(below(8));
      payload[3] = below(4) == 0 ? 0xFF : 0;
      if (code == server::CMD_GOTO && length >= 6) payload[4] = payload[5] = 0;
    }
    auto reply = tablink->Call(code, payload);
    ASSERT_TRUE(reply) << "frame " << frame << " code " << std::hex << code << ": " << tablink->lastError();
    ASSERT_TRUE(reply->status == server::STATUS_OK || reply->status == server::STATUS_FAILED) << "frame " << frame;
    if (reply->status == server::STATUS_OK) ++succeeded[code];
    int expected = kReplyLength.at(code);
    if (expected >= 0) {
      ASSERT_EQ(reply->data.size(), static_cast<size_t>(expected)) << "frame " << frame << " code " << std::hex << code;
    } else {
      ASSERT_LE(reply->data.size(), server::MAX_MESSAGE) << "frame " << frame;
    }
  }
  // The frames reached the work of the commands, not only their checks.
  for (uint16_t code : {server::CMD_NEXT, server::CMD_GOTO, server::CMD_READ_FIELDS, server::CMD_WRITE_FIELD, server::CMD_STORE, server::CMD_APPEND, server::CMD_INSERT,
                        server::CMD_DELETE, server::CMD_PACK})
    EXPECT_GT(succeeded[code], 0) << "code " << std::hex << code;
  EXPECT_EQ(tablink.Quit(), 0);

  // What is left on disk opens again and every record loads.
  Tablink again;
  ASSERT_TRUE(again.ok());
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    OpenReply open;
    uint16_t slot = again.Open(table, &open);
    ASSERT_NE(slot, 0xFFFF);
    ASSERT_EQ(open.reply.status, server::STATUS_OK);
    std::string file = ReadBytes(table);
    EXPECT_EQ(open.count, Get32(file, 4));
    for (uint32_t record = 1; record <= static_cast<uint32_t>(open.count); ++record) {
      Reply moved = again.Call(server::CMD_GOTO, Concat({SlotPayload(slot), {static_cast<uint8_t>(record),
                                                                     static_cast<uint8_t>(record >> 8), 0, 0}}));
      ASSERT_EQ(moved.status, server::STATUS_OK) << "record " << record;
    }
  }
}

}  // namespace
}  // namespace servertest
