// Tables as they are found in use (made by tests/interop/found_tables.py,
// byte by byte, in a temporary directory) read in tablink and in Debian's
// python3-dbfread at its default settings, side by side: descriptors ended
// by a line feed, an empty table cut behind them, F fields, fields of
// asterisks, numbers whose double starts with the byte of "*", 128 fields.
// Tables of other kinds (their version bytes) and of 129 fields, which
// dbfread reads, are refused by tablink with a reason line that says what
// they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"
#include "tests/support/command_run.h"

namespace servertest {
namespace {

using namespace host::tablink;

// One script does two jobs: "make DIR" writes the tables and lists them, "read PATH" prints one
// table as dbfread sees it.
const std::string kMaker = std::string(PROJECT_SOURCE_ROOT) + "/tests/interop/found_tables.py";
// A reply is the marker only when all eight bytes match. An ordinary number's double can also
// begin with 0x2A, so the first byte alone does not tell the two apart.
const std::vector<uint8_t> kOverflowMarker = {0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x7F};

// What dbfread read: the fields, and per record its mark and each field's
// value token with the field's bytes as the file holds them.
struct PeerField {
  // The name, type, width and decimals are compared one for one with the layout that
  // ReadTableLayout finds.
  std::string name;
  char type = 0;
  int width = 0, decimals = 0;
};
struct PeerCell {
  // The prefix says how to compare: i: and f: are followed by decimal text, s: by hex digits. Text
  // goes as hex because a blank in it would split the cell when the line is read word by word.
  std::string value;  // None, True, False, i:N, f:X, d:yyyy-mm-dd, s:HEX
  // Kept beside the value because None alone does not say why there is no number: asterisks and
  // blanks both give None, yet tablink answers them differently.
  std::string raw;    // the field's bytes
};
struct PeerRecord {
  bool deleted = false;
  // In the order of PeerView::fields, so the cell at index i belongs to the field at index i.
  std::vector<PeerCell> cells;
};
struct PeerView {
  // Stays false until the script has ended with exit code 0 and its output is parsed; until then
  // error holds the reason.
  bool ok = false;
  std::string error;
  std::vector<PeerField> fields;
  std::vector<PeerRecord> records;
};

// Turns each pair of hex digits into one byte, so "416E6E" gives "Ann". An empty string gives an
// empty one and an odd last digit is dropped; a pair that does not start as a hex number makes
// std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Runs the script's "read" and parses its lines: "field NAME TYPE WIDTH DECIMALS" and "record MARK
// CELL CELL ...". Lines of another kind are skipped. Standard error is joined to the output, so a
// Python failure ends up in view.error.
PeerView ReadInDbfread(const std::string& path) {
  PeerView view;
  testsupport::CommandRun run =
      testsupport::RunShell("/usr/bin/python3 " + testsupport::ShellQuoted(kMaker) + " read " + testsupport::ShellQuoted(path) + " 2>&1");
  if (!run.started || run.exitCode != 0) {
    view.error = run.started ? run.output : "cannot run python3";
    return view;
  }
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "field") {
      PeerField field;
      std::string type;
      words >> field.name >> type >> field.width >> field.decimals;
      field.type = type.empty() ? 0 : type[0];
      view.fields.push_back(field);
    } else if (kind == "record") {
      PeerRecord record;
      int mark = 0;
      words >> mark;
      // A mark of 1 means deleted; any other number leaves the record live.
      record.deleted = mark == 1;
      std::string cell;
      while (words >> cell) {
        // The cell is cut at its last bar, since the hex digits behind it can hold none.
        // "i:7|202037" gives the value "i:7" and the raw bytes "  7". Each cell needs its bar,
        // even when no bytes follow it.
        size_t bar = cell.rfind('|');
        record.cells.push_back({cell.substr(0, bar), FromHex(cell.substr(bar + 1))});
      }
      view.records.push_back(record);
    }
  }
  view.ok = true;
  return view;
}

