// CMD_READ_FIELDS end to end: each field type's value form, byte for byte,
// the reply limit, the end of the index list, and index lists that a host
// gets wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

std::vector<uint8_t> Indices(uint16_t slot, std::vector<uint16_t> indices, bool terminated = true) {
  std::vector<uint8_t> payload = SlotPayload(slot);
  for (uint16_t index : indices) {
    payload.push_back(static_cast<uint8_t>(index & 0xFF));
    payload.push_back(static_cast<uint8_t>(index >> 8));
  }
  if (terminated) payload.insert(payload.end(), {0xFF, 0xFF});
  return payload;
}

std::vector<uint8_t> DateBytes(int32_t day, int32_t milliseconds = 0) {
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), &day, 4);
  std::memcpy(bytes.data() + 4, &milliseconds, 4);
  return bytes;
}

// One field of one record, read on its own.
struct Case {
  const char* name;
  Field field;
  std::string stored;          // the field's bytes in the record
  std::vector<uint8_t> value;  // the reply's bytes
};

TEST(ServerRead, EachFieldTypeIsSentInItsValueForm) {
  const Case cases[] = {
      {"character: leading blanks go, trailing stay", {"C1", 'C', 10}, "  Smith   ", TextBytes("Smith   ")},
      {"character: all blanks", {"C2", 'C', 4}, "    ", {0}},
      {"character: full width", {"C3", 'C', 3}, "abc", TextBytes("abc")},
      {"numeric: blank 4 2", {"N1", 'N', 3}, " 42", DoubleBytes(42.0)},
      {"numeric: decimals", {"N2", 'N', 7, 2}, "  -3.25", DoubleBytes(-3.25)},
      {"numeric: blank", {"N3", 'N', 5}, "     ", DoubleBytes(0.0)},
      // Texts that a C library would read as a NaN or in hexadecimal are not
      // numbers here: no text can come out as the overflow marker's NaN.
      {"numeric: nan is no number", {"N4", 'N', 5}, "  nan", DoubleBytes(0.0)},
      {"numeric: inf is no number", {"N5", 'N', 5}, " -inf", DoubleBytes(0.0)},
      {"numeric: hexadecimal stops at its x", {"N6", 'N', 10}, "0x7FF8FFFF", DoubleBytes(0.0)},
      {"numeric: too large for a double", {"N7", 'N', 6}, " 1e999", DoubleBytes(HUGE_VAL)},
      {"float: the same text as numeric", {"F1", 'F', 10, 3}, "    -1.500", DoubleBytes(-1.5)},
      {"float: with an exponent", {"F2", 'F', 10}, "  1.25E+02", DoubleBytes(125.0)},
      {"float: blank", {"F3", 'F', 4}, "    ", DoubleBytes(0.0)},
      {"float: stars", {"F4", 'F', 4}, "****", {0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x7F}},
      {"logical T", {"L1", 'L', 1}, "T", {server::LOGICAL_TRUE}},
      {"logical t", {"L2", 'L', 1}, "t", {server::LOGICAL_TRUE}},
      {"logical Y", {"L3", 'L', 1}, "Y", {server::LOGICAL_TRUE}},
      {"logical y", {"L4", 'L', 1}, "y", {server::LOGICAL_TRUE}},
      {"logical F", {"L5", 'L', 1}, "F", {server::LOGICAL_FALSE}},
      {"logical n", {"L6", 'L', 1}, "n", {server::LOGICAL_FALSE}},
      {"logical ?", {"L7", 'L', 1}, "?", {server::LOGICAL_NONE}},
      {"logical blank", {"L8", 'L', 1}, " ", {server::LOGICAL_NONE}},
      {"date", {"D1", 'D', 8}, "19950315", DateBytes(DayNumberFromCivil(1995, 3, 15))},
      {"date: leap day", {"D2", 'D', 8}, "20000229", DateBytes(DayNumberFromCivil(2000, 2, 29))},
      {"date: blanks are 1 January 1900", {"D3", 'D', 8}, "        ", DateBytes(693596)},
      {"a type that sends nothing", {"X1", 'X', 3}, "abc", {}},
  };
  std::vector<Field> fields;
  Row row;
  for (const Case& c : cases) {
    fields.push_back(c.field);
    row.values.push_back(c.stored);
  }
  TempDir dir;
  WriteBytes(dir.File("types.dbf"), TableBytes(fields, {row}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("types.dbf")), 0);
  std::vector<uint8_t> all;
  std::vector<uint16_t> every;
  for (uint16_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Reply reply = tablink.Call(server::CMD_READ_FIELDS, Indices(0, {i}));
    EXPECT_EQ(reply.status, server::STATUS_OK);
    EXPECT_EQ(reply.data, cases[i].value);
    all.insert(all.end(), cases[i].value.begin(), cases[i].value.end());
    every.push_back(i);
  }
  // All at once: the values one after another, nothing between them.
  Reply reply = tablink.Call(server::CMD_READ_FIELDS, Indices(0, every));
  EXPECT_EQ(reply.status, server::STATUS_OK);
  EXPECT_EQ(reply.data, all);
}

