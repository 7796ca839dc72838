// Reason lines: every failed command leaves one line on tablink's standard
// error that says why, written before the reply, so the host has it as soon
// as it has the reply; `qhost table` prints it under the failed reply.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/qhost/qhost_run.h"
#include "tests/server/server_fixture.h"

namespace servertest {
namespace {


// Runs a real tablink, makes a command fail on purpose, and compares what arrives on standard
// error with the reason line expected for that failure. In most tests a ReasonSession starts the
// server, OpenInSlot0 puts one table in slot 0, and Fresh returns only the text written since its
// last call, so a line can be tied to the command just sent. The tests therefore depend on Fresh
// being read after a command and before the next one. The last test runs the qhost shell instead
// and looks for the same lines in its printed output.
const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"PRICE", 'N', 6, 2}, {"NOTE", 'M', 10}};

// A tablink of its own, and what it has written to standard error since
// the last look.
class ReasonSession {
 public:
  // Starts `program` with a runtime directory of its own; `environment` is added behind the two
  // base variables. A gtest ASSERT cannot be used in a constructor because it returns, so a failed
  // start is recorded with EXPECT and leaves client_ null. Callers must check ok() before anything
  // else, since the other methods use client_ without a test.
  explicit ReasonSession(std::vector<std::pair<std::string, std::string>> environment = {},
                         std::string program = std::string(PROJECT_BIN_DIR) + "/tablink") {
    TablinkClient::Options options;
    options.program = program;
    options.environment = {{"XDG_RUNTIME_DIR", runtime_.path()}, {"PLATFORM_BACKEND", "headless"}};
    for (auto& entry : environment) options.environment.push_back(entry);
    options.timeoutMs = 10000;
    std::string error;
    client_ = TablinkClient::Start(options, &error);
    EXPECT_NE(client_, nullptr) << error;
  }
  // Quit is skipped when the start failed, because client_ is null then.
  ~ReasonSession() {
    if (client_) client_->Quit();
  }

  TablinkClient* operator->() { return client_.get(); }
  bool ok() const { return client_ != nullptr; }
  const TempDir& runtime() const { return runtime_; }

