// TXTPUT: inserts a text into the subject before a given word or character.
#pragma once

#include "extlink/arg_exchange.h"
#include "stringtools/result_text.h"

namespace stringtools {

constexpr char TXTPUT_CHANNEL_NAME[] = "TXTPUT.EXE";

// Copies `subject` into `result` and writes `insertion` at one point at
// most. Units are numbered from 0 and compared exactly with `position`.
// Word mode: the insertion and a blank go directly before the first letter
// of word number `position`; a position equal to or beyond the number of
// words adds a blank and the insertion at the end. Character mode: the
// insertion goes before character number `position`, or at the end when the
// position equals or passes the subject's length; no blank is added.
void TextInsert(const char* subject, const char* insertion, double position, bool wordMode,
                ResultText* result);

// The whole tool over `link`: subject, insertion, position, mode in; the
// result text out with the position's tag. Returns the exit code.
int RunInsertTool(extlink::ArgLink& link);

}  // namespace stringtools
