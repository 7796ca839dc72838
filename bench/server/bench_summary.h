// One row of `make bench`'s closing table, which scripts/run-bench gathers
// from every benchmark: what, our figure, its reference, the ratio and the
// goal (empty when there is none), tab-separated after "summary".
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

// The ratios of figures measured round by round, `ours[i]` beside
// `reference[i]`: their median and their spread.
struct RatioSpread {
  double median = 0, lowest = 0, highest = 0;
};

inline RatioSpread Ratios(const std::vector<double>& ours, const std::vector<double>& reference) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size() && i < reference.size(); ++i)
    if (reference[i] > 0) ratios.push_back(ours[i] / reference[i]);
  if (ratios.empty()) return {};
  std::sort(ratios.begin(), ratios.end());
  return {ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

}  // namespace
