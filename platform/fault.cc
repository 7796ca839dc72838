// The fault-injecting wrapper over files and memory.
#include "platform/fault.h"

namespace platform {

namespace {

// The result of a call failed on purpose: the planned status and no context,
// as the call records none either. There is no system error to tell, so
// whoever reports the failure says what its own step was.
template <typename Result>
Result Injected(FileStatus status, const char* /*operation*/) {
  // Only the status is set; a count or offset keeps its default. Write fills in the count itself
  // when part of the data went out.
  Result result;
  result.status = status;
  return result;
}
// One count for the whole process, not one per injector, since the code that opens a region knows
// of no injector. It is a depth rather than a flag so that regions nest: with two open it is 2,
// and when the inner one ends it is 1 and Active() still holds.
int benignDepth = 0;
}  // namespace

BenignRegion::BenignRegion() { ++benignDepth; }
BenignRegion::~BenignRegion() { --benignDepth; }
bool BenignRegion::Active() { return benignDepth > 0; }

// The switch has no default, so a compiler that warns about unhandled enumerators points out a
// kind added without a name. "lock" is the memory lock; the one on files is "file lock".
const char* FaultCallName(FaultCall call) {
  switch (call) {
    case FaultCall::kOpen: return "open";
    case FaultCall::kRead: return "read";
    case FaultCall::kWrite: return "write";
    case FaultCall::kSeek: return "seek";
    case FaultCall::kClose: return "close";
    case FaultCall::kSize: return "size";
    case FaultCall::kExtend: return "extend";
    case FaultCall::kFileLock: return "file lock";
    case FaultCall::kIdentify: return "identify";
    case FaultCall::kCreate: return "create";
    case FaultCall::kDelete: return "delete";
    case FaultCall::kTruncate: return "truncate";
    case FaultCall::kSync: return "sync";
    case FaultCall::kAllocate: return "allocate";
    case FaultCall::kReallocate: return "reallocate";
    case FaultCall::kLock: return "lock";
    case FaultCall::kFacts: return "size and links";
    case FaultCall::kAny: return "any";
  }
  return "?";
}

// Both wrappers get *this before the counters and plans are initialized. That works because their
// constructors only store the reference; they must not call into the injector.
FaultInjector::FaultInjector(FileSystem& files, Memory& memory)
    : files_(*this, files), memory_(*this, memory) {}

void FaultInjector::FailNth(FaultCall call, int64_t n, bool persist, FileStatus status) {
  Plan plan;
  plan.armed = true;
  // The countdown holds the calls to let through first. For n = 2 it is 1: the next call lowers it
  // to 0 and passes, and the one after that fails.
  plan.countdown = n > 0 ? n - 1 : 0;
  plan.persist = persist;
  plan.status = status;
  if (call == FaultCall::kAny) {
    // kAny has its own plan because its value equals the size of plans_, so as an index it would
    // lie one past the end.
    anyPlan_ = plan;
  } else {
    plans_[static_cast<size_t>(call)] = plan;
  }
}

// Arms a single cut, which is separate from the plans, so it can be combined with FailNth and
// DiskFullAfter.
void FaultInjector::ShortWrite(int64_t n, size_t keep) {
  shortArmed_ = true;
  shortCountdown_ = n > 0 ? n - 1 : 0;
  shortKeep_ = keep;
}

void FaultInjector::DiskFullAfter(int64_t bytes) {
  diskLimited_ = true;
  // A negative budget counts as 0: no file can grow at all.
  diskLeft_ = bytes < 0 ? 0 : bytes;
}

// The leftover short-write countdown and disk budget do no harm, as they are read only while their
// flags are set.
void FaultInjector::Clear() {
  plans_ = {};
  anyPlan_ = Plan{};
  shortArmed_ = false;
  diskLimited_ = false;
}

int64_t FaultInjector::callCount(FaultCall call) const {
  if (call != FaultCall::kAny) return counts_[static_cast<size_t>(call)];
  int64_t total = 0;
  for (int64_t count : counts_) total += count;
  return total;
}

// The plans stay armed and keep their countdowns; only the totals start again.
void FaultInjector::ResetCounts() {
  counts_ = {};
  fired_ = 0;
  benignFired_ = 0;
}

// What counts is whether a region is open at the moment the fault fires, not when the fault was
// set.
void FaultInjector::CountFault() {
  if (BenignRegion::Active()) {
    ++benignFired_;
  } else {
    ++fired_;
  }
}

// One call under `plan`: true when this call is the one to fail.
bool FaultInjector::Step(Plan& plan) {
  if (!plan.armed) return false;
  if (plan.countdown > 0) {
    --plan.countdown;
    return false;
  }
  // A one-time plan disarms as it fires. A persistent one stays armed with its countdown at 0, so
  // every later call fires too.
  if (!plan.persist) plan.armed = false;
  return true;
}

bool FaultInjector::Trip(FaultCall call, FileStatus* status) {
  // The call is counted before any plan is looked at, so failed calls are in callCount as well.
  ++counts_[static_cast<size_t>(call)];
  Plan& own = plans_[static_cast<size_t>(call)];
  FileStatus ownStatus = own.status;
  FileStatus anyStatus = anyPlan_.status;
  bool ownFails = Step(own);
  // Both plans are stepped before either result is tested; a short-circuit would leave the kAny
  // plan behind by one call. With write n = 1 and kAny n = 2, the first write fails by its own
  // plan and also uses up the one call kAny lets through, so the next call of whatever kind fails.
  bool anyFails = Step(anyPlan_);
  if (!ownFails && !anyFails) return false;
  CountFault();
  // When both plans fire on one call, that is one fault, and the status of the kind's own plan
  // wins. The memory calls pass null, having no status to return.
  if (status != nullptr) *status = ownFails ? ownStatus : anyStatus;
  return true;
}

// Trip sets `status` whenever it returns true, so it needs no initial value. On a planned failure
// the target is not called, and the caller's handle is cleared so that no earlier value can be
// mistaken for an open file.
StatusResult FaultInjector::FaultFiles::OpenReadWrite(const char* path, FileHandle* handle) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kOpen, &status)) {
    *handle = FILE_NO_HANDLE;
    return status;
  }
  return target().OpenReadWrite(path, handle);
}

