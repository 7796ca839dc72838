#include "host/program_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

namespace host {
namespace {

TEST(ProgramDirectory, HoldsTheRunningProgramByTheNameItWasStartedUnder) {
  std::optional<std::string> directory = ProgramDirectory();
  ASSERT_TRUE(directory.has_value());
  ASSERT_FALSE(directory->empty());
  EXPECT_EQ(directory->front(), '/');
  EXPECT_NE(directory->back(), '/');
  // The file in that directory under this program's own name is the very
  // file that runs.
  struct stat running;
  struct stat found;
  ASSERT_EQ(stat("/proc/self/exe", &running), 0);
  const std::string beside = *directory + "/" + program_invocation_short_name;
  ASSERT_EQ(stat(beside.c_str(), &found), 0) << beside;
  EXPECT_EQ(found.st_dev, running.st_dev);
  EXPECT_EQ(found.st_ino, running.st_ino);
}

}  // namespace
}  // namespace host
