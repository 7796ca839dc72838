// qclips and its programs as processes: the string tools give what `qhost
// call` gives for the same arguments, a chart becomes a PNG picture, ten
// tables open and the eleventh does not, a table server killed in the
// middle is started again by the next call, and neither a signal nor
// (exit) leaves a program running.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/clips/qclips_run.h"
#include "tests/support/process_table.h"

namespace {

using qclipstest::KbDirectory;
using qclipstest::KbRun;
using qclipstest::LiveKb;

// What `qhost call` prints after each result's name and tag, in order.
std::vector<std::string> QhostResults(const KbDirectory& dir, const std::string& arguments) {
  // Only the program's path is quoted here. The arguments go to the shell as they stand, so a text
  // with blanks needs its own single quotes, as in text:'hello world'.
  testsupport::CommandRun run =
      testsupport::RunShell(dir.Environment() + testsupport::ShellQuoted(qclipstest::BinPath("qhost")) + " call " +
                            arguments + " 2>&1");
  std::vector<std::string> results;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // The exit code line is no result and would otherwise be counted as one.
    if (line.rfind("exit code", 0) == 0) continue;
    // Cutting at the first colon keeps a value whole even when it holds colons itself; lines
    // without a colon are passed over.
    size_t colon = line.find(':');
    if (colon != std::string::npos) results.push_back(line.substr(colon + 1));
  }
  return results;
}

// Both calls must be given the same arguments by hand; nothing derives one from the other, so a
// change to either column has to be made in both.
struct ToolCase {
  const char* name;
  const char* kb;     // the call in the knowledge base
  const char* qhost;  // the same arguments for `qhost call`
};

// The qhost column spells the symbols as bytes: words and TRUE are byte:100, chars and FALSE are
// byte:0. In the seek rows the three bytes follow the order of the CLIPS call, so "TRUE FALSE
// chars" becomes byte:100 byte:0 byte:0.
const ToolCase kToolCases[] = {
    {"put a word", "(txt-put \"hello world\" \"big\" 1 words)", "txtput text:'hello world' text:big num:1 byte:100"},
    {"put characters", "(txt-put \"hello world\" \"XY\" 3 chars)", "txtput text:'hello world' text:XY num:3 byte:0"},
    {"put past the end", "(txt-put \"one two\" \"three\" 9 words)", "txtput text:'one two' text:three num:9 byte:100"},
    {"seek a whole word in exact case", "(txt-seek \"catalog cat\" \"cat\" 0 TRUE TRUE words)",
     "txtseek text:'catalog cat' text:cat num:0 byte:100 byte:100 byte:100"},
    {"seek any case, any match, in characters", "(txt-seek \"hello world\" \"WORLD\" 0 FALSE FALSE chars)",
     "txtseek text:'hello world' text:WORLD num:0 byte:0 byte:0 byte:0"},
    {"seek finds nothing", "(txt-seek \"hello world\" \"moon\" 0 TRUE FALSE chars)",
     "txtseek text:'hello world' text:moon num:0 byte:100 byte:0 byte:0"},
    {"cut words", "(txt-cut \"one two three four\" 2 2 words)", "txtcut text:'one two three four' num:2 num:2 byte:100"},
    {"cut characters", "(txt-cut \"one two three four\" 1 4 chars)", "txtcut text:'one two three four' num:1 num:4 byte:0"},
    {"take characters", "(txt-take \"one two three four\" 5 3 chars)", "txttake text:'one two three four' num:5 num:3 byte:0"},
    {"take words", "(txt-take \"one two three four\" 2 2 words)", "txttake text:'one two three four' num:2 num:2 byte:100"},
    {"take accented words", "(txt-take \"café crème brûlée\" 2 1 words)",
     "txttake text:'café crème brûlée' num:2 num:1 byte:100"},
    {"tally", "(txt-tally \"one two\nthree\")", "txttally text:'one two\nthree'"},
};

