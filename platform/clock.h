// The clock: today's local date, as the programs ask the system for it.
// Tests hand code a FixedClock instead of the real one.
#pragma once

#include <cstdint>

namespace platform {

struct LocalDate {
  int32_t year = 0;   // e.g. 2024
  int32_t month = 0;  // 1-12
  int32_t day = 0;    // 1-31
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Today's date in the local time zone.
  virtual LocalDate Today() = 0;
};

// The system clock (localtime of the current time).
Clock& RealClock();

// A clock that always gives the date it was set to.
class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalDate date) : date_(date) {}
  LocalDate Today() override { return date_; }
  void Set(LocalDate date) { date_ = date; }

 private:
  LocalDate date_;
};

}  // namespace platform
