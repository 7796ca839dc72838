// A long session must not make tablink grow: what it shows for an unknown
// command (a message box) is shown and forgotten.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

// The resident set of process `pid` in kB (VmRSS), or -1 when unreadable.
long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kilobytes = -1;
      status >> kilobytes;
      return kilobytes;
    }
  }
  return -1;
}

// Sends `count` commands tablink does not know, then one it answers, so
// that every one of them has been handled when this returns.
void SendUnknownCommands(Tablink& tablink, int count) {
  const uint16_t kUnknown = 0xF0F0;  // neither a command nor a silent code
  for (int i = 0; i < count; ++i) ASSERT_TRUE(tablink->SendOnly(kUnknown, {}));
  auto reserved = tablink->Reserve();
  ASSERT_TRUE(reserved && reserved->ok()) << tablink->lastError();
}

// Under the address sanitizer freed blocks wait in a quarantine that grows
// by what every command frees; without it the sanitizer build measures the
// same growth as the plain one.
std::string WithoutQuarantine() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string all = options != nullptr ? options : "";
  if (!all.empty()) all += ":";
  return all + "quarantine_size_mb=0";
}

TEST(ServerMemory, SixtyThousandUnknownCommandsLeaveTheResidentSetWithinOneMegabyte) {
  Tablink tablink({{"ASAN_OPTIONS", WithoutQuarantine()}});
  ASSERT_TRUE(tablink.ok());
  pid_t pid = tablink.client().host().pid();
  // A first run lets the allocator and the channel reach their working size.
  SendUnknownCommands(tablink, 20000);
  long before = ResidentKilobytes(pid);
  ASSERT_GT(before, 0);
  SendUnknownCommands(tablink, 60000);
  long after = ResidentKilobytes(pid);
  ASSERT_GT(after, 0);
  EXPECT_LT(after - before, 1024) << "resident " << before << " kB before, " << after << " kB after";
  // Each command was shown: the box lines reached standard error.
  std::string shown = tablink.client().host().Stderr();
  EXPECT_NE(shown.find("TABLINK unknown command"), std::string::npos);
  EXPECT_EQ(tablink.Quit(), 0);
}

}  // namespace
}  // namespace servertest