// A result as qclips prints it: a string as it is, a multifield of
// integers as "(a b c)".
std::string Joined(const std::vector<std::string>& results) {
  // A single result is returned without parentheses, while three results 3, 2 and 1 become "(3 2
  // 1)". No results would give "()", which the caller rules out before it compares.
  if (results.size() == 1) return results[0];
  std::string out = "(";
  for (size_t i = 0; i < results.size(); ++i) out += (i ? " " : "") + results[i];
  return out + ")";
}

// One rule prints one line per row, so a single qclips run serves the whole table and lines are
// matched to rows by position. A result with a line break in it would shift every row after it.
TEST(QclipsPrograms, StringToolsGiveWhatQhostCallGives) {
  KbDirectory dir;
  std::string kb = "(defrule go =>\n";
  for (const ToolCase& row : kToolCases) kb += std::string("  (printout t \"=\" ") + row.kb + " crlf)\n";
  kb += ")\n";
  KbRun run = dir.Run(kb);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "");
  std::istringstream lines(run.output);
  for (const ToolCase& row : kToolCases) {
    SCOPED_TRACE(row.name);
    std::string line;
    // Stops at a missing line, because the rows after it would have nothing to be compared with.
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> expected = QhostResults(dir, row.qhost);
    // Without this, a qhost call that printed no result would turn into an expected "()" and hide
    // the real cause.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(line, "=" + Joined(expected));
  }
}

