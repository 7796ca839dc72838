// The single-copy lock.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/error_context.h"
#include "tests/support/temp_dir.h"

namespace platform {

namespace {

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    const char* old = getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  testsupport::TempDir temp_{"single-instance"};
  std::string dir_;
  std::string saved_;
  bool hadOld_ = false;
};

// Whether a fresh process could claim the name now.
bool AnotherProcessCouldClaim(const std::string& name) {
  pid_t child = fork();
  if (child == 0) _exit(ClaimSingleInstance(name) ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SingleInstance, TheLockLivesInTheRuntimeDirectoryUnderTheChannelName) {
  EXPECT_EQ(SingleInstanceLockPath("tablink.exe"), dir_ + "/tablink.exe.lock");
}

TEST_F(SingleInstance, TheFirstClaimWinsAndOthersAreRefused) {
  EXPECT_TRUE(AnotherProcessCouldClaim("x.exe"));  // its lock went with it
  ASSERT_TRUE(ClaimSingleInstance("x.exe"));
  EXPECT_FALSE(AnotherProcessCouldClaim("x.exe"));
  EXPECT_TRUE(AnotherProcessCouldClaim("y.exe"));  // another name is another program
}

TEST_F(SingleInstance, ARefusedClaimTellsTheLockFileInItsContext) {
  const SingleInstanceClaim first = ClaimSingleInstance("held.exe");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.why.empty());
  // A lock is held per open file: a second claim in this process is refused
  // as another process's would be.
  const SingleInstanceClaim second = ClaimSingleInstance("held.exe");
  ASSERT_FALSE(second);
  const platform::ErrorContext& context = second.why;
  EXPECT_EQ(context.operation, "lock");
  EXPECT_EQ(context.path, dir_ + "/held.exe.lock");
  EXPECT_EQ(context.error, EWOULDBLOCK);
  EXPECT_EQ(context.detail, "another copy holds the single-copy lock");
  EXPECT_EQ(context.Describe(), dir_ + "/held.exe.lock: locked by another program: another copy holds the single-copy lock");
}

}  // namespace

}  // namespace platform