  // Standard error written since the last call.
  std::string Fresh() {
    // Stderr() is treated as the whole text since the start, and seen_ as the length already
    // handed out. Reading consumes: a second call with nothing new written gives an empty string,
    // which is how tests check that a command said nothing.
    std::string all = client_->host().Stderr();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  // Reserves slot 0 and opens `name` there; the open's status.
  uint16_t OpenInSlot0(const std::string& name) {
    // The slot number must come back as 0, so this works only while slot 0 is free: calling it
    // twice in one session gives 0xFFFF the second time. The same value stands for a call without
    // a reply and for a refused name, so it tells a failure on the way from the status of the open
    // itself.
    auto reserved = client_->Reserve();
    if (!reserved || !reserved->ok() || reserved->WordAt(0) != 0) return 0xFFFF;
    auto named = client_->SetName(0, name);
    if (!named || !named->ok()) return 0xFFFF;
    auto opened = client_->Open(0);
    return opened ? opened->reply.status : 0xFFFF;
  }

 private:
  // Declared before client_, so it is destroyed after it: the runtime directory is still there
  // while the client shuts down.
  TempDir runtime_;
  std::unique_ptr<TablinkClient> client_;
  // Offset into the collected standard error up to which Fresh has returned text.
  size_t seen_ = 0;
};

// A table of one record whose header misstates the record length by `delta`. The true length is 9,
// eight characters and the deletion mark, so +1 makes the header say 10 while the fields still add
// up to 9. Only the low byte of the length at offset 10 is changed, without a carry, so `delta`
// must stay small.
std::string TableWithRecordLength(int delta) {
  std::string bytes = TableBytes({{"NAME", 'C', 8}}, {{{"Ann"}}});
  bytes[10] = static_cast<char>(bytes[10] + delta);
  return bytes;
}

// Each row gives the name as the host sends it and the reason expected for it. The expected paths
// keep the host's upper and lower case but show backslashes as slashes, and control characters
// come out as \x and two hex digits, so that a newline in a name cannot split the line.
TEST(ReasonLines, EachFailedOpenSaysWhy) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("adir"));
  // The first letter, T, is the version byte 0x54 in the expected reason. The text is longer than
  // 66 bytes, so its length alone would not rule it out as a table.
  WriteBytes(dir.File("notes.txt"), "These are notes, not a table; they run well past sixty-six bytes in all.\n");
  // Eleven bytes: the version byte 0x03, which tablink does serve, and ten characters. The version
  // is thus acceptable and the length is what the reason has to name.
  WriteBytes(dir.File("tiny.dbf"), "\x03 too short");
  WriteBytes(dir.File("long.dbf"), TableWithRecordLength(+1));
  WriteBytes(dir.File("twin.dbf"), TableBytes(kFields, {}));
  // Together with twin.dbf this makes a request for Twin.DBF ambiguous, as it equals neither name
  // exactly. The two files can exist side by side only on a file system that distinguishes case.
  WriteBytes(dir.File("TWIN.dbf"), TableBytes(kFields, {}));
  const std::string d = dir.path();
  struct Case {
    const char* name;
    std::string hostName;
    std::string reason;  // after "tablink: open slot 0: "
  } cases[] = {
      {"no such file", d + "/plants.dbf", d + "/plants.dbf: No such file or directory (202)"},
      {"no such file, backslashes", d + "\\PLANTS.DBF", d + "/PLANTS.DBF: No such file or directory (202)"},
      {"a directory", d + "/adir", d + "/adir: Is a directory (202)"},
      {"a text file", d + "/NOTES.TXT",
       d + "/NOTES.TXT: version byte 0x54: not a kind of table known here (not a dBASE III table); tablink serves "
           "dBASE III tables (0x03, 0x83) (204)"},
      {"a file shorter than any table", d + "/tiny.dbf",
       d + "/tiny.dbf: not a dBASE III table: 11 bytes, shorter than the smallest table (66 bytes) (203)"},
      {"a header whose record length is wrong", d + "/long.dbf",
       d + "/long.dbf: not a dBASE III table: the header gives a record length of 10, the fields add up to 9 (1 field "
           "and the deletion mark) (205)"},
      {"two names that differ in case", d + "/Twin.DBF",
       d + "/Twin.DBF: two names in " + d + " match 'Twin.DBF' when case is ignored: TWIN.dbf, twin.dbf (202)"},
      {"a drive letter", "C:\\DATA\\PLANTS.DBF",
       "C:/DATA/PLANTS.DBF: No such file or directory: no directory 'C:' in the current directory, in any case "
       "(drive letters are not mapped) (202)"},
      {"control characters in the name stay escaped on one line", d + "/two\nlines\x1b[31m.dbf",
       d + "/two\\x0Alines\\x1B[31m.dbf: No such file or directory (202)"},
      {"a directory on the way that is missing", d + "/gone/plants.dbf",
       d + "/gone/plants.dbf: No such file or directory: no directory 'gone' in " + d + ", in any case (202)"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A new server for each row: a failed open leaves slot 0 reserved, and OpenInSlot0 would then
    // be given another slot and return 0xFFFF.
    ReasonSession tablink;
    ASSERT_TRUE(tablink.ok());
    EXPECT_EQ(tablink.OpenInSlot0(row.hostName), server::STATUS_FAILED);
    EXPECT_EQ(tablink.Fresh(), "tablink: open slot 0: " + row.reason + "\n");
    // The slot stays reserved and says so to the next command.
    auto count = tablink->Count(0);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->status, server::STATUS_FAILED);
    EXPECT_EQ(tablink.Fresh(), "tablink: count slot 0: no table is open in this slot\n");
  }
}

TEST(ReasonLines, AReadOnlyTableSaysItIsReadOnlyForThisUser) {
  TempDir dir;
  WriteBytes(dir.File("ro.dbf"), TableBytes(kFields, {}));
  chmod(dir.File("ro.dbf").c_str(), 0444);
  std::string program = std::string(PROJECT_BIN_DIR) + "/tablink";
  if (geteuid() == 0) {
    // Permissions do not hold root back: tablink runs as nobody. The
    // channel's descriptor goes through the exec.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run tablink as another user";
    // The script and the table both lie in this directory, so the other user must be able to enter
    // it.
    chmod(dir.path().c_str(), 0755);
    program = dir.File("as-nobody");
    WriteBytes(program, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                            std::string(PROJECT_BIN_DIR) + "/tablink'\n");
    chmod(program.c_str(), 0755);
  }
  ReasonSession tablink({}, program);
  ASSERT_TRUE(tablink.ok());
  // A table that cannot be written is opened for reading; a change is
  // refused, and its reason line says why.
  EXPECT_EQ(tablink.OpenInSlot0(dir.File("ro.dbf")), server::STATUS_OK);
  // The table has a memo field but no memo file was written, so the open has lines of its own.
  // Reading them here leaves only the append's line for the check below.
  tablink.Fresh();  // the memo file's own line
  auto appended = tablink->Append(0);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->status, server::STATUS_FAILED);
  std::string reason = tablink.Fresh();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  // Only the prefix and the code 510 are checked, which leaves the wording between them open.
  EXPECT_EQ(reason.rfind("tablink: append slot 0: ", 0), 0u) << reason;
  EXPECT_NE(reason.find("(510)"), std::string::npos) << reason;
}