// Makes the tables in `dir`; each table's name and whether tablink serves it.
std::map<std::string, bool> MakeTables(const TempDir& dir) {
  // Keyed by name, so the tests go through the tables in name order and a name listed twice would
  // keep its last entry.
  std::map<std::string, bool> made;
  testsupport::CommandRun run = testsupport::RunShell("/usr/bin/python3 " + testsupport::ShellQuoted(kMaker) + " make " +
                                                      testsupport::ShellQuoted(dir.path()) + " 2>&1");
  // EXPECT and not ASSERT, because gtest's fatal checks can only stand in functions that return
  // void. After a failure the map may be empty, which the callers have to catch themselves.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::istringstream lines(run.output);
  std::string name;
  // Each line is a name and a number; 1 means that tablink serves the table, anything else that it
  // refuses it.
  int served = 0;
  while (lines >> name >> served) made[name] = served == 1;
  return made;
}

// Empty bytes do not count as asterisks, but they do count as blank in AllBlank, so a field
// without bytes is expected to read as a blank one.
bool AllStars(const std::string& raw) { return !raw.empty() && raw.find_first_not_of('*') == std::string::npos; }
bool AllBlank(const std::string& raw) { return raw.find_first_not_of(' ') == std::string::npos; }

// Works on its own copy. Only tablink's text is trimmed before the comparison, since it comes
// padded to the field width while dbfread's comes without the padding.
std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One value as tablink sent it against the same value as dbfread read it.
void ExpectSameValue(const PeerField& field, const PeerCell& peer, const FieldValue& value) {
  // The field type picks the rule. An ASSERT that fails here leaves only this function, so the
  // caller goes on with the next field.
  switch (field.type) {
    case 'C':
      ASSERT_EQ(value.kind, FieldValue::Kind::kText);
      // The substr(2) skips the "s:" before the hex digits; None counts as empty text.
      EXPECT_EQ(WithoutTrailingBlanks(value.text), peer.value == "None" ? "" : FromHex(peer.value.substr(2)));
      break;
    case 'N':
    case 'F':
      // The raw bytes choose the case, not the value token: asterisks must give the overflow kind,
      // blanks the number 0, and anything else a number to be compared.
      if (AllStars(peer.raw)) {
        // Too wide for its field: no value in dbfread, the marker in tablink.
        EXPECT_EQ(peer.value, "None");
        EXPECT_EQ(value.kind, FieldValue::Kind::kOverflow);
      } else if (AllBlank(peer.raw)) {
        EXPECT_EQ(peer.value, "None");
        ASSERT_EQ(value.kind, FieldValue::Kind::kNumber);
        EXPECT_EQ(value.number, 0.0) << "a blank number reads as 0";
      } else {
        ASSERT_EQ(value.kind, FieldValue::Kind::kNumber) << "a number taken for the overflow marker";
        // Both ends convert the decimal text to the nearest double: bit for bit.
        ASSERT_GT(peer.value.size(), 2u);
        // Skips the two characters of "i:" or "f:", so "f:-2.25" is converted from "-2.25". The
        // size check before it makes sure something follows the prefix.
        EXPECT_EQ(value.number, std::strtod(peer.value.c_str() + 2, nullptr)) << peer.raw;
      }
      break;
    case 'D':
      ASSERT_EQ(value.kind, FieldValue::Kind::kDate);
      if (peer.value == "None") {
        // The day number counts 1 January of year 1 as day 1: 1899 years of 365 days are 693135,
        // their 460 leap days make 693595, and the next day is 693596.
        EXPECT_EQ(value.date.day, 693596) << "a blank date reads as 1 January 1900";
      } else {
        EXPECT_EQ("d:" + FormatDateValue(value.date), peer.value);
      }
      break;
    case 'L':
      ASSERT_EQ(value.kind, FieldValue::Kind::kLogical);
      // Three outcomes: a token that is neither True nor False must arrive as LOGICAL_NONE, not as
      // false.
      EXPECT_EQ(value.logical, peer.value == "True"    ? server::LOGICAL_TRUE
                               : peer.value == "False" ? server::LOGICAL_FALSE
                                                       : server::LOGICAL_NONE);
      break;
    default:
      // A type added to the served tables needs a case above, or each of its values fails here.
      ADD_FAILURE() << "a field type the tables do not hold: " << field.type;
  }
}