// Each call runs in a qclips of its own, so the reason found on werror can come only from that
// call. The output must be exactly FALSE: the refusal is an ordinary value, and the printout
// around it completes.
TEST(QclipsPrograms, StringToolArgumentsOutsideTheirWordsAreFalseWithAReason) {
  struct Case {
    const char* name;
    const char* call;
    const char* reason;
  } cases[] = {
      {"a unit other than words and chars", "(txt-put \"a\" \"b\" 0 lines)",
       "txt-put: the unit is words or chars, not lines"},
      {"a case flag other than TRUE and FALSE", "(txt-seek \"a\" \"a\" 0 yes TRUE words)",
       "txt-seek: the case argument is TRUE or FALSE, not yes"},
      {"a text the code page lacks", "(txt-tally \"snow \xe2\x98\x83\")",
       "txt-tally: argument 1 holds a character code page 1252 lacks"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    KbDirectory dir;
    KbRun run = dir.Run(std::string("(defrule go => (printout t ") + row.call + " crlf))\n");
    EXPECT_EQ(run.output, "FALSE\n");
    EXPECT_NE(run.errors.find(row.reason), std::string::npos) << run.errors;
  }
}

// The pictures are named without a directory and looked for in the test's own, so nothing is
// written beside the example data.
TEST(QclipsPrograms, PieChartWritesAPngPicture) {
  KbDirectory dir;
  std::string charts = std::string(PROJECT_SOURCE_ROOT) + "/examples/charts/";
  KbRun run = dir.Run("(defrule go => (printout t (pie-chart \"" + charts + "fruit.txt\" \"Fruit\" \"fruit.png\") " +
                      "(pie-chart \"" + charts + "budget.txt\" \"Budget\" \"budget.png\") crlf))\n");
  // Both calls stand in one printout with no blank between them, hence the joined words.
  EXPECT_EQ(run.output, "TRUETRUE\n");
  EXPECT_EQ(run.errors, "");
  for (const char* name : {"fruit.png", "budget.png"}) {
    SCOPED_TRACE(name);
    std::string png = testsupport::ReadBytes(dir.File(name));
    // Must come before the width is read, which uses bytes 16 to 19.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // In a PNG the 8-byte signature is followed by the first chunk's 4-byte length and 4-byte
    // type, so the width starts at byte 16, highest byte first. The casts to unsigned char keep
    // bytes above 127 from turning negative before the shift.
    uint32_t width = static_cast<uint32_t>(static_cast<unsigned char>(png[16]) << 24 |
                                           static_cast<unsigned char>(png[17]) << 16 |
                                           static_cast<unsigned char>(png[18]) << 8 | static_cast<unsigned char>(png[19]));
    EXPECT_GT(width, 100u);
  }
  // Different data and titles must give different pictures; two valid but equal files would mean
  // the input was not drawn.
  EXPECT_NE(testsupport::ReadBytes(dir.File("fruit.png")), testsupport::ReadBytes(dir.File("budget.png")));
}

TEST(QclipsPrograms, PieChartOfAMissingFileIsFalseWithWhatWedgixSaid) {
  KbDirectory dir;
  KbRun run = dir.Run("(defrule go => (printout t (pie-chart \"nosuch.txt\" \"None\" \"none.png\") crlf))\n");
  EXPECT_EQ(run.output, "FALSE\n");
  EXPECT_NE(run.errors.find("pie-chart: wedgix ended without drawing nosuch.txt"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("pie-chart: wedgix said: "), std::string::npos) << run.errors;
  // A failed chart must not leave an empty or partial picture behind that could be taken for a
  // result.
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.png")));
}

// The same table is opened ten times over, filling slots 0 to 9. Closing slot 4 leaves it as the
// sole free one, so the next open must give 4, and the count of slot 9 shows that the refused
// eleventh open did not disturb the others.
TEST(QclipsPrograms, TenTablesOpenAndTheEleventhIsFalse) {
  KbDirectory dir;
  KbRun run = dir.Run(R"CLP(
(defrule go =>
  (loop-for-count (?n 1 10) (printout t (table-open "customer.dbf") " "))
  (printout t crlf (table-open "customer.dbf") crlf)
  (printout t (table-close 4) " " (table-open "customer.dbf") " " (table-count 9) crlf))
)CLP");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "0 1 2 3 4 5 6 7 8 9 \nFALSE\nTRUE 4 30\n");
  EXPECT_NE(run.errors.find("table-open: no free slot: all 10 are in use"), std::string::npos) << run.errors;
}

// The readline holds the rule between two table calls, so a test can kill a process or send a
// signal at a known point. A line on standard input lets it go on.
const char kWaitingKb[] = R"CLP(
(defrule go =>
  (bind ?s (table-open "customer.dbf"))
  (printout t "opened " ?s " " (table-count ?s) crlf)
  (readline)
  (printout t "after " (table-count ?s) crlf)
  (bind ?t (table-open "customer.dbf"))
  (printout t "again " ?t " " (table-count ?t) crlf))
)CLP";

TEST(QclipsPrograms, AKilledTableServerIsStartedAgainByTheNextCall) {
  KbDirectory dir;
  LiveKb kb(dir, kWaitingKb);
  // Waiting for this line makes sure the table server is running and idle before it is looked up
  // and killed.
  ASSERT_TRUE(kb.WaitForOutput("opened 0 30\n")) << kb.Output() << kb.Errors();
  std::vector<pid_t> servers = testsupport::ChildrenNamed(kb.pid(), "tablink");
  ASSERT_EQ(servers.size(), 1u);
  kill(servers[0], SIGKILL);
  // The rule is let go only once the server is gone; otherwise the next call might still reach it
  // and the outcome would depend on timing.
  ASSERT_TRUE(qclipstest::GoneWithin(servers[0], 10));
  kb.WriteLine("go on");
  EXPECT_EQ(kb.Wait(), 0);
  // The first call after the kill gives FALSE, since the table it asks about was lost with the
  // server. The open that follows starts a new server, and slot 0 is free again.
  EXPECT_EQ(kb.Output(), "opened 0 30\nafter FALSE\nagain 0 30\n");
  // Exit code 137 is 128 + 9, the shell's way of writing an end by SIGKILL. The message also names
  // the slots that were lost, so the knowledge base's author can see what to reopen.
  EXPECT_NE(kb.Errors().find("table-count: tablink had ended (exit code 137); its tables are closed: slot 0 "
                             "(customer.dbf)"),
            std::string::npos)
      << kb.Errors();
}

// Unlike the table server, the chart program holds nothing that a later call depends on, so the
// second chart succeeds with no FALSE in between.
TEST(QclipsPrograms, AKilledChartProgramIsStartedAgainByTheNextChart) {
  KbDirectory dir;
  std::string fruit = std::string(PROJECT_SOURCE_ROOT) + "/examples/charts/fruit.txt";
  LiveKb kb(dir, "(defrule go =>\n  (printout t \"first \" (pie-chart \"" + fruit + "\" \"One\" \"one.png\") crlf)\n"
                 "  (readline)\n  (printout t \"second \" (pie-chart \"" + fruit + "\" \"Two\" \"two.png\") crlf))\n");
  ASSERT_TRUE(kb.WaitForOutput("first TRUE\n")) << kb.Output() << kb.Errors();
  // The chart program is still alive after its first picture; the test needs that, as it kills
  // this very process.
  std::vector<pid_t> charts = testsupport::ChildrenNamed(kb.pid(), "wedgix");
  ASSERT_EQ(charts.size(), 1u);
  kill(charts[0], SIGKILL);
  ASSERT_TRUE(qclipstest::GoneWithin(charts[0], 10));
  kb.WriteLine("go on");
  EXPECT_EQ(kb.Wait(), 0);
  EXPECT_EQ(kb.Output(), "first TRUE\nsecond TRUE\n") << kb.Errors();
  // The second picture is checked on disk because the printed TRUE alone would not show that the
  // restarted program drew it.
  EXPECT_EQ(testsupport::ReadBytes(dir.File("two.png")).substr(0, 4), "\x89PNG");
}

// The signal arrives while qclips waits in readline with a table open. It is sent to the qclips
// process alone, so the table server has to end as a consequence of qclips ending.
TEST(QclipsPrograms, ASignalEndsQclipsAndItsTableServer) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    KbDirectory dir;
    LiveKb kb(dir, kWaitingKb);
    ASSERT_TRUE(kb.WaitForOutput("opened 0 30\n")) << kb.Output() << kb.Errors();
    std::vector<pid_t> servers = testsupport::ChildrenNamed(kb.pid(), "tablink");
    ASSERT_EQ(servers.size(), 1u);
    kill(kb.pid(), signal);
    // The code follows the shell's convention of 128 plus the signal number: 143 for SIGTERM, 130
    // for SIGINT and 129 for SIGHUP.
    EXPECT_EQ(kb.Wait(), 128 + signal) << kb.Errors();
    EXPECT_TRUE(qclipstest::GoneWithin(servers[0], 10));
  }
}

