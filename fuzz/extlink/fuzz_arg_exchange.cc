// The argument exchange over arbitrary host messages: one of the five string
// tools runs its whole exchange (attach, receive its arguments, compute,
// send its result) over a scripted channel that hands it the input's
// messages.
//
// Input: one byte choosing the tool, then messages, each one byte for the
// code (0 the argument code, 1 the end code, any other value that code),
// two bytes (little-endian) giving the data's length and the data.
//
// Checked: the tool ends with one of its two exit codes; it sends nothing
// when it gives no result and something when it does; every message it
// sends has the argument code and the length of a number, a byte or a
// text; every receive asks for one of the two capacities.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extlink/arg_exchange.h"
#include "extlink/arg_scripted_transport.h"
#include "stringtools/find_tool.h"
#include "stringtools/insert_tool.h"
#include "stringtools/run_tool.h"
#include "stringtools/tally_tool.h"
#include "stringtools/tool_frame.h"

namespace {

using stringtools::RunCutTool;
using stringtools::RunFindTool;
using stringtools::RunInsertTool;
using stringtools::RunTakeTool;
using stringtools::RunTallyTool;
using Tool = int (*)(extlink::ArgLink&);
constexpr Tool kTools[] = {RunInsertTool, RunFindTool, RunCutTool, RunTakeTool, RunTallyTool};
constexpr size_t kToolCount = sizeof kTools / sizeof kTools[0];
constexpr size_t kLongestMessage = extlink::ARG_TEXT_LENGTH + 16;  // longer than any receive takes

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Tool tool = kTools[data[0] % kToolCount];
  ++data;
  --size;
  extlink::ArgScriptedTransport transport;
  while (size >= 3) {
    const uint16_t code = data[0] == 0 ? extlink::ARG_MESSAGE_CODE : data[0] == 1 ? extlink::ARG_END_CODE : data[0];
    size_t length = static_cast<size_t>(data[1] | (data[2] << 8));
    data += 3;
    size -= 3;
    if (length > kLongestMessage) length = kLongestMessage;
    if (length > size) length = size;
    transport.QueueRaw(code, std::vector<uint8_t>(data, data + length));
    data += length;
    size -= length;
  }

  extlink::ArgLink link(transport);
  const int exitCode = tool(link);
  if (exitCode != stringtools::STRING_TOOL_EXIT_DONE && exitCode != stringtools::STRING_TOOL_EXIT_NO_RESULT) std::abort();
  if ((exitCode == stringtools::STRING_TOOL_EXIT_DONE) == transport.sent.empty()) std::abort();
  for (const extlink::ScriptedMessage& message : transport.sent) {
    if (message.code != extlink::ARG_MESSAGE_CODE) std::abort();
    const size_t length = message.data.size();
    if (length != extlink::ARG_NUMBER_LENGTH && length != extlink::ARG_BYTE_LENGTH && length != extlink::ARG_TEXT_LENGTH) std::abort();
  }
  for (uint16_t capacity : transport.capacities)
    if (capacity != extlink::ARG_NUMBER_CAPACITY && capacity != extlink::ARG_TEXT_CAPACITY) std::abort();
  return 0;
}