// Each served table is checked along two paths: its field list through ReadTableLayout, its
// records through a running tablink, both against one reading by dbfread. Every table gets a
// Tablink of its own, so slot 0 and the error output start fresh.
TEST(FoundTables, EveryServedTableReadsValueForValueAsDbfreadReadsIt) {
  TempDir dir;
  std::map<std::string, bool> tables = MakeTables(dir);
  ASSERT_FALSE(tables.empty());
  // Counted so that the test cannot pass merely because the special cases were absent from the
  // tables.
  size_t servedTables = 0, overflows = 0, starByteNumbers = 0;
  for (const auto& [name, served] : tables) {
    if (!served) continue;
    ++servedTables;
    SCOPED_TRACE(name);
    const std::string path = dir.File(name + ".dbf");
    PeerView peer = ReadInDbfread(path);
    ASSERT_TRUE(peer.ok) << peer.error;

    // The host end's own reading of the field list agrees with dbfread's.
    TableLayout layout;
    std::string error;
    ASSERT_TRUE(ReadTableLayout(path, &layout, &error)) << error;
    // The loop below indexes both lists with one i, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(layout.fields.size(), peer.fields.size());
    std::vector<char> types;
    std::vector<uint16_t> indices;
    for (size_t i = 0; i < peer.fields.size(); ++i) {
      EXPECT_EQ(layout.fields[i].name, peer.fields[i].name);
      EXPECT_EQ(layout.fields[i].type, peer.fields[i].type);
      EXPECT_EQ(layout.fields[i].width, peer.fields[i].width);
      EXPECT_EQ(layout.fields[i].decimals, peer.fields[i].decimals);
      types.push_back(peer.fields[i].type);
      // Indices run from 0 in table order, which lets types[index] find the type that belongs to a
      // reply.
      indices.push_back(static_cast<uint16_t>(i));
    }

    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    OpenReply opened;
    ASSERT_EQ(tablink.Open(path, &opened), 0);
    ASSERT_EQ(opened.reply.status, server::STATUS_OK) << tablink->host().Stderr();
    ASSERT_EQ(opened.count, static_cast<double>(peer.records.size()));
    for (size_t n = 0; n < peer.records.size(); ++n) {
      SCOPED_TRACE("record " + std::to_string(n + 1));
      const uint32_t number = static_cast<uint32_t>(n + 1);
      // Records are numbered from 1 while n starts at 0. Only the lowest of the four number bytes
      // is filled in, so the tables read here must hold at most 255 records.
      Reply moved = tablink.Call(server::CMD_GOTO, Concat({SlotPayload(0), {static_cast<uint8_t>(number), 0, 0, 0}}));
      ASSERT_EQ(moved.status, server::STATUS_OK);
      // Moving to a deleted record still succeeds; the first byte of the reply is what tells it
      // from a live one.
      EXPECT_EQ(moved.data.at(0), peer.records[n].deleted ? server::LOGICAL_FALSE : server::LOGICAL_TRUE);
      // Each field alone, so that a field of 128 fits one reply; then the
      // values one after another as a host decodes a whole record.
      std::vector<FieldValue> values;
      for (uint16_t index : indices) {
        auto read = tablink->ReadFields(0, {index});
        ASSERT_TRUE(read);
        ASSERT_EQ(read->status, server::STATUS_OK);
        std::vector<FieldValue> one = DecodeFieldValues(read->data, {types[index]});
        ASSERT_EQ(one.size(), 1u);
        values.push_back(one[0]);
        if (one[0].kind == FieldValue::Kind::kOverflow) {
          // The decoder has already called it an overflow; this also holds the reply to exactly
          // the marker's eight bytes, with nothing after them.
          EXPECT_EQ(read->data, kOverflowMarker);
          ++overflows;
        }
        // These are the numbers that a decoder looking only at the first byte would take for the
        // marker.
        if (one[0].kind == FieldValue::Kind::kNumber && read->data[0] == 0x2A) ++starByteNumbers;
      }
      // Guards the indexing of cells below: one cell per field, in the same order.
      ASSERT_EQ(peer.records[n].cells.size(), values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("field " + peer.fields[i].name);
        ExpectSameValue(peer.fields[i], peer.records[n].cells[i], values[i]);
      }
      // Small tables are read a second time with all fields in one reply, to show that the decoder
      // finds each value's start when others precede it. Only the kinds are compared, as the
      // values were checked above.
      if (indices.size() <= 16) {
        auto whole = tablink->ReadFields(0, indices);
        ASSERT_TRUE(whole);
        std::vector<FieldValue> decoded = DecodeFieldValues(whole->data, types);
        ASSERT_EQ(decoded.size(), values.size());
        for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i].kind, values[i].kind) << peer.fields[i].name;
      }
    }
    // Checked after the last record, so it covers the open, the moves and the reads together.
    EXPECT_EQ(tablink->host().Stderr(), "") << "a served table gives no reason line";
  }
  // Lower bounds, so tables can be added without changing them, while removing the special ones
  // fails.
  EXPECT_GE(servedTables, 6u);
  // The cases the tables are there for were met.
  EXPECT_GE(overflows, 6u) << "fields of asterisks";
  EXPECT_GE(starByteNumbers, 8u) << "numbers whose double starts with 0x2A";
}

