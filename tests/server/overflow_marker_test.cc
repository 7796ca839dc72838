// The overflow marker of a numeric value (a field of asterisks) against
// numbers whose double's first byte is the byte of "*": through the host
// end and through `qhost table` (read, browse, CSV export), each number
// stays the number and only the asterisks are "too wide for its field".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/qhost/qhost_run.h"
#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

// The first numbers of `decimals` decimals from `start` on whose double's
// lowest byte, the first one sent, is 0x2A.
std::vector<std::string> NumbersWhoseFirstByteIsTheStar(int decimals, const char* sign, size_t wanted) {
  std::vector<std::string> found;
  long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  for (long n = 987654; found.size() < wanted; ++n) {
    char text[80];
    std::snprintf(text, sizeof text, "%s%ld.%0*ld", sign, n / scale, decimals, n % scale);
    double value = std::strtod(text, nullptr);
    uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    if (bytes[0] == 0x2A) found.push_back(text);
  }
  return found;
}

struct Case {
  std::string name;
  Field field;
  std::string stored;  // right-aligned in the field
  bool overflow;
  bool starByte = true;  // whether its first byte sent is 0x2A
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"56.22337, bytes 2a 74 5e 63 97 1c 4c 40", {"EXAMPLE", 'N', 10, 5}, "56.22337", false},
      {"asterisks in N(3)", {"STARS3", 'N', 3}, "***", true},
      {"asterisks in N(12,4)", {"STARS12", 'N', 12, 4}, "************", true},
      {"asterisks in F(8,2)", {"FSTARS", 'F', 8, 2}, "********", true},
      {"a plain number beside them", {"PLAIN", 'N', 6, 2}, "-1.50", false, false},
  };
  int n = 0;
  for (const std::string& number : NumbersWhoseFirstByteIsTheStar(4, "", 3))
    cases.push_back({"N(12,4) " + number, {"P" + std::to_string(n++), 'N', 12, 4}, number, false});
  for (const std::string& number : NumbersWhoseFirstByteIsTheStar(5, "-", 2))
    cases.push_back({"N(12,5) " + number, {"M" + std::to_string(n++), 'N', 12, 5}, number, false});
  for (const std::string& number : NumbersWhoseFirstByteIsTheStar(6, "", 2))
    cases.push_back({"F(14,6) " + number, {"F" + std::to_string(n++), 'F', 14, 6}, number, false});
  return cases;
}

// One record holding every case, each in its own field.
void MakeTable(const std::string& path, const std::vector<Case>& cases) {
  std::vector<Field> fields;
  Row row;
  for (const Case& c : cases) {
    fields.push_back(c.field);
    row.values.push_back(std::string(c.field.width - c.stored.size(), ' ') + c.stored);
  }
  WriteBytes(path, TableBytes(fields, {row}));
}

TEST(OverflowMarker, TheHostEndTellsTheMarkerFromNumbersThatStartWithItsByte) {
  const std::vector<Case> cases = Cases();
  TempDir dir;
  MakeTable(dir.File("t.dbf"), cases);
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("t.dbf")), 0);
  std::vector<uint16_t> every;
  std::vector<char> types;
  for (uint16_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto reply = tablink->ReadFields(0, {i});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, server::STATUS_OK);
    ASSERT_EQ(reply->data.size(), 8u);
    EXPECT_EQ(reply->data[0] == 0x2A, c.starByte) << "the first byte sent";
    std::vector<FieldValue> values = DecodeFieldValues(reply->data, {c.field.type});
    ASSERT_EQ(values.size(), 1u);
    if (c.overflow) {
      EXPECT_EQ(values[0].kind, FieldValue::Kind::kOverflow);
      EXPECT_EQ(reply->data, std::vector<uint8_t>({0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x7F}));
    } else {
      EXPECT_EQ(values[0].kind, FieldValue::Kind::kNumber);
      EXPECT_EQ(values[0].number, std::strtod(c.stored.c_str(), nullptr));
    }
    every.push_back(i);
    types.push_back(c.field.type);
  }
  // All at once, decoded one after another.
  auto reply = tablink->ReadFields(0, every);
  ASSERT_TRUE(reply);
  std::vector<FieldValue> values = DecodeFieldValues(reply->data, types);
  ASSERT_EQ(values.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(values[i].kind == FieldValue::Kind::kOverflow, cases[i].overflow) << cases[i].name;
}

// How qhost shows each case: in `read`, in a `browse` column and in a cell
// of its CSV export.
std::string Shown(const Case& c, const char* where) {
  if (c.overflow) {
    if (std::strcmp(where, "read") == 0) return "*** (too wide for its field)";
    if (std::strcmp(where, "browse") == 0) return "***";
    return "";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", c.field.decimals, std::strtod(c.stored.c_str(), nullptr));
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

TEST(OverflowMarker, QhostReadsBrowsesAndExportsEachCaseAsWhatItIs) {
  const std::vector<Case> cases = Cases();
  TempDir dir;
  MakeTable(dir.File("t.dbf"), cases);
  WriteBytes(dir.File("script.qhs"), "reserve\nname 0 t.dbf\nopen 0\nread 0\nbrowse 0\nexport 0 out.csv\n");
  TempDir runtime;
  testsupport::CommandRun run = qhosttest::RunCommand("cd " + qhosttest::Quoted(dir.path()) + " && XDG_RUNTIME_DIR=" +
                                                      qhosttest::Quoted(runtime.path()) + " PLATFORM_BACKEND=headless " +
                                                      qhosttest::Quoted(std::string(PROJECT_BIN_DIR) + "/qhost") +
                                                      " table --fail-fast script.qhs");
  ASSERT_EQ(run.exitCode, 0) << run.output;

  // read: one line per field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char line[128];
    std::snprintf(line, sizeof line, "\n    %-10s = %s\n", c.field.name.c_str(), Shown(c, "read").c_str());
    EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
  }

  // browse: the record's row, its number first.
  std::istringstream lines(run.output);
  std::string line;
  std::vector<std::string> row;
  while (std::getline(lines, line)) {
    std::vector<std::string> words = Words(line);
    if (words.size() == cases.size() + 1 && words[0] == "1") row = words;
  }
  ASSERT_EQ(row.size(), cases.size() + 1) << run.output;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(row[i + 1], Shown(cases[i], "browse")) << cases[i].name;

  // export: the header row, then the record's cells.
  std::string csv = ReadBytes(dir.File("out.csv"));
  std::string expected;
  for (const Case& c : cases) expected += c.field.name + ",";
  expected += "DELETED\r\n";
  for (const Case& c : cases) expected += Shown(c, "csv") + ",";
  expected += "false\r\n";
  EXPECT_EQ(csv, expected);
}

}  // namespace
}  // namespace servertest
