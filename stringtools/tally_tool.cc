// TXTTALLY's single pass over the subject.
#include "stringtools/tally_tool.h"

#include <cstdint>

#include "stringtools/tool_frame.h"
#include "stringtools/word_rule.h"

namespace stringtools {

namespace {
constexpr char LINE_FEED = '\n';
}

TallyCounts TextTally(const char* subject) {
  TallyCounts counts;
  if (*subject != '\0') counts.lines = 1;
  bool pendingLine = false;
  WordWalk walk;
  for (const char* at = subject; *at != '\0'; ++at) {
    counts.characters += 1;
    if (pendingLine) {
      counts.lines += 1;
      pendingLine = false;
    }
    if (*at == LINE_FEED) pendingLine = true;
    if (walk.Step(*at)) counts.words += 1;
  }
  return counts;
}

int RunTallyTool(extlink::ArgLink& link) {
  uint8_t tag = 0;
  ToolArguments arguments(link, TXTTALLY_CHANNEL_NAME);
  if (!arguments.Subject(&tag).ok()) return STRING_TOOL_EXIT_NO_RESULT;

  TallyCounts counts = TextTally(arguments.subject());
  // A failed send means the host has gone: nobody is left to tell, and the
  // tool ends the same way.
  (void)link.ArgPutNumber(tag, counts.characters);
  (void)link.ArgPutNumber(tag, counts.words);
  (void)link.ArgPutNumber(tag, counts.lines);
  return STRING_TOOL_EXIT_DONE;
}

}  // namespace stringtools
