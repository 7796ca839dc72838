/*
 * Checks that a descriptor is closed when its owner leaves scope, kept open after Release, and
 * left alone when the open had failed.
 */
#include "platform/owned_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

bool IsOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

TEST(OwnedDescriptorTest, ClosesAtTheEndOfItsScopeUnlessReleased) {
  int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(closed, 0);
  { OwnedDescriptor owner(closed); }
  // Cleared so that EBADF below can only come from the fcntl call.
  errno = 0;
  EXPECT_FALSE(IsOpen(closed)) << "the owner closed it";
  EXPECT_EQ(errno, EBADF);

  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  {
    OwnedDescriptor owner(kept);
    EXPECT_EQ(owner.get(), kept);
    EXPECT_EQ(owner.Release(), kept);
    EXPECT_LT(owner.get(), 0);
  }
  EXPECT_TRUE(IsOpen(kept)) << "a released descriptor belongs to whoever took it";
  ::close(kept);
}

TEST(OwnedDescriptorTest, AFailedOpenIsNotClosed) {
  errno = 0;
  { OwnedDescriptor owner(::open("/nonexistent-dir/none", O_RDONLY | O_CLOEXEC)); EXPECT_LT(owner.get(), 0); }
  // A close of -1 would have replaced ENOENT with EBADF.
  EXPECT_EQ(errno, ENOENT) << "nothing was closed after the failed open";
}

}  // namespace
}  // namespace platform