TEST(ReasonLines, AWriteTheSystemRefusesNamesTheCallTheFileAndTheError) {
  // A file size limit below the table's size: every write past it fails
  // with EFBIG (the signal it would raise is ignored, so the call fails).
  TempDir dir;
  // 120 records of 9 bytes make 1080 bytes before the header is counted. That exceeds the limit of
  // one block set below, whether the shell counts blocks of 512 or of 1024 bytes, so an appended
  // record lands past the limit.
  std::vector<Row> rows(120, Row{{"Ann"}});
  WriteBytes(dir.File("big.dbf"), TableBytes({{"NAME", 'C', 8}}, rows));
  std::string program = dir.File("limited");
  // Both the ignored signal and the size limit are inherited through exec, so they hold for
  // tablink itself. Without the trap, SIGXFSZ would by default end the process before it could
  // report the error.
  WriteBytes(program, "#!/bin/sh\ntrap '' XFSZ\nulimit -f 1\nexec '" + std::string(PROJECT_BIN_DIR) + "/tablink'\n");
  chmod(program.c_str(), 0755);
  ReasonSession tablink({}, program);
  ASSERT_TRUE(tablink.ok());
  // The limit restricts writing, not opening or reading, so the open still succeeds although the
  // file is already larger.
  ASSERT_EQ(tablink.OpenInSlot0(dir.File("big.dbf")), server::STATUS_OK);
  auto appended = tablink->Append(0);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->status, server::STATUS_FAILED);
  EXPECT_EQ(tablink.Fresh(), "tablink: append slot 0: write " + dir.File("big.dbf") + ": File too large (1206)\n");
}

TEST(ReasonLines, AMissingMemoFileIsToldAtOpenAndAtEachMemoField) {
  TempDir dir;
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann", "  1.50", "          "}}}));
  ReasonSession tablink;
  ASSERT_TRUE(tablink.ok());
  // The open goes on without the memo file, as it always has.
  EXPECT_EQ(tablink.OpenInSlot0(dir.File("shop.dbf")), server::STATUS_OK);
  // The expected memo name is the host's table name with its last letter turned into a capital T:
  // shop.dbf gives shop.dbT here, and SHOP.DBF gives SHOP.DBT in the next test. The same text is
  // expected at the open and at the memo write, so the cause must be kept with the slot after the
  // open.
  const std::string memo = dir.File("shop.dbT") + ": No such file or directory (4102)";
  EXPECT_EQ(tablink.Fresh(), "tablink: open slot 0: memo file " + memo +
                                 "; the memo fields of this slot cannot be read or written\n");
  auto wrote = tablink->WriteField(0, 2, host::tablink::WriteText("a memo"));
  ASSERT_TRUE(wrote);
  EXPECT_EQ(wrote->status, server::STATUS_FAILED);
  EXPECT_EQ(tablink.Fresh(), "tablink: write slot 0: field NOTE (M, width 10): the memo file did not open: " + memo + "\n");
  // A field that needs no memo file still works and says nothing.
  auto name = tablink->ReadFields(0, {0});
  ASSERT_TRUE(name);
  EXPECT_EQ(name->status, server::STATUS_OK);
  EXPECT_EQ(tablink.Fresh(), "");
}

TEST(ReasonLines, AMemoFileThatDisagreesWithItsCounterNamesTheMemoFile) {
  TempDir dir;
  std::vector<std::string> blocks;
  std::string memo = MemoBytes({"one"}, &blocks);
  memo[0] = 50;  // the counter says 50 blocks; the file holds 2
  WriteBytes(dir.File("shop.dbt"), memo);
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann", "  1.50", blocks[0]}}}));
  ReasonSession tablink;
  ASSERT_TRUE(tablink.ok());
  EXPECT_EQ(tablink.OpenInSlot0(dir.File("SHOP.DBF")), server::STATUS_OK);
  // The wrong counter is not reported at the open; it comes to light only when a memo is to be
  // written.
  EXPECT_EQ(tablink.Fresh(), "");
  auto wrote = tablink->WriteField(0, 2, host::tablink::WriteText("a memo"));
  ASSERT_TRUE(wrote);
  EXPECT_EQ(wrote->status, server::STATUS_FAILED);
  EXPECT_EQ(tablink.Fresh(), "tablink: write slot 0: field NOTE (M, width 10): " + dir.File("SHOP.DBT") +
                                 ": the memo file is shorter than its next-free counter says (4403)\n");
}

