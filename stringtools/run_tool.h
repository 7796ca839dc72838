// TXTCUT and TXTTAKE: the same walk over the subject with the same two
// switch points (the run's first unit and its end); TXTCUT copies what lies
// outside the run, TXTTAKE the run alone.
#pragma once

#include "extlink/arg_exchange.h"
#include "stringtools/result_text.h"

namespace stringtools {

constexpr char TXTCUT_CHANNEL_NAME[] = "TXTCUT.EXE";
constexpr char TXTTAKE_CHANNEL_NAME[] = "TXTTAKE.EXE";

enum class RunKeep {
  Outside,  // TXTCUT: delete the run
  Inside,   // TXTTAKE: extract the run
};

// Units are numbered from 1; the run starts at unit `position` and ends
// after unit position + count - 1, both compared exactly. Word mode: the run
// starts at the first letter of its first word and ends at the separator
// after its last word, so the separators between its words belong to it and
// those on either side do not. Character mode: the end switch falls on unit
// position + count, after the start switch on the same unit. A switch that
// is never met leaves the copy flag as it is to the end of the subject.
void TextRun(const char* subject, double position, double count, bool wordMode, RunKeep keep,
             ResultText* result);

// The whole tools over `link`: subject, position, count, mode in; the result
// text out with the count's tag.
int RunCutTool(extlink::ArgLink& link);
int RunTakeTool(extlink::ArgLink& link);

}  // namespace stringtools
