// TXTSEEK: finds a pattern in the subject from a given character or word and
// tells where the first match lies.
#pragma once

#include "extlink/arg_exchange.h"

namespace stringtools {

constexpr char TXTSEEK_CHANNEL_NAME[] = "TXTSEEK.EXE";

struct FindOptions {
  bool exactCase = false;   // false: both texts are upper-cased first (ANSI)
  bool wholeWord = false;   // a match must begin at a word's first letter and end at its last
  bool wordUnits = false;   // start and result are word numbers, else character positions
};

// Searches `subject` for `pattern`; both are upper-cased in place unless
// exactCase. Character units: `start` is the number of characters passed
// over, the result the 1-based position of the match's first character.
// Word units: `start` is the 1-based number of the first word searched, the
// result the number of words that begin at or before the match's last
// character. 0 when nothing matches. A byte that breaks a partial match is
// not tried again as the start of a new one.
double TextFind(char* subject, char* pattern, double start, const FindOptions& options);

// The whole tool over `link`: subject, pattern, start, case mode, whole-word
// mode, unit mode in; the result number out with the start's tag.
int RunFindTool(extlink::ArgLink& link);

}  // namespace stringtools