// The star and seven bytes that make the eight one quiet NaN, whatever the
// message buffer held before.
TEST(ServerRead, AnOverflowedNumberSendsTheOverflowMarker) {
  TempDir dir;
  WriteBytes(dir.File("stars.dbf"), TableBytes({{"N", 'N', 3}, {"C", 'C', 2}}, {{{"***", "ok"}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("stars.dbf")), 0);
  Reply reply = tablink.Call(server::CMD_READ_FIELDS, Indices(0, {0, 1}));
  EXPECT_EQ(reply.status, server::STATUS_OK);
  ASSERT_EQ(reply.data.size(), 11u);
  const std::vector<uint8_t> marker = {0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x7F};
  EXPECT_EQ(std::vector<uint8_t>(reply.data.begin(), reply.data.begin() + 8), marker);
  EXPECT_EQ(std::vector<uint8_t>(reply.data.begin() + 8, reply.data.end()), TextBytes("ok"));
  // Read again after a reply that filled the buffer with other bytes.
  Reply other = tablink.Call(server::CMD_READ_FIELDS, Indices(0, {1, 1, 1, 1, 1}));
  EXPECT_EQ(other.status, server::STATUS_OK);
  reply = tablink.Call(server::CMD_READ_FIELDS, Indices(0, {0}));
  EXPECT_EQ(reply.data, marker);
}

TEST(ServerRead, MemoTextsComeFromTheMemoFile) {
  TempDir dir;
  std::vector<std::string> blocks;
  const std::string lines = "first line\r\nsecond line";
  WriteBytes(dir.File("memo.dbt"), MemoBytes({"short", lines, std::string(700, 'm')}, &blocks));
  const std::vector<Field> fields = {{"A", 'M', 10}, {"B", 'M', 10}};
  WriteBytes(dir.File("memo.dbf"),
             TableBytes(fields, {{{blocks[0], "          "}}, {{blocks[1], blocks[2]}}, {{"  0000003 ", "          "}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("memo.dbf")), 0);
  struct Step {
    const char* name;
    uint32_t record;
    std::vector<uint16_t> indices;
    std::vector<uint8_t> value;
  } steps[] = {
      {"a memo", 1, {0}, TextBytes("short")},
      {"an empty memo field takes two bytes", 1, {1}, {0, '?'}},
      {"the same memo twice", 1, {0, 0}, Concat({TextBytes("short"), TextBytes("short")})},
      {"line breaks read back as CR LF", 2, {0}, TextBytes(lines)},
      {"a memo of two blocks", 2, {1}, TextBytes(std::string(700, 'm'))},
      {"blanks among the digits", 3, {0}, TextBytes(std::string(700, 'm'))},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(tablink.Call(server::CMD_GOTO, Concat({SlotPayload(0), {static_cast<uint8_t>(step.record), 0, 0, 0}})).status,
              server::STATUS_OK);
    Reply reply = tablink.Call(server::CMD_READ_FIELDS, Indices(0, step.indices));
    EXPECT_EQ(reply.status, server::STATUS_OK);
    ASSERT_EQ(reply.data.size(), step.value.size());
    if (step.value == std::vector<uint8_t>({0, '?'})) {
      EXPECT_EQ(reply.data[0], 0);  // the second byte is not written
    } else {
      EXPECT_EQ(reply.data, step.value);
    }
  }
}

// A record of twenty text fields, the first nineteen 250 characters wide
// (each sent as 251 bytes), the last `lastWidth`; field i is filled with
// the letter 'a' + i. The reply to a read of all twenty, in order.
Reply ReadTwentyFields(uint8_t lastWidth) {
  std::vector<Field> fields;
  Row row;
  for (int i = 0; i < 20; ++i) {
    const uint8_t width = i < 19 ? 250 : lastWidth;
    fields.push_back({"F" + std::to_string(i), 'C', width});
    row.values.push_back(std::string(width, static_cast<char>('a' + i)));
  }
  TempDir dir;
  WriteBytes(dir.File("big.dbf"), TableBytes(fields, {row}));
  Tablink tablink;
  EXPECT_TRUE(tablink.ok());
  EXPECT_EQ(tablink.Open(dir.File("big.dbf")), 0);
  std::vector<uint16_t> all;
  for (uint16_t i = 0; i < 20; ++i) all.push_back(i);
  return tablink.Call(server::CMD_READ_FIELDS, Indices(0, all));
}

TEST(ServerRead, TheReplyHoldsOnlyTheValuesThatFitWhole) {
  // Twenty 250-character fields, each sent as 251 bytes: 19 fit in 5000.
  Reply reply = ReadTwentyFields(250);
  EXPECT_EQ(reply.status, server::STATUS_OK);
  ASSERT_EQ(reply.data.size(), 19u * 251u);
  EXPECT_EQ(reply.data[18 * 251], 's');
  EXPECT_EQ(reply.data.back(), 0);
}

TEST(ServerRead, AValueThatEndsExactlyAtTheLimitIsSent) {
  // After the nineteen fields' 4769 bytes, the last value takes the rest of
  // the 5000 bytes, or one byte more.
  struct Edge {
    const char* name;
    uint8_t lastWidth;
    size_t replyLength;
  } cases[] = {
      {"the last value fills the reply to 5000 bytes", 230, 5000},
      {"the last value would make it 5001 bytes", 231, 19u * 251u},
  };
  for (const Edge& row : cases) {
    SCOPED_TRACE(row.name);
    Reply reply = ReadTwentyFields(row.lastWidth);
    EXPECT_EQ(reply.status, server::STATUS_OK);
    ASSERT_EQ(reply.data.size(), row.replyLength);
    EXPECT_EQ(reply.data.back(), 0);
    EXPECT_EQ(reply.data[reply.data.size() - 2], row.replyLength == server::MAX_MESSAGE ? 't' : 's');
  }
}

TEST(ServerRead, IndexListsEndAtTheFirstIndexOutsideTheTable) {
  const std::vector<Field> fields = {{"A", 'C', 2}, {"B", 'C', 2}, {"C", 'C', 2}};
  TempDir dir;
  WriteBytes(dir.File("abc.dbf"), TableBytes(fields, {{{"aa", "bb", "cc"}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("abc.dbf")), 0);
  struct Step {
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> value;
  } steps[] = {
      {"second index equals fieldCount", Indices(0, {1, 3, 0}), TextBytes("bb")},
      {"far outside", Indices(0, {2, 0x7FFF, 0}), TextBytes("cc")},
      {"more indices than fields: the first fieldCount count",
       Indices(0, {0, 1, 2, 0, 1, 2, 0, 1, 2}), Concat({TextBytes("aa"), TextBytes("bb"), TextBytes("cc")})},
      {"no terminator: the received indices", Indices(0, {2, 1}, false), Concat({TextBytes("cc"), TextBytes("bb")})},
      {"an empty list", Indices(0, {}), {}},
      {"no list at all", SlotPayload(0), {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Reply reply = tablink.Call(server::CMD_READ_FIELDS, step.payload);
    EXPECT_EQ(reply.status, server::STATUS_OK);
    EXPECT_EQ(reply.data, step.value);
  }
}

TEST(ServerRead, IndicesAreReadOnlyFromTheReceivedBytes) {
  const std::vector<Field> fields = {{"A", 'C', 2}, {"B", 'C', 2}};
  TempDir dir;
  WriteBytes(dir.File("ab.dbf"), TableBytes(fields, {{{"aa", "bb"}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("ab.dbf")), 0);
  // A full message of index words that never ends its list.
  std::vector<uint16_t> many(2499, 1);
  Reply flood = tablink.Call(server::CMD_READ_FIELDS, Indices(0, many, false));
  EXPECT_EQ(flood.status, server::STATUS_OK);
  EXPECT_EQ(flood.data, Concat({TextBytes("bb"), TextBytes("bb")}));
  // Then a list of one index without its end: the words behind it in the
  // buffer (index 1, left from the message before) are not taken.
  Reply one = tablink.Call(server::CMD_READ_FIELDS, Indices(0, {0}, false));
  EXPECT_EQ(one.status, server::STATUS_OK);
  EXPECT_EQ(one.data, TextBytes("aa"));
}

}  // namespace
}  // namespace servertest