TEST(FoundTables, TablesOfOtherKindsAreRefusedSayingWhatTheyAre) {
  TempDir dir;
  std::map<std::string, bool> tables = MakeTables(dir);
  // The common end of the version byte reasons; the table with too many fields has a reason of its
  // own.
  const std::string served = "; tablink serves dBASE III tables (0x03, 0x83) (204)";
  const std::map<std::string, std::string> reasons = {
      {"v02", "version byte 0x02: a FoxBASE table" + served},
      {"v30", "version byte 0x30: a Visual FoxPro table" + served},
      {"v31", "version byte 0x31: a Visual FoxPro table with autoincrement fields" + served},
      {"v32", "version byte 0x32: a Visual FoxPro table with varchar or varbinary fields" + served},
      {"v8b", "version byte 0x8B: a dBASE IV table with a memo file" + served},
      {"v8c", "version byte 0x8C: a dBASE 7 table with a memo file" + served},
      {"vf5", "version byte 0xF5: a FoxPro table with a memo file" + served},
      {"fields129",
       "the table has more than 128 fields (its header has room for 129 field descriptors); tablink serves at most "
       "128 (213)"},
  };
  size_t refused = 0;
  for (const auto& [name, isServed] : tables) {
    if (isServed) continue;
    ++refused;
    SCOPED_TRACE(name);
    // Must come before reasons.at(name) below, which throws for a name that is not listed.
    ASSERT_EQ(reasons.count(name), 1u) << "a refused table with no reason in this test";
    const std::string path = dir.File(name + ".dbf");
    // The peer reads it: the file is a table of its kind, not a broken one.
    PeerView peer = ReadInDbfread(path);
    ASSERT_TRUE(peer.ok) << peer.error;
    EXPECT_FALSE(peer.records.empty());
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    OpenReply opened;
    // Open returns 0 although the table is refused: the exchange itself worked, and the refusal is
    // in the status of the reply.
    ASSERT_EQ(tablink.Open(path, &opened), 0);
    EXPECT_EQ(opened.reply.status, server::STATUS_FAILED);
    // Compares the whole error output, so a second line would fail as well.
    EXPECT_EQ(tablink->host().Stderr(), "tablink: open slot 0: " + path + ": " + reasons.at(name) + "\n");
  }
  // Table names are unique and each refused one was found in reasons, so equal counts mean that no
  // listed reason went untested.
  EXPECT_EQ(refused, reasons.size());
}