StatusResult FaultInjector::FaultFiles::OpenReadOnly(const char* path, FileHandle* handle) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kOpen, &status)) {
    *handle = FILE_NO_HANDLE;
    return status;
  }
  return target().OpenReadOnly(path, handle);
}

// A planned failure leaves the buffer and the file position alone, since the target never sees the
// call.
ReadResult FaultInjector::FaultFiles::Read(FileHandle handle, void* buffer, size_t size) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kRead, &status)) return Injected<ReadResult>(status, "read");
  return target().Read(handle, buffer, size);
}

// Applies up to three limits in turn: a planned failure, a short write, then the disk budget. The
// last two can only lower `allowed`, so the smaller one decides how many bytes reach the target.
WriteResult FaultInjector::FaultFiles::Write(FileHandle handle, const void* buffer, size_t size) {
  FileStatus status;
  // Returning here means that a write failed by plan neither advances the short-write countdown
  // nor uses disk budget.
  if (owner_.Trip(FaultCall::kWrite, &status)) return Injected<WriteResult>(status, "write");
  size_t allowed = size;
  bool limited = false;
  if (owner_.shortArmed_) {
    if (owner_.shortCountdown_ > 0) {
      --owner_.shortCountdown_;
    } else {
      // The cut is spent on this write even if `keep` is not below its size. In that case the
      // write goes through whole and no fault is counted.
      owner_.shortArmed_ = false;
      if (owner_.shortKeep_ < allowed) {
        allowed = owner_.shortKeep_;
        limited = true;
      }
    }
  }
  int64_t position = -1;
  int64_t length = -1;
  if (owner_.diskLimited_) {
    // Only bytes past the current end of the file take new space.
    OffsetResult at = target().Seek(handle, 0, SeekFrom::kCurrent);
    // Position and size are asked of the target directly, so these probes are not counted and
    // cannot trip a fault. If either fails, the limit is not applied and the real write shows its
    // own result.
    OffsetResult current = target().Size(handle);
    if (at.ok() && current.ok()) {
      position = at.offset;
      length = current.offset;
      // Bytes that fit from here: the rest of the file, then what is left.
      int64_t room = (position < length ? length - position : 0) + owner_.diskLeft_;
      // With a file of 100 bytes, the position at 90 and 5 bytes left, room is 10 + 5 = 15, so a
      // write of 20 is cut to 15.
      if (static_cast<int64_t>(allowed) > room) {
        allowed = static_cast<size_t>(room);
        limited = true;
        if (allowed == 0) {
          // Counted here because this path returns before the common count below.
          owner_.CountFault();
          return Injected<WriteResult>(FILE_NO_SPACE, "write");
        }
      }
    }
  }
  // A write cut by both the short-write setting and the disk budget still counts as one fault.
  if (limited) owner_.CountFault();
  // With nothing to write, whether cut to 0 or asked for 0 bytes, the target is not called.
  WriteResult written = allowed == 0 ? WriteResult{} : target().Write(handle, buffer, allowed);
  if (written.count > 0 && position >= 0 && length >= 0) {
    int64_t end = position + static_cast<int64_t>(written.count);
    // The budget pays for what was really written, and only past the old end. In the example above
    // the write ends at 105, so it costs 105 - 100 = 5. An overwrite inside the file costs
    // nothing.
    if (end > length) owner_.diskLeft_ -= end - (position > length ? position : length);
  }
  // A write cut short on purpose is a short write: the disk filled up.
  if (limited && written.ok()) {
    WriteResult cut = Injected<WriteResult>(FILE_NO_SPACE, "write");
    cut.count = written.count;
    return cut;
  }
  return written;
}

