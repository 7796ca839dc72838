// The frame the five tools share: the channel name each attaches under, the
// result tags, exit code 1 after a result and 0 with nothing sent when the
// attach or any receive fails, and the description each executable carries.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/stringtools/tool_session.h"
#include "tests/support/command_run.h"

namespace {

// One tool's valid request and what its answer must look like. Because the tags in a request
// differ, the tag on a result shows which argument it was taken from.
struct ToolCase {
  const char* tool;
  const char* channelName;
  const char* description;
  std::vector<ToolArg> arguments;  // a full, valid request with distinct tags
  uint8_t resultTag;               // the tag the results must carry
  size_t resultCount;
};

// In the first four rows the result tag is that of the third argument, 3, and not the 1 or 2 of
// the arguments before it. txttally has one argument, so its three results all carry that
// argument's 9. The table is built anew on each call, so a test may copy or cut the arguments
// freely.
std::vector<ToolCase> Tools() {
  return {
      {"txtput", "TXTPUT.EXE", "Insert words or characters into a string",
       {Text("hello world", 1), Text("big", 2), Num(1, 3), Byte(kTrue)}, 3, 1},
      {"txtseek", "TXTSEEK.EXE", "Find words or characters in a string",
       {Text("hello world", 1), Text("world", 2), Num(0, 3), Byte(kTrue), Byte(kFalse),
        Byte(kFalse)},
       3, 1},
      {"txtcut", "TXTCUT.EXE", "Delete words or characters from a string",
       {Text("one two three", 1), Num(2, 2), Num(1, 3), Byte(kTrue)}, 3, 1},
      {"txttake", "TXTTAKE.EXE", "Extract words or characters from a string",
       {Text("one two three", 1), Num(2, 2), Num(1, 3), Byte(kTrue)}, 3, 1},
      {"txttally", "TXTTALLY.EXE", "Find the number of words in a string", {Text("a b\nc", 9)}, 9,
       3},
  };
}

TEST(StringToolFrame, AttachesUnderItsNameAndSendsItsResultWithTheNamedTag) {
  for (const ToolCase& tool : Tools()) {
    SCOPED_TRACE(tool.tool);
    // The host's own rule for deriving the channel name must agree with the table: "txtput" has to
    // give "TXTPUT.EXE".
    EXPECT_EQ(host::ArgProgramChannelName(tool.tool), tool.channelName);
    ToolOutcome outcome = RunTool(tool.tool, tool.arguments);
    EXPECT_EQ(outcome.attach, host::AttachOutcome::Accepted);
    EXPECT_EQ(outcome.exitCode, std::optional<int>(1));
    // An ASSERT leaves the whole test, so a wrong count here also skips the tools after this one.
    ASSERT_EQ(outcome.results.size(), tool.resultCount);
    for (const host::ArgResult& result : outcome.results) {
      EXPECT_EQ(result.code, 0);
      EXPECT_EQ(result.tag, tool.resultTag);
    }
    EXPECT_EQ(outcome.stderrText, "");
  }
}

TEST(StringToolFrame, TheEndCodeAtAnyArgumentEndsWithNothingSent) {
  for (const ToolCase& tool : Tools()) {
    // One run for each argument position, 19 in all: 4 + 6 + 4 + 4 + 1.
    for (size_t at = 0; at < tool.arguments.size(); ++at) {
      SCOPED_TRACE(std::string(tool.tool) + ", end code in place of argument " +
                   std::to_string(at + 1));
      // Keeps the arguments before position `at`. With txtcut and at = 2 the tool is sent the
      // text, the number 2, the end code, then the number 1 and the byte. With at = 0 the end code
      // comes first.
      std::vector<ToolArg> args(tool.arguments.begin(), tool.arguments.begin() + static_cast<std::ptrdiff_t>(at));
      args.push_back(End());
      // What follows the end code is never read.
      args.insert(args.end(), tool.arguments.begin() + static_cast<std::ptrdiff_t>(at), tool.arguments.end());
      ToolOutcome outcome = RunTool(tool.tool, args);
      // Exit code 0 is what tells this ending from a finished run, which gives 1.
      EXPECT_EQ(outcome.exitCode, std::optional<int>(0));
      EXPECT_TRUE(outcome.results.empty());
    }
  }
}

TEST(StringToolFrame, EndCodeCarryingDataStillEnds) {
  // A text message sent with code 129 instead of 0.
  host::ProgramHost::Options options;
  ScratchDir runtime;
  options.program = ToolPath("txttally");
  options.expectedName = "TXTTALLY.EXE";
  options.environment = {{"XDG_RUNTIME_DIR", runtime.path()}, {"PLATFORM_BACKEND", "headless"}};
  std::string error;
  auto host = host::ProgramHost::Start(options, &error);
  ASSERT_NE(host, nullptr) << error;
  ASSERT_EQ(host->Attach(5000), host::AttachOutcome::Accepted);
  // The code and the payload are passed separately, so a well-formed text payload can travel under
  // 129. A tool that judged the end by an empty payload would miss it.
  ASSERT_TRUE(host->Send(129, host::ArgTextMessage(0, "hello")));
  host::HostMessage reply;
  // Closed, rather than Message, shows that the channel ended without a result being sent first.
  EXPECT_EQ(host->Receive(&reply, 5000), host::ReceiveOutcome::Closed);
  EXPECT_EQ(host->WaitExit(5000), std::optional<int>(0));
}

TEST(StringToolFrame, HostGoneOrAShortPacketMidArgumentsEndsWithNothingSent) {
  for (bool shortPacket : {false, true}) {
    for (const ToolCase& tool : Tools()) {
      SCOPED_TRACE(std::string(tool.tool) + (shortPacket ? ", a 1-byte packet" : ", host gone"));
      // Only the first argument is sent, so the tool is still waiting for its second when the
      // channel fails. txttally needs just one argument and would answer once it had it, so it is
      // sent none.
      std::vector<ToolArg> firstOnly(tool.arguments.begin(), tool.arguments.begin() + 1);
      ToolRunOptions run;
      // Exactly one of the two failures is switched on in each run.
      run.closeAfterArguments = !shortPacket;
      run.shortPacketAfterArguments = shortPacket;
      ToolOutcome outcome = RunTool(
          tool.tool, tool.arguments.size() > 1 ? firstOnly : std::vector<ToolArg>{}, run);
      EXPECT_EQ(outcome.exitCode, std::optional<int>(0));
      EXPECT_TRUE(outcome.results.empty());
    }
  }
}

TEST(StringToolFrame, FailedAttachEndsQuietlyWithExitCodeZero) {
  struct Row {
    const char* name;
    bool refuse;
    bool giveChannel;
  };
  const Row rows[] = {
      {"the host refuses the attach", true, true},
      {"started by hand, without a channel", false, false},
  };
  for (const ToolCase& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(tool.tool) + ": " + row.name);
      ToolRunOptions run;
      run.refuseAttach = row.refuse;
      run.giveChannel = row.giveChannel;
      ToolOutcome outcome = RunTool(tool.tool, tool.arguments, run);
      EXPECT_EQ(outcome.exitCode, std::optional<int>(0));
      EXPECT_TRUE(outcome.results.empty());
      EXPECT_EQ(outcome.stderrText, "");
    }
  }
}