// Refusals of headers that are not tables name the values they found.
TEST(FoundTables, RefusedHeadersNameWhatTheyFound) {
  TempDir dir;
  const std::vector<Field> fields = {{"NAME", 'C', 8}, {"QTY", 'N', 5}};
  // Builds a sound table of one record and overwrites two header bytes, low byte first: 52 is
  // stored as 0x34 0x00. Offset 8 holds the header length and offset 10 the record length.
  auto withHeader = [&](size_t offset, uint16_t value) {
    std::string bytes = TableBytes(fields, {{{"Ann", "    1"}}});
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
    return bytes;
  };
  // The expected numbers follow from the two fields. The record is 1 + 8 + 5 = 14 bytes. The
  // descriptors end at 32 + 2 * 32 = 96, and one closing byte makes the header 97. Descriptor 2
  // covers bytes 64 to 95, so a cut at 70 falls inside it.
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"record length", withHeader(10, 52),
       "not a dBASE III table: the header gives a record length of 52, the fields add up to 14 (2 fields and the "
       "deletion mark) (205)"},
      {"header length inside the descriptors", withHeader(8, 80),
       "not a dBASE III table: the header gives a header length of 80, its 2 field descriptors end at byte 96 (207)"},
      {"a file cut inside its descriptors", TableBytes(fields, {}).substr(0, 70),
       "not a dBASE III table: the file ends at byte 70, inside field descriptor 2 (the header gives a header length "
       "of 97) (212)"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Each case overwrites the same file; the Tablink of the case before has gone out of scope by
    // then.
    WriteBytes(dir.File("t.dbf"), row.bytes);
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    OpenReply opened;
    ASSERT_EQ(tablink.Open(dir.File("t.dbf"), &opened), 0);
    EXPECT_EQ(opened.reply.status, server::STATUS_FAILED);
    EXPECT_EQ(tablink->host().Stderr(), "tablink: open slot 0: " + dir.File("t.dbf") + ": " + row.reason + "\n");
  }
}

// F fields take numbers as N fields do, and dbfread reads back what was
// written.
TEST(FoundTables, FloatFieldsAreWrittenAsNumbersAreAndReadBackInDbfread) {
  TempDir dir;
  const std::vector<Field> fields = {{"NAME", 'C', 6}, {"RATE", 'F', 10, 3}, {"WHOLE", 'F', 4}};
  WriteBytes(dir.File("f.dbf"), TableBytes(fields, {{{"Ann", "     1.500", "   7"}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("f.dbf")), 0);
  // The rows run in order against one open table. The refused 12345 needs five characters in a
  // field of four, and the 42 after it shows that the field still takes a value.
  struct Write {
    const char* name;
    uint16_t index;
    WriteValue value;
    uint16_t status;
    std::string reason;
  } writes[] = {
      {"a number into F(10,3)", 1, WriteNumber(-2.25), server::STATUS_OK, ""},
      {"too wide for F(4)", 2, WriteNumber(12345), server::STATUS_FAILED,
       "tablink: write slot 0: field WHOLE (F, width 4): the value 12345 is wider than the field\n"},
      {"a whole number into F(4)", 2, WriteNumber(42), server::STATUS_OK, ""},
  };
  // The error output keeps growing, so each row compares only what was added since the row before.
  // An empty reason means that the write must add nothing.
  size_t seen = tablink->host().Stderr().size();
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    auto reply = tablink->WriteField(0, write.index, write.value);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, write.status);
    std::string all = tablink->host().Stderr();
    EXPECT_EQ(all.substr(seen), write.reason);
    seen = all.size();
  }
  auto read = tablink->ReadFields(0, {1, 2});
  ASSERT_TRUE(read);
  std::vector<FieldValue> values = DecodeFieldValues(read->data, {'F', 'F'});
  ASSERT_EQ(values.size(), 2u);
  // Exact comparison is sound here, as -2.25 and 42 have exact doubles.
  EXPECT_EQ(values[0].number, -2.25);
  EXPECT_EQ(values[1].number, 42.0);
  // Store and Close come before the file is read, so that the check below sees the finished table.
  auto stored = tablink->Store(0);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, server::STATUS_OK);
  auto closed = tablink->Close(0);
  ASSERT_TRUE(closed);
  const std::string file = ReadBytes(dir.File("f.dbf"));
  // The header length at offset 8 is where the first record starts, and + 1 steps over its
  // deletion mark. The 20 characters are the widths 6 + 10 + 4, with both numbers set to the right
  // and RATE filled up to three decimals.
  EXPECT_EQ(file.substr(Get16(file, 8) + 1, 20), "Ann       -2.250  42");
  PeerView peer = ReadInDbfread(dir.File("f.dbf"));
  ASSERT_TRUE(peer.ok) << peer.error;
  ASSERT_EQ(peer.records.size(), 1u);
  ASSERT_EQ(peer.records[0].cells.size(), 3u);
  EXPECT_EQ(peer.records[0].cells[1].value, "f:-2.25");
  // An F field comes back as a float even when its text has no decimal point, hence "f:42.0" for "
  // 42".
  EXPECT_EQ(peer.records[0].cells[2].value, "f:42.0");
}

