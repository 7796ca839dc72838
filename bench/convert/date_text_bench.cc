// DateFromText and DateToText with "yyyymmdd" (the record read and write
// path) beside strptime and strftime of the same dates, in one run:
//   <build>/benchbin/bench_date_text
// Each reports items_per_second (conversions per second). DateToText
// includes what the field writer does with the block (lock, copy, unlock,
// free); the strftime reference is given with and without gmtime_r, since
// DateToText also turns the day number into parts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "convert/date_conversion.h"

using convert::DateConversion;
using convert::DateValue;

namespace {

constexpr int kDates = 4096;
// The day number of 1 January 1970, counting 1 January of year 1 as day 1; subtracting it gives
// days since the Unix epoch.
constexpr int32_t kDayNumberOf1970 = 719163;
constexpr int64_t kSecondsPerDay = 86400;

// Day numbers spread over 1900 to 2100.
std::vector<int32_t> DayNumbers() {
  std::vector<int32_t> days;
  const int32_t first = 693596;   // 1 January 1900
  const int32_t span = 73049;     // to 31 December 2099
  // 7919 is a prime that does not divide the span, so the 4096 days are all different and
  // neighbours lie far apart: i = 10 gives 79190 % 73049 = 6141, day 699737. The product is taken
  // in 64 bits.
  for (int i = 0; i < kDates; ++i) days.push_back(first + static_cast<int32_t>((i * 7919LL) % span));
  return days;
}

std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (int32_t day : DayNumbers()) {
    // Negative for days before 1970: the first is -25567 days, or -2208988800 seconds, which would
    // not fit in 32 bits.
    const time_t seconds = static_cast<time_t>(day - kDayNumberOf1970) * kSecondsPerDay;
    struct tm parts;
    gmtime_r(&seconds, &parts);
    char text[16];
    strftime(text, sizeof text, "%Y%m%d", &parts);
    texts.push_back(text);
  }
  return texts;
}

void BM_DateFromText(benchmark::State& state) {
  const std::vector<std::string> texts = Texts();
  DateConversion conversion;
  // Done once, ahead of the timed loop, so it is not part of the figure. The texts are made
  // beforehand for the same reason.
  conversion.LoadLocaleTexts();
  size_t i = 0;
  for (auto _ : state) {
    DateValue value;
    conversion.DateFromText(value, texts[i].c_str(), "yyyymmdd", 0);
    // Keeps the compiler from dropping a conversion whose result nobody reads.
    benchmark::DoNotOptimize(value);
    i = (i + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateFromText);

void BM_Strptime(benchmark::State& state) {
  const std::vector<std::string> texts = Texts();
  size_t i = 0;
  for (auto _ : state) {
    // Cleared each time, because strptime need not set every member.
    struct tm parts = {};
    benchmark::DoNotOptimize(strptime(texts[i].c_str(), "%Y%m%d", &parts));
    benchmark::DoNotOptimize(parts);
    i = (i + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Strptime);

void BM_DateToText(benchmark::State& state) {
  const std::vector<int32_t> days = DayNumbers();
  DateConversion conversion;
  conversion.LoadLocaleTexts();
  size_t i = 0;
  // Eight digits and the closing null, copied below as a block of fixed size.
  char field[9];
  for (auto _ : state) {
    uint16_t handle = 0;
    conversion.DateToText(DateValue{days[i], 0}, handle, "yyyymmdd", 0);
    // The text is copied while the block is locked, and the pointer is not used after the unlock.
    // Freeing the block in each iteration keeps blocks from piling up over the run.
    const char* text = static_cast<const char*>(conversion.heap.QHeapLock(11111, handle));
    std::memcpy(field, text, sizeof field);
    conversion.heap.QHeapUnlock(11111, handle);
    conversion.heap.QHeapFree(11111, handle);
    benchmark::DoNotOptimize(field);
    i = (i + 1) % days.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateToText);

void BM_Strftime(benchmark::State& state) {
  // The parts are worked out before the loop, so only strftime is timed here; BM_GmtimeStrftime
  // does the same with gmtime_r inside the loop, and the difference between the two is the cost of
  // splitting the day.
  std::vector<struct tm> all;
  for (int32_t day : DayNumbers()) {
    const time_t seconds = static_cast<time_t>(day - kDayNumberOf1970) * kSecondsPerDay;
    struct tm parts;
    gmtime_r(&seconds, &parts);
    all.push_back(parts);
  }
  size_t i = 0;
  char field[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(strftime(field, sizeof field, "%Y%m%d", &all[i]));
    benchmark::DoNotOptimize(field);
    i = (i + 1) % all.size();
  }
  // One conversion an iteration, from which the library works out items_per_second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Strftime);

void BM_GmtimeStrftime(benchmark::State& state) {
  const std::vector<int32_t> days = DayNumbers();
  size_t i = 0;
  char field[16];
  for (auto _ : state) {
    const time_t seconds = static_cast<time_t>(days[i] - kDayNumberOf1970) * kSecondsPerDay;
    struct tm parts;
    gmtime_r(&seconds, &parts);
    benchmark::DoNotOptimize(strftime(field, sizeof field, "%Y%m%d", &parts));
    benchmark::DoNotOptimize(field);
    i = (i + 1) % days.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GmtimeStrftime);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace; it runs the five benchmarks
// registered above.
BENCHMARK_MAIN();
