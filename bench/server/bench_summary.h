// One row of `make bench`'s closing table, which scripts/run-bench gathers
// from every benchmark: what, our figure, its reference, the ratio and the
// goal (empty when there is none), tab-separated after "summary".
#pragma once

#include <cstdio>
#include <string>

namespace {

inline void Summary(const std::string& what, const std::string& ours, const std::string& reference, double ratio,
                    const char* goal) {
  std::printf("summary\t%s\t%s\t%s\t%.2f x\t%s\n", what.c_str(), ours.c_str(), reference.c_str(), ratio, goal);
}

// `value` with `decimals` places, then `unit` after a space.
inline std::string Fixed(double value, int decimals, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
  return text;
}

}  // namespace
