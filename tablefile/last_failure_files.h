// Files that keep the context of the last call through them that failed.
// A journal's playback is a long run of steps that give only a status; it
// goes through these, and whoever started it hands the kept context on
// with the playback's failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace tablefile {

// Each override forwards the call to the base class and passes the result through Kept, which
// copies any error context and returns the result unchanged, so callers see the same outcome as
// without this layer. A call that has no override here leaves no context behind; one added to the
// interface needs an override of the same form for its failures to be kept.
class LastFailureFiles : public platform::ForwardingFileSystem {
 public:
  explicit LastFailureFiles(platform::FileSystem& target) : ForwardingFileSystem(target) {}

  // The last failed call's context; empty when none failed.
  const platform::FileError& last() const { return last_; }

  platform::StatusResult OpenReadWrite(const char* path, platform::FileHandle* handle) override {
    return Kept(ForwardingFileSystem::OpenReadWrite(path, handle));
  }
  platform::StatusResult OpenReadOnly(const char* path, platform::FileHandle* handle) override {
    return Kept(ForwardingFileSystem::OpenReadOnly(path, handle));
  }
  // A read that merely comes up short, with no error context in its result, leaves the kept
  // context as it was.
  platform::ReadResult Read(platform::FileHandle handle, void* buffer, size_t size) override {
    return Kept(ForwardingFileSystem::Read(handle, buffer, size));
  }
  platform::WriteResult Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    return Kept(ForwardingFileSystem::Write(handle, buffer, size));
  }
  platform::OffsetResult Seek(platform::FileHandle handle, int64_t offset, platform::SeekFrom from) override {
    return Kept(ForwardingFileSystem::Seek(handle, offset, from));
  }
  // A close that fails during cleanup replaces the context of the failure that led to it, because
  // the latest one wins.
  platform::StatusResult Close(platform::FileHandle handle) override {
    return Kept(ForwardingFileSystem::Close(handle));
  }
  platform::OffsetResult Size(platform::FileHandle handle) override { return Kept(ForwardingFileSystem::Size(handle)); }
  platform::StatusResult Extend(platform::FileHandle handle, int64_t length) override {
    return Kept(ForwardingFileSystem::Extend(handle, length));
  }
  platform::StatusResult Identify(platform::FileHandle handle, platform::FileIdentity* identity) override {
    return Kept(ForwardingFileSystem::Identify(handle, identity));
  }
  platform::StatusResult OpenPrivate(const char* path, platform::FileHandle* handle) override {
    return Kept(ForwardingFileSystem::OpenPrivate(path, handle));
  }
  platform::StatusResult Delete(const char* path) override { return Kept(ForwardingFileSystem::Delete(path)); }
  platform::StatusResult Truncate(platform::FileHandle handle, int64_t length) override {
    return Kept(ForwardingFileSystem::Truncate(handle, length));
  }
  platform::StatusResult Sync(platform::FileHandle handle) override { return Kept(ForwardingFileSystem::Sync(handle)); }
  platform::StatusResult SizeAndLinks(platform::FileHandle handle, int64_t* size, uint64_t* links) override {
    return Kept(ForwardingFileSystem::SizeAndLinks(handle, size, links));
  }
  platform::StatusResult SyncDirectoryOf(const char* path) override {
    return Kept(ForwardingFileSystem::SyncDirectoryOf(path));
  }

 private:
  // Works for every result type used above, as each has an `error` member.
  template <typename Result>
  Result Kept(Result result) {
    // Tests the context, not the status: a failure that brings no context leaves an earlier one
    // standing, and a success does not clear it.
    if (!result.error.empty()) last_ = result.error;
    return result;
  }

  // Nothing resets this, so it covers the object's whole life; a run that must not report an older
  // failure needs an object of its own.
  platform::FileError last_;
};

}  // namespace tablefile
