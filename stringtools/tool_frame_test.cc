// Each tool's frame over a scripted channel: the channel name, the order
// and receive capacities of its arguments, and what it sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "extlink/arg_scripted_transport.h"
#include "stringtools/find_tool.h"
#include "stringtools/insert_tool.h"
#include "stringtools/run_tool.h"
#include "stringtools/tally_tool.h"
#include "stringtools/tool_frame.h"

namespace stringtools {

namespace {

// Runs the five tools through one table of requests over a scripted transport, which records the
// attach name, the capacity of each receive and the messages sent. Every test walks all the rows
// and builds a new transport and link for each. The tests cover a full request, a failed attach
// and a channel that fails before each argument in turn. Only the sizes of the results are
// compared here, not their contents.
struct FrameRow {
  const char* name;
  std::function<int(extlink::ArgLink&)> run;
  const char* channelName;
  std::function<void(extlink::ArgScriptedTransport&)> queue;  // a full request
  std::vector<uint16_t> capacities;                  // one per argument, in order
  // Data size of each message sent, in order: 4096 for a result text, however short the text is,
  // and 9 for a number. TXTTALLY sends three numbers.
  std::vector<size_t> sentLengths;
};

// A new tool needs a row here to be covered by the three tests. The queued messages must follow
// the order in which the tool asks for its arguments, with one capacity for each.
std::vector<FrameRow> Rows() {
  return {
      {"txtput", RunInsertTool, "TXTPUT.EXE",
       [](extlink::ArgScriptedTransport& t) {
         t.QueueText(1, "hello world");
         t.QueueText(2, "big");
         t.QueueNumber(3, 1);
         t.QueueByte(100);
       },
       {4096, 4096, 40, 40}, {4096}},
      {"txtseek", RunFindTool, "TXTSEEK.EXE",
       [](extlink::ArgScriptedTransport& t) {
         t.QueueText(1, "hello world");
         t.QueueText(2, "world");
         t.QueueNumber(3, 0);
         t.QueueByte(100);
         t.QueueByte(0);
         t.QueueByte(0);
       },
       {4096, 4096, 40, 40, 40, 40}, {9}},
      {"txtcut", RunCutTool, "TXTCUT.EXE",
       [](extlink::ArgScriptedTransport& t) {
         t.QueueText(1, "one two");
         t.QueueNumber(2, 1);
         t.QueueNumber(3, 1);
         t.QueueByte(100);
       },
       {4096, 40, 40, 40}, {4096}},
      {"txttake", RunTakeTool, "TXTTAKE.EXE",
       [](extlink::ArgScriptedTransport& t) {
         t.QueueText(1, "one two");
         t.QueueNumber(2, 1);
         t.QueueNumber(3, 1);
         t.QueueByte(100);
       },
       {4096, 40, 40, 40}, {4096}},
      {"txttally", RunTallyTool, "TXTTALLY.EXE",
       [](extlink::ArgScriptedTransport& t) { t.QueueText(1, "a b"); }, {4096}, {9, 9, 9}},
  };
}

TEST(ToolFrame, ReceivesInOrderWithTheRightCapacitiesAndSendsItsResult) {
  for (const FrameRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    extlink::ArgScriptedTransport transport;
    extlink::ArgLink link(transport);
    row.queue(transport);
    EXPECT_EQ(row.run(link), STRING_TOOL_EXIT_DONE);
    EXPECT_EQ(transport.attachedName, row.channelName);
    // One capacity is recorded for each receive, so this checks the number of receives as well as
    // their sizes. Numbers and mode bytes both use 40.
    EXPECT_EQ(transport.capacities, row.capacities);
    std::vector<size_t> lengths;
    for (const auto& message : transport.sent) lengths.push_back(message.data.size());
    EXPECT_EQ(lengths, row.sentLengths);
  }
}

TEST(ToolFrame, AFailedAttachReceivesAndSendsNothing) {
  for (const FrameRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    extlink::ArgScriptedTransport transport;
    // ToolArguments takes a negative attach result as failure. It attaches in its constructor, so
    // this must be set before the tool runs.
    transport.attachResult = -1;
    extlink::ArgLink link(transport);
    // The request is queued all the same, so the empty capacities below show that the tool did not
    // even try to receive.
    row.queue(transport);
    EXPECT_EQ(row.run(link), STRING_TOOL_EXIT_NO_RESULT);
    EXPECT_TRUE(transport.capacities.empty());
    EXPECT_TRUE(transport.sent.empty());
  }
}

TEST(ToolFrame, AReceiveFailureAtAnyArgumentSendsNothing) {
  for (const FrameRow& row : Rows()) {
    // Stops one short of the full request, so at least one argument is always missing.
    for (size_t keep = 0; keep < row.capacities.size(); ++keep) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(keep) + " arguments arrive");
      extlink::ArgScriptedTransport transport;
      extlink::ArgLink link(transport);
      row.queue(transport);
      transport.incoming.resize(keep);  // then the channel fails
      EXPECT_EQ(row.run(link), STRING_TOOL_EXIT_NO_RESULT);
      // The failed receive is recorded too, and none may follow it. TXTSEEK with two arguments
      // delivered records three receives, not six.
      EXPECT_EQ(transport.capacities.size(), keep + 1);
      EXPECT_TRUE(transport.sent.empty());
    }
  }
}

}  // namespace

}  // namespace stringtools