OffsetResult FaultInjector::FaultFiles::Seek(FileHandle handle, int64_t offset, SeekFrom from) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kSeek, &status)) return Injected<OffsetResult>(status, "seek");
  return target().Seek(handle, offset, from);
}

StatusResult FaultInjector::FaultFiles::Close(FileHandle handle) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kClose, &status)) {
    // The handle is gone either way, as with a real failed close; the
    // injected failure is the result.
    (void)target().Close(handle);
    return status;
  }
  return target().Close(handle);
}

// A planned failure leaves *size and *links unset. These calls are counted as kFacts, apart from
// those of Size.
StatusResult FaultInjector::FaultFiles::SizeAndLinks(FileHandle handle, int64_t* size, uint64_t* links) {
  FileStatus status = FILE_OK;
  if (owner_.Trip(FaultCall::kFacts, &status)) return status;
  return target().SizeAndLinks(handle, size, links);
}

OffsetResult FaultInjector::FaultFiles::Size(FileHandle handle) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kSize, &status)) return Injected<OffsetResult>(status, "size");
  return target().Size(handle);
}

// Growth is all or nothing here, unlike in Write. With a size of 40, a length of 100 and 50 bytes
// left, the 60 needed do not fit, so the file stays at 40 and the budget at 50.
StatusResult FaultInjector::FaultFiles::Extend(FileHandle handle, int64_t length) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kExtend, &status)) return status;
  if (owner_.diskLimited_) {
    OffsetResult current = target().Size(handle);
    const int64_t size = current.offset;
    // A length within the present size needs no space, and an unknown size cannot be checked; both
    // go on to the plain call below.
    if (current.ok() && length > size) {
      if (length - size > owner_.diskLeft_) {
        owner_.CountFault();
        return FILE_NO_SPACE;
      }
      StatusResult result = target().Extend(handle, length);
      // Charged only after success, so a failed extension leaves the budget whole.
      if (result == FILE_OK) owner_.diskLeft_ -= length - size;
      return result;
    }
  }
  return target().Extend(handle, length);
}

StatusResult FaultInjector::FaultFiles::Lock(FileHandle handle, bool exclusive) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kFileLock, &status)) return status;
  return target().Lock(handle, exclusive);
}

StatusResult FaultInjector::FaultFiles::Identify(FileHandle handle, FileIdentity* identity) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kIdentify, &status)) return status;
  return target().Identify(handle, identity);
}

StatusResult FaultInjector::FaultFiles::CreateEmpty(const char* path, FileHandle* handle) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kCreate, &status)) {
    *handle = FILE_NO_HANDLE;
    return status;
  }
  return target().CreateEmpty(path, handle);
}

// Shares its count and plan with CreateEmpty, so a planned create failure hits whichever of the
// two is called at that point.
StatusResult FaultInjector::FaultFiles::CreateNew(const char* path, FileHandle* handle) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kCreate, &status)) {
    *handle = FILE_NO_HANDLE;
    return status;
  }
  return target().CreateNew(path, handle);
}

StatusResult FaultInjector::FaultFiles::OpenPrivate(const char* path, FileHandle* handle) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kOpen, &status)) {
    *handle = FILE_NO_HANDLE;
    return status;
  }
  return target().OpenPrivate(path, handle);
}

StatusResult FaultInjector::FaultFiles::Delete(const char* path) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kDelete, &status)) return status;
  return target().Delete(path);
}

// Bytes cut off are not added back to the budget of DiskFullAfter.
StatusResult FaultInjector::FaultFiles::Truncate(FileHandle handle, int64_t length) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kTruncate, &status)) return status;
  return target().Truncate(handle, length);
}

StatusResult FaultInjector::FaultFiles::Sync(FileHandle handle) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kSync, &status)) return status;
  return target().Sync(handle);
}

// Counted together with Sync: when a file sync is followed by this call, FailNth(kSync, 2) hits
// the directory sync.
StatusResult FaultInjector::FaultFiles::SyncDirectoryOf(const char* path) {
  FileStatus status;
  if (owner_.Trip(FaultCall::kSync, &status)) return status;
  return target().SyncDirectoryOf(path);
}

MemoryHandle FaultInjector::FaultMemory::Allocate(size_t size, bool zeroFill) {
  if (owner_.Trip(FaultCall::kAllocate, nullptr)) return MEMORY_NO_BLOCK;
  return ForwardingMemory::Allocate(size, zeroFill);
}

void* FaultInjector::FaultMemory::Lock(MemoryHandle handle) {
  if (owner_.Trip(FaultCall::kLock, nullptr)) return nullptr;
  return ForwardingMemory::Lock(handle);
}

// On a planned failure the target is not asked, so the old block stays as it was and the caller
// still has to free it.
MemoryHandle FaultInjector::FaultMemory::Reallocate(MemoryHandle handle, size_t newSize) {
  if (owner_.Trip(FaultCall::kReallocate, nullptr)) return MEMORY_NO_BLOCK;
  return ForwardingMemory::Reallocate(handle, newSize);
}

}  // namespace platform
