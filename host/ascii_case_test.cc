/*
 * Checks caseless comparison and lowering against one table, so the two can't drift apart, and
 * that lowering leaves other bytes alone.
 */
#include "host/ascii_case.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(AsciiCase, NamesAreTheSameButForTheCaseOfTheirLetters) {
  // Some pairs differ only in bit 0x20, as letter cases do: '1' is 0x31 and '!' is 0x21, '_' is
  // 0x5F and the other 0x7F. Folding by that bit alone would wrongly match them.
  struct Case {
    const char* name;
    std::string a, b;
    bool same;
  } cases[] = {
      {"the same text", "QTY", "QTY", true},
      {"letters in the other case", "Qty_2", "qTY_2", true},
      {"both empty", "", "", true},
      {"one letter apart", "NAME", "NAMF", false},
      {"one a prefix of the other", "NAME", "NAMES", false},
      {"a digit is not a letter", "A1", "A!", false},
      {"underscore and its neighbours in the code table", "A_", "A\x7F", false},
      {"a byte above ASCII only matches itself", "CAF\xC9", "caf\xC9", true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(EqualsIgnoringCase(row.a, row.b), row.same);
    EXPECT_EQ(EqualsIgnoringCase(row.b, row.a), row.same);
    EXPECT_EQ(Lower(row.a) == Lower(row.b), row.same);
  }
}

TEST(AsciiCase, LowerChangesOnlyTheUpperCaseLetters) {
  EXPECT_EQ(Lower("Plants.DBF 42 _x"), "plants.dbf 42 _x");
  EXPECT_EQ(Lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace host