// The rule leaves without table-close, so the appended record and the release of the table both
// depend on what qclips does on its way out.
TEST(QclipsPrograms, ExitEndsWithItsCodeAfterClosingTheTables) {
  KbDirectory dir;
  KbRun run = dir.Run(R"CLP(
(defrule go =>
  (bind ?s (table-open "customer.dbf"))
  (table-blank ?s) (table-put ?s ID 31) (table-append ?s)
  (exit 3))
)CLP");
  EXPECT_EQ(run.exitCode, 3) << run.errors;
  EXPECT_EQ(dir.Records().size(), 31u);
  // The table's lock went with its server: another qclips opens it.
  KbRun again = dir.Run("(defrule go => (printout t (table-count (table-open \"customer.dbf\")) crlf))\n", "again.clp");
  // The count of 31 shows two things at once: the table could be opened again, and the appended
  // record is seen by a new server.
  EXPECT_EQ(again.output, "31\n");
  EXPECT_EQ(again.errors, "");
}

// The two failures have different exit codes: 2 for a command line that is not understood, 1 for a
// knowledge base that cannot be opened.
TEST(QclipsPrograms, HelpVersionAndAFileThatCannotBeRead) {
  KbDirectory dir;
  std::string qclips = testsupport::ShellQuoted(qclipstest::BinPath("qclips"));
  testsupport::CommandRun help = testsupport::RunShell(qclips + " --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("(table-assert-records ?slot ?template)"), std::string::npos) << help.output;
  testsupport::CommandRun version = testsupport::RunShell(qclips + " --version");
  EXPECT_EQ(version.exitCode, 0);
  // The search is anchored at position 0, so the output must begin with the program's name; the
  // version itself is left open.
  EXPECT_EQ(version.output.rfind("qclips ", 0), 0u) << version.output;
  testsupport::CommandRun option = testsupport::RunShell(qclips + " --frobnicate 2>&1");
  EXPECT_EQ(option.exitCode, 2);
  EXPECT_NE(option.output.find("unknown option --frobnicate"), std::string::npos) << option.output;
  testsupport::CommandRun missing = testsupport::RunShell(dir.Environment() + qclips + " nosuch.clp 2>&1");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("qclips: cannot open nosuch.clp"), std::string::npos) << missing.output;
}

}  // namespace

