// Memos of every length around the block boundaries through real tablink
// processes: a memo, a second one, and a third from a new tablink all read
// back whole, and no memo write is ever refused for the file's counter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"NOTE", 'M', 10}};

std::string Letters(size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Writes `text` as record n's memo and stores the record.
void StoreMemo(Tablink& tablink, uint32_t n, const std::string& text) {
  ASSERT_EQ(tablink.Call(server::CMD_GOTO, GotoPayload(0, n)).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(0, 1, WriteText(text))).status, server::STATUS_OK)
      << "memo of record " << n;
  ASSERT_EQ(tablink.Call(server::CMD_STORE, SlotPayload(0)).status, server::STATUS_OK);
}

std::string ReadMemo(Tablink& tablink, uint32_t n) {
  if (tablink.Call(server::CMD_GOTO, GotoPayload(0, n)).status != server::STATUS_OK) {
    return "goto failed";
  }
  Reply read = tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {1, 0, 0xFF, 0xFF}}));
  if (read.status != server::STATUS_OK) return "read failed";
  std::vector<FieldValue> values = DecodeFieldValues(read.data, {'M'});
  return values.empty() ? "nothing" : values[0].text;
}

TEST(MemoLengths, EveryLengthLeavesRoomForTheNextMemosAcrossTablinks) {
  struct Case {
    std::string name;
    std::string text;
  };
  std::vector<Case> cases;
  // Stored length = the text and its 0x1A 0x1A.
  for (size_t stored : {509u, 510u, 511u, 512u, 513u, 514u, 1021u, 1022u, 1023u, 1024u, 1025u, 1026u}) {
    cases.push_back({"stored in " + std::to_string(stored), Letters(stored - 2)});
  }
  for (size_t line : {65u, 66u, 67u}) {
    cases.push_back({"a line of " + std::to_string(line) + " and CR LF", Letters(line) + "\r\n" + Letters(20)});
  }
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::vector<std::string> blocks;
    WriteBytes(dir.File("t.dbt"), MemoBytes({}, &blocks));
    WriteBytes(dir.File("t.dbf"), TableBytes(kFields, {{{"one", ""}}, {{"two", ""}}, {{"three", ""}}}));
    {
      Tablink first;
      ASSERT_TRUE(first.ok());
      ASSERT_EQ(first.Open(dir.File("t.dbf")), 0);
      StoreMemo(first, 1, row.text);
      StoreMemo(first, 2, "the second memo");
      ASSERT_EQ(first.Call(server::CMD_CLOSE, SlotPayload(0)).status, server::STATUS_OK);
    }
    Tablink later;
    ASSERT_TRUE(later.ok());
    ASSERT_EQ(later.Open(dir.File("t.dbf")), 0);
    StoreMemo(later, 3, row.text);
    EXPECT_EQ(ReadMemo(later, 1), row.text);
    EXPECT_EQ(ReadMemo(later, 2), "the second memo");
    EXPECT_EQ(ReadMemo(later, 3), row.text);
    EXPECT_EQ(later->host().Stderr(), "") << "a repair or a failure was reported";
    ASSERT_EQ(later.Call(server::CMD_CLOSE, SlotPayload(0)).status, server::STATUS_OK);
  }
}

}  // namespace
}  // namespace servertest