TEST(StringToolFrame, CommandLineIsNotRead) {
  for (const ToolCase& tool : Tools()) {
    SCOPED_TRACE(tool.tool);
    ToolRunOptions plain;
    ToolRunOptions withArguments;
    // These would show if the tool parsed them: two look like options, and the last is a channel
    // name that belongs to one of the tools.
    withArguments.commandLine = {"--help", "-x", "TXTPUT.EXE"};
    ToolOutcome expected = RunTool(tool.tool, tool.arguments, plain);
    ToolOutcome outcome = RunTool(tool.tool, tool.arguments, withArguments);
    // Exit code 1 means a result was sent, so two runs that both sent nothing cannot pass as
    // equal.
    EXPECT_EQ(outcome.exitCode, std::optional<int>(1));
    // The counts must match before the loop below indexes both lists.
    ASSERT_EQ(outcome.results.size(), expected.results.size());
    for (size_t i = 0; i < outcome.results.size(); ++i)
      EXPECT_EQ(outcome.results[i].data, expected.results[i].data);
  }
}

// txttally started headless with its runtime directory in `runtime`.
host::ProgramHost::Options TallyOptions(const ScratchDir& runtime) {
  host::ProgramHost::Options options;
  options.program = ToolPath("txttally");
  options.expectedName = "TXTTALLY.EXE";
  options.environment = {{"XDG_RUNTIME_DIR", runtime.path()}, {"PLATFORM_BACKEND", "headless"}};
  return options;
}

