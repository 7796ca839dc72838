// The system clock.
#include "platform/clock.h"

#include <ctime>

namespace platform {
namespace {

// The date is worked out once per second of the clock: the table engine
// asks for it with every change it writes, and the local time conversion
// costs more than the write it goes with.
class SystemClock : public Clock {
 public:
  LocalDate Today() override {
    std::time_t now = std::time(nullptr);
    if (now != second_) {
      std::tm parts{};
      localtime_r(&now, &parts);
      date_ = LocalDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
      second_ = now;
    }
    return date_;
  }

 private:
  std::time_t second_ = -1;
  LocalDate date_;
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace platform
