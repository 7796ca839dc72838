// The code page of a table's texts: 1252 by default, 437 or 850 as the
// header's language driver byte names them or --encoding chooses, each way
// (shown, exported, written).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/qhost_script.h"

namespace servertest {
namespace {

const std::vector<Field> kFields = {{"NAME", 'C', 8}};
constexpr size_t kLanguageDriverAt = 29;

// One record whose NAME is the bytes 0x81 0x82 0x9B ("üé¢" in 437, "üéø" in
// 850), the header naming `driver`.
void MakeTable(const TempDir& dir, uint8_t driver) {
  std::string bytes = TableBytes(kFields, {{{"\x81\x82\x9B"}}});
  bytes[kLanguageDriverAt] = static_cast<char>(driver);
  WriteBytes(dir.File("dos.dbf"), bytes);
}

TEST(QhostEncoding, TextsAreReadInTheTablesCodePage) {
  struct Case {
    const char* name;
    uint8_t driver;
    std::string options;
    std::string shown;  // UTF-8
  } cases[] = {
      {"437 from the header", 0x01, "", "\xC3\xBC\xC3\xA9\xC2\xA2"},
      {"850 from the header", 0x02, "", "\xC3\xBC\xC3\xA9\xC3\xB8"},
      {"437 chosen", 0x00, "--encoding 437", "\xC3\xBC\xC3\xA9\xC2\xA2"},
      {"chosen over the header", 0x02, "--encoding cp437", "\xC3\xBC\xC3\xA9\xC2\xA2"},
      {"1252 by default", 0x00, "", "\xC2\x81\xE2\x80\x9A\xE2\x80\xBA"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir, row.driver);
    CommandRun run = RunQhostIn(dir, "export " + row.options + " dos.dbf -", dir.File("said.txt"));
    EXPECT_EQ(run.exitCode, 0) << run.output << ReadBytes(dir.File("said.txt"));
    EXPECT_EQ(run.output, "NAME,DELETED\r\n" + row.shown + ",false\r\n");
  }
}

TEST(QhostEncoding, WritesAreStoredInTheTablesCodePage) {
  TempDir dir;
  MakeTable(dir, 0x02);
  // "ø" is 0x9B in 850; "€" is not in 850 at all.
  CommandRun run = RunTableScript(dir, "open dos.dbf\nwrite NAME \"\xC3\xB8\xE2\x82\xAC\"\nstore\nclose\n", "--fail-fast");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "  warning: NAME: 1 character not in code page 850, stored as ?\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "(slot 0: texts in code page 850, as the table's header says)")) << run.output;
  std::string bytes = ReadBytes(dir.File("dos.dbf"));
  size_t record = bytes.find('\x0D') + 1;
  EXPECT_EQ(bytes.substr(record, 9), std::string(" \x9B?      ", 9));
}

TEST(QhostEncoding, AnUnknownCodePageIsSaidAndABadOptionRefused) {
  TempDir dir;
  MakeTable(dir, 0x26);  // a Russian DOS page
  CommandRun run = RunTableScript(dir, "open dos.dbf\n");
  EXPECT_TRUE(Has(run.output, "  warning: the table names a code page qhost does not know (language driver 0x26); "
                              "its texts are read as 1252 (--encoding chooses)\n"))
      << run.output;
  CommandRun bad = RunQhostIn(dir, "export --encoding 866 dos.dbf");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.output, "qhost export: --encoding '866' is not one of 1252, 437, 850\n");
}

}  // namespace
}  // namespace servertest
