// The system clock.
#include "platform/clock.h"

#include <ctime>

namespace platform {
namespace {

class SystemClock : public Clock {
 public:
  LocalDate Today() override {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return LocalDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
  }
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace platform
