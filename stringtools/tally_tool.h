// TXTTALLY: counts the characters, words and lines of the subject.
#pragma once

#include "extlink/arg_exchange.h"

namespace stringtools {

constexpr char TXTTALLY_CHANNEL_NAME[] = "TXTTALLY.EXE";

struct TallyCounts {
  double characters = 0;
  double words = 0;
  double lines = 0;  // 1 for a text that is not empty, plus one per line feed with a byte after it
};

TallyCounts TextTally(const char* subject);

// The whole tool over `link`: subject in; characters, words and lines out,
// each with the subject's tag.
int RunTallyTool(extlink::ArgLink& link);

}  // namespace stringtools