// Two copies side by side in one runtime directory both do their work: a
// tool makes no single-copy check.
TEST(StringToolFrame, TwoCopiesRunAtOnce) {
  // Declared before the two hosts, so it is destroyed after them.
  ScratchDir runtime;
  const host::ProgramHost::Options options = TallyOptions(runtime);
  std::string error;
  auto first = host::ProgramHost::Start(options, &error);
  ASSERT_NE(first, nullptr) << error;
  auto second = host::ProgramHost::Start(options, &error);
  ASSERT_NE(second, nullptr) << error;
  ASSERT_EQ(first->Attach(5000), host::AttachOutcome::Accepted);
  // Both copies are attached before either gets its argument, so neither can have finished before
  // the other is up.
  ASSERT_EQ(second->Attach(5000), host::AttachOutcome::Accepted);
  host::ArgClient firstClient(*first);
  host::ArgClient secondClient(*second);
  // The second copy is served first, and the texts differ in length, so an answer delivered to the
  // wrong client would show.
  ASSERT_TRUE(secondClient.SendText(2, "two words"));
  ASSERT_TRUE(firstClient.SendText(1, "one"));
  host::ArgResult result;
  ASSERT_EQ(firstClient.Receive(&result, 5000), host::ReceiveOutcome::Message);
  // The first of the three results is the character count: 3 for "one" and 9 for "two words",
  // where the word counts would be 1 and 2.
  EXPECT_EQ(result.number, 3);
  ASSERT_EQ(secondClient.Receive(&result, 5000), host::ReceiveOutcome::Message);
  EXPECT_EQ(result.number, 9);
  EXPECT_EQ(first->WaitExit(5000), std::optional<int>(1));
  EXPECT_EQ(second->WaitExit(5000), std::optional<int>(1));
}

// A program that the caller reaped itself has ended: the host end says so
// instead of waiting for it for ever.
TEST(StringToolFrame, AProgramReapedByTheCallerCountsAsEnded) {
  ScratchDir runtime;
  std::string error;
  auto program = host::ProgramHost::Start(TallyOptions(runtime), &error);
  ASSERT_NE(program, nullptr) << error;
  ASSERT_EQ(program->Attach(5000), host::AttachOutcome::Accepted);
  program->CloseChannel();  // a tool whose channel fails ends
  int status = 0;
  // Waits without a time limit and collects the exit status, so the host end can no longer get it
  // from the system.
  ASSERT_EQ(waitpid(program->pid(), &status, 0), program->pid());
  // Only that some exit value is reported is checked, not which one.
  EXPECT_TRUE(program->WaitExit(5000).has_value());
  EXPECT_FALSE(program->Running());
}

// The description travels in the executable's own section, readable by
// readelf.
TEST(StringToolFrame, EachExecutableCarriesItsDescription) {
  for (const ToolCase& tool : Tools()) {
    SCOPED_TRACE(tool.tool);
    // Standard error is merged in, so a complaint from readelf or the shell appears in the failure
    // text.
    std::string command = "readelf -p .tool_description " + ToolPath(tool.tool) + " 2>&1";
    testsupport::CommandRun run = testsupport::RunShell(command);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // A substring search, because readelf prints an offset and a heading around the string.
    EXPECT_NE(run.output.find(tool.description), std::string::npos) << run.output;
  }
}

}  // namespace
