// The shared walk of TXTCUT and TXTTAKE.
#include "stringtools/run_tool.h"

#include <cstdint>

#include "stringtools/tool_frame.h"
#include "stringtools/word_rule.h"

namespace stringtools {

void TextRun(const char* subject, double position, double count, bool wordMode, RunKeep keep,
             ResultText* result) {
  // The copy flag before the run, within it, and after it.
  const bool outside = keep == RunKeep::Outside;
  const bool inside = !outside;
  bool copy = outside;
  double counter = 0;
  if (wordMode) {
    bool inWord = false;
    for (const char* at = subject; *at != '\0'; ++at) {
      if (IsWordLetter(*at)) {
        if (!inWord) {
          inWord = true;
          counter += 1;
          if (counter == position) copy = inside;
        }
      } else if (inWord) {
        inWord = false;
        if (position + count - 1 == counter) copy = outside;
      }
      if (copy) result->Append(*at);
    }
    return;
  }
  for (const char* at = subject; *at != '\0'; ++at) {
    counter += 1;
    if (counter == position) copy = inside;
    if (counter == position + count) copy = outside;
    if (copy) result->Append(*at);
  }
}

namespace {

int RunRunTool(extlink::ArgLink& link, const char* channelName, RunKeep keep) {
  double position = 0;
  double count = 0;
  uint8_t countTag = 0;
  bool wordMode = false;
  ToolArguments arguments(link, channelName);
  arguments.Subject().Number(&position).Number(&count, &countTag).Mode(&wordMode);
  if (!arguments.ok()) return STRING_TOOL_EXIT_NO_RESULT;

  ResultText result;
  TextRun(arguments.subject(), position, count, wordMode, keep, &result);
  // A failed send means the host has gone: nobody is left to tell, and the
  // tool ends the same way.
  (void)link.ArgPutText(countTag, result.text());
  return STRING_TOOL_EXIT_DONE;
}

}  // namespace

int RunCutTool(extlink::ArgLink& link) { return RunRunTool(link, TXTCUT_CHANNEL_NAME, RunKeep::Outside); }
int RunTakeTool(extlink::ArgLink& link) { return RunRunTool(link, TXTTAKE_CHANNEL_NAME, RunKeep::Inside); }

}  // namespace stringtools
