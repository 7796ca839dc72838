// TXTPUT's single pass over the subject.
#include "stringtools/insert_tool.h"

#include <cstdint>

#include "stringtools/tool_frame.h"
#include "stringtools/word_rule.h"

namespace stringtools {

// Both modes copy the subject byte by byte while counting units, and write the insertion just
// before the unit whose number equals the position. What the loop could not place is settled after
// it, when the counter holds the total number of units. RunInsertTool receives the arguments, runs
// this pass and sends the text back with the position's tag.
void TextInsert(const char* subject, const char* insertion, double position, bool wordMode,
                ResultText* result) {
  double counter = 0;
  if (wordMode) {
    WordWalk walk;
    for (const char* at = subject; *at != '\0'; ++at) {
      if (walk.Step(*at)) {
        if (counter == position) {
          result->Append(insertion);
          result->Append(' ');
        }
        counter += 1;
      }
      result->Append(*at);
    }
    // True only if the loop inserted nothing, as a match leaves the counter above the position.
    // With "hello world" and position 2 the counter ends at 2 and the insertion goes last.
    // Position 0.5 matches nowhere and is below 2, so the subject is copied unchanged.
    if (counter <= position) {
      result->Append(' ');
      result->Append(insertion);
    }
    return;
  }
  for (const char* at = subject; *at != '\0'; ++at) {
    if (counter == position) result->Append(insertion);
    counter += 1;
    result->Append(*at);
  }
  // An empty subject with position 0 gets its insertion here.
  if (counter <= position) result->Append(insertion);
}

int RunInsertTool(extlink::ArgLink& link) {
  char insertion[STRING_TOOL_INSERTION_SIZE];
  double position = 0;
  uint8_t positionTag = 0;
  bool wordMode = false;
  ToolArguments arguments(link, TXTPUT_CHANNEL_NAME);
  arguments.Subject()
      .Text(insertion, sizeof insertion)
      .Number(&position, &positionTag)
      .Mode(&wordMode);
  if (!arguments.ok()) return STRING_TOOL_EXIT_NO_RESULT;

  ResultText result;
  TextInsert(arguments.subject(), insertion, position, wordMode, &result);
  // A failed send means the host has gone: nobody is left to tell, and the
  // tool ends the same way.
  (void)link.ArgPutText(positionTag, result.text());
  return STRING_TOOL_EXIT_DONE;
}

}  // namespace stringtools
