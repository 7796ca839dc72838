// A file system that records what a device would have to keep through a
// power cut, beside the fault injector: every call that changes a file or a
// directory passes on to the target and is logged as an event (a write, a
// truncation, an extension, a sync, a creation, a removal, a directory
// sync). From the log it makes crash states: what the files may hold when
// the power goes at a chosen instant (after the first `instant` events).
//
//   platform::PowerLossFileSystem power(platform::RealFileSystem());
//   TableEngine engine(power, platform::RealMemory());
//   ... run the operation under test ...
//   std::mt19937_64 random(seed);
//   for (size_t instant = 0; instant <= power.events(); ++instant) {
//     auto state = power.Crash(instant, &random);
//     power.Restore(state);               // the files on disk as the crash left them
//     ... open with a fresh engine and check ...
//   }
//
// The model, for each file the recorder has seen: its bytes as of its last
// sync are kept; of the pages written since then (writes cut at
// POWER_LOSS_PAGE_SIZE boundaries) any subset reaches the device, applied in
// the order they were written; the file's length is any of the lengths it
// had since the sync (its synced one included), a longer one zero-filled. A
// file created or removed since the last sync of its directory may or may
// not exist. A file's sync keeps its bytes and length, not its directory
// entry. A truncation drops the unsynced pages it cuts off from every
// later state. A file removed and made again under its name before a
// directory sync is the new file in every state in which the name exists.
//
// Files the recorder has not seen are not in a crash state and are left
// alone by Restore. A file is seen when it is opened or created through
// the recorder; its bytes at that moment count as synced. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {

// The unit a device writes whole or not at all.
constexpr int64_t POWER_LOSS_PAGE_SIZE = 4096;

class PowerLossFileSystem : public ForwardingFileSystem {
 public:
  enum class EventKind { kWrite, kTruncate, kExtend, kSync, kCreate, kDelete, kSyncDirectory };
  struct Event {
    EventKind kind;
    std::string path;  // the file; for kSyncDirectory the directory
    int64_t offset = 0;  // kWrite: where; kTruncate and kExtend: the new length
    std::string bytes;   // kWrite: what was written
  };
  // One file in a crash state.
  struct FileState {
    bool exists = false;
    std::string bytes;
    bool operator==(const FileState& other) const { return exists == other.exists && bytes == other.bytes; }
  };
  using CrashState = std::map<std::string, FileState>;

  explicit PowerLossFileSystem(FileSystem& target) : ForwardingFileSystem(target) {}

  // The number of events logged: the instants are 0 (before the first) to this.
  size_t events() const { return log_.size(); }
  const std::vector<Event>& log() const { return log_; }

  // A state the files may be in after a power cut at `instant`, the subset
  // of unsynced pages and the lengths drawn from `random`. Null: nothing
  // unsynced is lost (every file as the calls left it).
  CrashState Crash(size_t instant, std::mt19937_64* random) const;
  // The state in which every unsynced page, length and directory entry is
  // lost: only what the syncs up to `instant` made durable.
  CrashState SyncedOnly(size_t instant) const;

  // Puts the files of `state` on the target: each removed, then made with
  // its bytes when it exists. Not logged. The first failing call's status.
  FileStatus Restore(const CrashState& state);

  // Forgets the log and every file seen: the files as they are now count as
  // synced from here on.
  void Reset();

  StatusResult OpenReadWrite(const char* path, FileHandle* handle) override;
  StatusResult OpenReadOnly(const char* path, FileHandle* handle) override;
  WriteResult Write(FileHandle handle, const void* buffer, size_t size) override;
  StatusResult Close(FileHandle handle) override;
  StatusResult Extend(FileHandle handle, int64_t length) override;
  StatusResult CreateEmpty(const char* path, FileHandle* handle) override;
  StatusResult CreateNew(const char* path, FileHandle* handle) override;
  StatusResult OpenPrivate(const char* path, FileHandle* handle) override;
  StatusResult Delete(const char* path) override;
  StatusResult Truncate(FileHandle handle, int64_t length) override;
  StatusResult Sync(FileHandle handle) override;
  StatusResult SyncDirectoryOf(const char* path) override;

 private:
  enum class Pick { kRandom, kAll, kNone };
  CrashState Make(size_t instant, Pick pick, std::mt19937_64* random) const;
  // Takes the file's bytes as its synced start the first time a path is seen.
  void See(const std::string& path);
  void Log(Event event) { log_.push_back(std::move(event)); }
  const std::string* PathOf(FileHandle handle) const;

  std::vector<Event> log_;
  std::map<std::string, FileState> start_;  // each seen file as first seen
  std::map<FileHandle, std::string> paths_;  // open handles
};

}  // namespace platform
