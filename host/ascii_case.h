// Letter case in the names the host end compares: field names and file
// names, which the table files keep in either case.
#pragma once

#include <string>

namespace host {

// The text with its letters in lower case.
std::string Lower(std::string text);

// True when `a` and `b` are the same text but for the case of letters.
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace host