// The rows share one session and depend on their order. Goto 7 fails and leaves no current record,
// which the next, position, delete and store rows need; goto 0 fails too and does not bring one
// back. Goto 2 then sets a record for the field writes. The second reservation yields slot 1,
// which is first opened without a name and later given the empty table. Moving or removing a row
// can change the reasons of those after it.
TEST(ReasonLines, CommandsThatCannotBeCarriedOutSayWhy) {
  TempDir dir;
  WriteBytes(dir.File("shop.dbf"), TableBytes({{"NAME", 'C', 8}, {"PRICE", 'N', 6, 2}, {"DAY", 'D', 8}},
                                              {{{"Ann", "  1.50", "20000101"}}, {{"Bob", "  2.25", "20010101"}}}));
  WriteBytes(dir.File("empty.dbf"), TableBytes({{"NAME", 'C', 8}}, {}));
  ReasonSession tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.OpenInSlot0(dir.File("shop.dbf")), server::STATUS_OK);
  // How the refused values are chosen: 123456 with two decimals becomes 123456.00, nine characters
  // for a field of six. Day 4000000 divided by 365.2425 days a year falls near the year 10952,
  // beyond the last year a date field holds.
  struct Case {
    const char* name;
    std::function<std::optional<Reply>()> command;
    std::string line;  // empty: the command succeeds and says nothing
  } cases[] = {
      {"goto past the end", [&] { return tablink->Goto(0, 7); },
       "tablink: goto slot 0: record 7 is past the end: the table has 2 records"},
      {"next without a current record", [&] { return tablink->Next(0); },
       "tablink: next slot 0: there is no current record to move on from (goto a record first)"},
      {"position without a current record", [&] { return tablink->Position(0); },
       "tablink: position slot 0: there is no current record (the last move failed; the table has 2 records)"},
      {"delete without a current record", [&] { return tablink->Delete(0); },
       "tablink: delete slot 0: there is no current record (the last move failed; the table has 2 records) (701)"},
      {"goto record 0", [&] { return tablink->Goto(0, 0); },
       "tablink: goto slot 0: there is no record 0: records count from 1 (the table has 2 records)"},
      {"store without a current record", [&] { return tablink->Store(0); },
       "tablink: store slot 0: there is no current record (the last move failed; the table has 2 records)"},
      {"goto a record again", [&] { return tablink->Goto(0, 2); }, ""},
      {"a number that cannot be laid out", [&] { return tablink->WriteField(0, 1, host::tablink::WriteNumber(std::nan(""))); },
       "tablink: write slot 0: field PRICE (N, width 6, 2 decimals): the value nan cannot be laid out in the field"},
      {"a number wider than its field", [&] { return tablink->WriteField(0, 1, host::tablink::WriteNumber(123456)); },
       "tablink: write slot 0: field PRICE (N, width 6, 2 decimals): the value 123456.00 is wider than the field"},
      {"a date after the year 9999", [&] { return tablink->WriteField(0, 2, host::tablink::WriteDate(host::tablink::DateValue{4000000, 0})); },
       "tablink: write slot 0: field DAY (D, width 8): the date lies outside the years 1 to 9999 that a date field "
       "holds"},
      {"a field beyond the last", [&] { return tablink->WriteField(0, 9, host::tablink::WriteText("x")); },
       "tablink: write slot 0: there is no field 9: the table has 3 fields, from 0"},
      {"a slot outside the ten", [&] { return tablink->Count(12); },
       "tablink: count slot 12: there is no such slot (slots are 0 to 9)"},
      {"a slot that is not reserved", [&] { return tablink->ReadFields(4, {0}); },
       "tablink: read slot 4: no table is open in this slot (it is not reserved)"},
      {"a second reservation works", [&] { return tablink->Reserve(); }, ""},
      {"open without a name", [&] {
         // Open returns a reply type of its own, so the plain reply inside is taken out to fit the
         // table's function type. A call that got no reply becomes nullopt and fails the ASSERT in
         // the loop.
         auto opened = tablink->Open(1);
         return opened ? std::optional<Reply>(opened->reply) : std::nullopt;
       },
       "tablink: open slot 1: the slot has no file name (name it first)"},
      {"open in a slot whose table is open", [&] {
         auto opened = tablink->Open(0);
         return opened ? std::optional<Reply>(opened->reply) : std::nullopt;
       },
       "tablink: open slot 0: a table is already open in this slot: " + dir.File("shop.dbf")},
      {"insert into an empty table", [&] {
         // Slot 1 was reserved by an earlier row. The results of naming and opening are not
         // checked here, but a failure of either would add its own reason line and so break the
         // exact comparison below.
         tablink->SetName(1, dir.File("empty.dbf"));
         tablink->Open(1);
         return tablink->Insert(1);
       },
       "tablink: insert slot 1: the table has no records: add the first one with append"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    auto reply = row.command();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, row.line.empty() ? server::STATUS_OK : server::STATUS_FAILED);
    // The whole fresh text is compared, so a failed command must write exactly one line and a
    // successful one nothing.
    EXPECT_EQ(tablink.Fresh(), row.line.empty() ? "" : row.line + "\n");
  }
}

