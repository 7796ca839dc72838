/*
 * Folds case byte by byte through one helper, so lowering and comparing agree on what counts as
 * the same letter.
 */
#include "host/ascii_case.h"

#include <cctype>

namespace host {
namespace {

// tolower is undefined for negative values other than EOF, which a signed char above 0x7F would
// give.
char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::string Lower(std::string text) {
  for (char& c : text) c = LowerChar(c);
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

}  // namespace host