namespace {

// The second run works on the table the first one changed, and so tests that a customer who
// already has a reminder in the notes is not given another.
TEST(QclipsExample, TheKnowledgeBaseRemindsFlagsAndChartsAndASecondRunAddsNoReminder) {
  KbDirectory dir;
  std::string files;
  for (const char* name : {"1-customers.clp", "2-reminders.clp", "3-silent.clp", "4-chart.clp"})
    files += " " + testsupport::ShellQuoted(std::string(PROJECT_SOURCE_ROOT) + "/examples/kb/" + name);
  // The four files are passed in the order of their numbers, and error output is merged in, so a
  // failed check can print the whole session.
  std::string command = dir.Environment() + testsupport::ShellQuoted(qclipstest::BinPath("qclips")) + files + " 2>&1";
  testsupport::CommandRun first = testsupport::RunShell(command);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("Read 30 customers from customer.dbf"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("  reminder for Ada Fenwick, who owes 120.50\n"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("  long silent: Bruno (Bruno Castell), a customer since 1990\n"), std::string::npos);
  EXPECT_NE(first.output.find("Chart of the balances by city: balances.png"), std::string::npos) << first.output;
  EXPECT_EQ(testsupport::ReadBytes(dir.File("balances.png")).substr(0, 4), "\x89PNG");
  std::vector<std::string> records = dir.Records();
  ASSERT_EQ(records.size(), 30u) << records[0];
  // NOTES is the last field. The two lines it had are kept and the reminder follows as a third,
  // with the balance 120.5 written to two decimals.
  EXPECT_EQ(qclipstest::Split(records[0]).back(),
            "Prefers bare-root roses.\\r\\nCall before delivery.\\r\\nReminder: 120.50 owed; ask at the next visit.");
  testsupport::CommandRun second = testsupport::RunShell(command);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(second.output.find("reminder for"), std::string::npos) << second.output;
  // Comparing whole records also catches changes the output would not mention, such as a line
  // added twice to a memo.
  EXPECT_EQ(dir.Records(), records);
}

}  // namespace

namespace {

// Both inputs make the same three calls and differ in how the session ends, so the same output is
// expected from both and just the exit code varies.
TEST(QclipsPrompt, CommandsOnStandardInputRunAtThePromptWhichEndsWithTheInput) {
  struct Case {
    const char* name;
    const char* input;
    int exitCode;
  } cases[] = {
      {"the end of the input ends the session", "(table-open \"customer.dbf\")\n(table-get 0 NAME)\n(txt-tally \"a b\")\n", 0},
      {"(exit N) ends it with N", "(table-open \"customer.dbf\")\n(table-get 0 NAME)\n(txt-tally \"a b\")\n(exit 4)\n", 4},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    KbDirectory dir;
    testsupport::WriteBytes(dir.File("input.txt"), row.input);
    testsupport::CommandRun run = testsupport::RunShell(
        dir.Environment() + testsupport::ShellQuoted(qclipstest::BinPath("qclips")) + " < input.txt 2>&1");
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    // The input is not echoed, so each result directly follows its prompt. The prompt shows a
    // STRING in quotes, unlike printout, and a multifield in parentheses. The last prompt is the
    // one at which the input ends or (exit 4) is read.
    EXPECT_NE(run.output.find("CLIPS> 0\nCLIPS> \"Ada Fenwick\"\nCLIPS> (3 2 1)\nCLIPS> "), std::string::npos)
        << run.output;
    // The session closed its table: another qclips opens it.
    KbRun again = dir.Run("(defrule go => (printout t (table-count (table-open \"customer.dbf\")) crlf))\n");
    EXPECT_EQ(again.output, "30\n") << again.errors;
  }
}

}  // namespace
