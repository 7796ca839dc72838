// A raw descriptor of the operating system, for the few places below the
// FileSystem calls that hold one for a moment (the posix files while they
// check what they opened, a directory being synced): closed when the owner
// goes out of scope unless it was released first.
#pragma once

#include <unistd.h>

namespace platform {

class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~OwnedDescriptor() {
    // Only ever a failed open or a check's way out: nothing to report.
    if (descriptor_ >= 0) static_cast<void>(::close(descriptor_));
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

  [[nodiscard]] int get() const { return descriptor_; }

  // Gives up ownership: the descriptor is returned and no longer closed here.
  [[nodiscard]] int Release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_;
};

}  // namespace platform