// A field of a type tablink does not serve is named once at the open,
// sends nothing and refuses a write; the fields around it work.
TEST(FoundTables, AFieldOfAnUnservedTypeIsNamedAtTheOpenAndRefusesWrites) {
  TempDir dir;
  const std::vector<Field> fields = {{"NAME", 'C', 6}, {"PIC", 'G', 10}, {"QTY", 'N', 3}, {"RAW", 'B', 8}};
  WriteBytes(dir.File("g.dbf"), TableBytes(fields, {{{"Ann", "        12", "  7", "ABCDEFGH"}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("g.dbf")), 0);
  EXPECT_EQ(tablink->host().Stderr(),
            "tablink: open slot 0: field PIC (G, width 10), field RAW (B, width 8): tablink does not serve fields of "
            "these types (it serves C, N, F, D, L and M); a read sends nothing for them and a write is refused\n");
  size_t seen = tablink->host().Stderr().size();
  // NAME is asked for last although it is the table's first field, so the reply also shows that
  // values come in the order of the request.
  auto read = tablink->ReadFields(0, {1, 2, 3, 0});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, server::STATUS_OK);
  // The reply is 14 bytes, 8 for the double and 6 for the text. With no placeholder for PIC or
  // RAW, a decoder must leave such fields out of its type list.
  EXPECT_EQ(read->data, Concat({DoubleBytes(7.0), TextBytes("Ann   ")})) << "nothing is sent for G and B";
  EXPECT_EQ(tablink->host().Stderr().size(), seen) << "the open said it once";
  auto wrote = tablink->WriteField(0, 1, WriteText("picture"));
  ASSERT_TRUE(wrote);
  EXPECT_EQ(wrote->status, server::STATUS_FAILED);
  EXPECT_EQ(tablink->host().Stderr().substr(seen),
            "tablink: write slot 0: field PIC (G, width 10): tablink does not serve fields of type G (it serves C, N, "
            "F, D, L and M): nothing is written\n");
  // One unserved type alone is named as that type.
  WriteBytes(dir.File("one.dbf"), TableBytes({{"PIC", 'G', 10}}, {}));
  // A second Tablink, so that its error output holds only what this open says.
  Tablink other;
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.Open(dir.File("one.dbf")), 0);
  EXPECT_EQ(other->host().Stderr(),
            "tablink: open slot 0: field PIC (G, width 10): tablink does not serve fields of type G (it serves C, N, F, "
            "D, L and M); a read sends nothing for them and a write is refused\n");
}

}  // namespace
}  // namespace servertest