// The values 1 and yes silence the lines, while 0 and an empty value do not. The failed statuses
// are expected in all four cases, since the variable affects only the text and not the replies.
TEST(ReasonLines, TheQuietVariableSilencesThem) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string value;
    bool silent;
  } cases[] = {{"TABLINK_QUIET=1", "1", true}, {"TABLINK_QUIET=yes", "yes", true},
               {"TABLINK_QUIET=0", "0", false}, {"TABLINK_QUIET empty", "", false}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ReasonSession tablink({{"TABLINK_QUIET", row.value}});
    ASSERT_TRUE(tablink.ok());
    EXPECT_EQ(tablink.OpenInSlot0(dir.File("missing.dbf")), server::STATUS_FAILED);
    auto read = tablink->ReadFields(3, {0});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, server::STATUS_FAILED);
    // Read once after both commands, so the expected text also fixes the order of the two lines.
    std::string written = tablink.Fresh();
    if (row.silent) {
      EXPECT_EQ(written, "");
    } else {
      EXPECT_EQ(written, "tablink: open slot 0: " + dir.File("missing.dbf") +
                             ": No such file or directory (202)\n"
                             "tablink: read slot 3: no table is open in this slot (it is not reserved)\n");
    }
  }
}

// Runs `qhost table` on a script in `dir`; its standard output and error.
std::string RunQhostTable(const TempDir& dir, const std::string& script, const std::string& environment = "") {
  // The command changes into `dir` first, so the script and the tables it names are found by
  // relative names, and reasons show those names without a directory. `environment` goes unquoted
  // in front of the program and must be a ready shell assignment such as TABLINK_QUIET=1.
  WriteBytes(dir.File("script.qhs"), script);
  TempDir runtime;
  std::string command = "cd '" + dir.path() + "' && XDG_RUNTIME_DIR='" + runtime.path() + "' " + environment +
                        " PLATFORM_BACKEND=headless '" + PROJECT_BIN_DIR + "/qhost' table script.qhs";
  return qhosttest::RunCommand(command).output;
}

// The failed open leaves slot 0 reserved, so the script names another file there and opens it
// without reserving again. Reading a field by name before that is refused by the shell itself,
// hence its "error:" line instead of one from tablink.
TEST(ReasonLines, QhostTablePrintsEachUnderItsFailedReply) {
  TempDir dir;
  WriteBytes(dir.File("shop.dbf"), TableBytes({{"NAME", 'C', 8}}, {{{"Ann"}}}));
  std::string output = RunQhostTable(dir,
                                     "reserve\nname 0 plants.dbf\nopen 0\nread 0 NAME\nname 0 SHOP.DBF\nopen 0\n"
                                     "goto 0 5\ncount 0\n");
  // Each piece runs from the echoed command through the lines below it, so finding it whole proves
  // that the reason stands directly under its own reply. The last piece runs on into the end of
  // input, which shows that a successful count is followed by no reason line.
  for (const char* lines : {
           "> open 0\n  FAILED\n  tablink: open slot 0: plants.dbf: No such file or directory (202)\n",
           "> read 0 NAME\n  error: slot 0 has no table opened from this shell: name fields by index\n",
           "> goto 0 5\n  FAILED active\n  tablink: goto slot 0: record 5 is past the end: the table has 1 record\n",
           "> count 0\n  OK     1 records\n(end of input",
       }) {
    SCOPED_TRACE(lines);
    EXPECT_NE(output.find(lines), std::string::npos) << output;
  }
  // The reply must still say FAILED; only the line below it disappears.
  std::string quiet = RunQhostTable(dir, "reserve\nname 0 plants.dbf\nopen 0\n", "TABLINK_QUIET=1");
  EXPECT_NE(quiet.find("> open 0\n  FAILED\n"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("tablink: open"), std::string::npos) << quiet;
}

}  // namespace
}  // namespace servertest
