// qhost table at a terminal: line editing, a history kept between
// sessions in the user's state directory, and browse a screenful at a time.
// A pseudo-terminal stands in for the terminal (tests/qhost/prompt_session.py).
#include <gtest/gtest.h>

#include <string>

#include "tests/qhost/qhost_run.h"
#include "tests/support/temp_dir.h"

namespace qhosttest {
namespace {

using testsupport::ReadBytes;
using testsupport::TempDir;

const char kUp[] = "\\u001b[A";  // the Up key, in JSON

// One session of `qhost table` at a terminal of `rows` rows, with HOME and
// XDG_STATE_HOME in `home`; STEPS_JSON as prompt_session.py takes it.
CommandRun Session(const TempDir& home, const TempDir& runtime, int rows, const std::string& steps) {
  return TerminalSession(home.path(), runtime.path(), rows, steps, "table");
}

// `text` without the terminal's mode switches (ESC [ ? digits h or l),
// which line editing sends around each line it reads, and without carriage
// returns.
std::string WithoutModeSwitches(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\x1b[?") == 0) {
      size_t end = text.find_first_not_of("0123456789", i + 3);
      if (end != std::string::npos && (text[end] == 'h' || text[end] == 'l')) {
        i = end;
        continue;
      }
    }
    if (text[i] != '\r') out.push_back(text[i]);
  }
  return out;
}

TEST(QhostPrompt, TheUpKeyRecallsALineFromThisSessionAndTheLastOne) {
  TempDir home;
  TempDir runtime;
  // First session: "reserve" once typed and once recalled with Up.
  CommandRun first = Session(home, runtime, 24,
                             std::string("[[\"tablink> \", \"reserve\\r\"], [\"tablink> \", \"") + kUp +
                                 "\\r\"], [\"tablink> \", \"echo kept-for-later\\r\"], [\"tablink> \", \"quit\\r\"]]");
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_TRUE(Has(first.output, "OK     slot 0")) << first.output;
  EXPECT_TRUE(Has(first.output, "OK     slot 1")) << first.output;
  // The history is on disk, each line once.
  std::string history = ReadBytes(home.File("state/qhost/history"));
  EXPECT_EQ(history, "reserve\necho kept-for-later\nquit\n");

  // Second session: Up twice goes back past "quit" to the echo.
  CommandRun second = Session(home, runtime, 24,
                              std::string("[[\"tablink> \", \"") + kUp + kUp +
                                  "\\r\"], [\"tablink> \", \"quit\\r\"]]");
  EXPECT_EQ(second.exitCode, 0) << second.output;
  // Only the keys were typed: the echo ran, so it came from the history.
  EXPECT_TRUE(Has(WithoutModeSwitches(second.output), "\nkept-for-later\n")) << second.output;
}

TEST(QhostPrompt, BrowseShowsAScreenfulAndAsksForMore) {
  TempDir home;
  TempDir runtime;
  ASSERT_EQ(RunCommand("cp " + Quoted(std::string(PROJECT_SOURCE_ROOT) + "/examples/customer.dbf") + " " +
                       Quoted(std::string(PROJECT_SOURCE_ROOT) + "/examples/customer.dbt") + " " + Quoted(home.path()))
                .exitCode,
            0);
  // A terminal of 10 rows holds 5 records with the header, the rule, the
  // summary and the prompt. Enter shows the next 5; q stops.
  CommandRun run = Session(home, runtime, 10,
                           "[[\"tablink> \", \"reserve\\r\"], [\"tablink> \", \"name 0 customer.dbf\\r\"],"
                           " [\"tablink> \", \"open 0\\r\"], [\"tablink> \", \"browse 0\\r\"],"
                           " [\"Enter for more, q to stop -- \", \"\\r\"],"
                           " [\"Enter for more, q to stop -- \", \"q\\r\"], [\"tablink> \", \"quit\\r\"]]");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "-- records 1-5 of 30: Enter for more, q to stop --")) << run.output;
  EXPECT_TRUE(Has(run.output, "-- records 1-10 of 30: Enter for more, q to stop --")) << run.output;
  EXPECT_TRUE(Has(run.output, "Ada Fenwick")) << run.output;
  EXPECT_TRUE(Has(run.output, "  records 1-10 of 30 shown, 1 of them marked deleted (*)\r\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "  (more: browse 0 11)")) << run.output;
  EXPECT_FALSE(Has(run.output, " 11  11 ")) << run.output;
}

}  // namespace
}  // namespace qhosttest
