// TXTSEEK's scan: one pass over the subject after the optional upper-casing.
#include "stringtools/find_tool.h"

#include <cstdint>

#include "platform/ansi.h"
#include "stringtools/tool_frame.h"
#include "stringtools/word_rule.h"

namespace stringtools {

double TextFind(char* subject, char* pattern, double start, const FindOptions& options) {
  if (!options.exactCase) {
    platform::AnsiUpper(subject);
    platform::AnsiUpper(pattern);
  }
  bool started = false;
  bool inWord = false;
  bool wordStart = false;
  int16_t wordCounter = 0;
  size_t matchLength = 0;
  double firstPosition = 0;

  for (size_t i = 0; subject[i] != '\0'; ++i) {
    char byte = subject[i];
    wordStart = false;
    if (!options.wordUnits && !started && static_cast<double>(i) >= start) started = true;
    if (IsWordLetter(byte)) {
      if (!inWord) {
        inWord = true;
        wordStart = true;
        ++wordCounter;
        if (options.wordUnits && !started && static_cast<double>(wordCounter) >= start)
          started = true;
      }
    } else {
      inWord = false;
    }
    if (!started) continue;
    // In whole-word mode a match can begin only at a word's first letter.
    if (matchLength == 0 && options.wholeWord && !wordStart) continue;
    if (byte != pattern[matchLength]) {
      matchLength = 0;
      firstPosition = 0;
      continue;
    }
    ++matchLength;
    if (firstPosition == 0) firstPosition = static_cast<double>(i + 1);
    if (pattern[matchLength] != '\0') continue;
    if (options.wholeWord && IsWordLetter(subject[i + 1])) {
      matchLength = 0;
      firstPosition = 0;
      continue;
    }
    return options.wordUnits ? static_cast<double>(wordCounter) : firstPosition;
  }
  return 0;
}

int RunFindTool(extlink::ArgLink& link) {
  char pattern[STRING_TOOL_TEXT_SIZE];
  double start = 0;
  uint8_t startTag = 0;
  FindOptions options;
  ToolArguments arguments(link, TXTSEEK_CHANNEL_NAME);
  arguments.Subject()
      .Text(pattern, sizeof pattern)
      .Number(&start, &startTag)
      .Mode(&options.exactCase)
      .Mode(&options.wholeWord)
      .Mode(&options.wordUnits);
  if (!arguments.ok()) return STRING_TOOL_EXIT_NO_RESULT;

  double result = TextFind(arguments.subject(), pattern, start, options);
  // A failed send means the host has gone: nobody is left to tell, and the
  // tool ends the same way.
  (void)link.ArgPutNumber(startTag, result);
  return STRING_TOOL_EXIT_DONE;
}

}  // namespace stringtools
