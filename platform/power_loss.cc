// The power-loss recorder: the log of changing calls, and the crash states
// made by playing a prefix of it into a model of each file.
#include "platform/power_loss.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace platform {

namespace {

constexpr int64_t NO_CUT = std::numeric_limits<int64_t>::max();

// Bytes written since the last sync, one page (or part of one) each.
struct Piece {
  int64_t offset;
  std::string bytes;
};

// A length the file had since its last sync, and the shortest length it
// was cut to on the way there (NO_CUT: none): bytes of the synced file at or
// past that point are gone in a state of that length.
struct Length {
  int64_t length;
  int64_t cut;
};

// One file while the log is played into the model.
struct Model {
  // syncedExists says whether the name is on the device, which a directory sync settles; exists is
  // what the program sees. synced and current split the bytes in the same way.
  bool syncedExists = false;
  bool exists = false;
  std::string synced;
  std::string current;
  std::vector<Piece> pending;
  // Synced() puts in the first entry and Make calls it before playing events, so front() is the
  // length at the last sync.
  std::vector<Length> lengths;
  int64_t cut = NO_CUT;

  // After a sync there is only one possible outcome for the bytes, so pending pieces, earlier
  // lengths and the cut are all forgotten together.
  void Synced() {
    synced = current;
    pending.clear();
    cut = NO_CUT;
    lengths.assign(1, {static_cast<int64_t>(current.size()), NO_CUT});
  }
  void Lengthened() { lengths.push_back({static_cast<int64_t>(current.size()), cut}); }
};

void Overwrite(std::string& bytes, int64_t offset, const std::string& with) {
  const size_t at = static_cast<size_t>(offset);
  if (bytes.size() < at + with.size()) bytes.resize(at + with.size(), '\0');
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A write: the bytes are in the file at once, and on the device only once
// synced, page by page.
void PlayWrite(Model& model, int64_t offset, const std::string& bytes) {
  Overwrite(model.current, offset, bytes);
  int64_t at = offset;
  size_t taken = 0;
  while (taken < bytes.size()) {
    // With a page of P bytes, 30 bytes written at P - 10 become a piece of 10 up to the page end
    // and one of 20 after it, so a crash may keep either without the other.
    const int64_t pageEnd = (at / POWER_LOSS_PAGE_SIZE + 1) * POWER_LOSS_PAGE_SIZE;
    const size_t piece = std::min(bytes.size() - taken, static_cast<size_t>(pageEnd - at));
    // Pieces stay in the order written, so where two that overlap both survive the later one wins.
    model.pending.push_back({at, bytes.substr(taken, piece)});
    taken += piece;
    at += static_cast<int64_t>(piece);
  }
  model.Lengthened();
}

void PlayTruncate(Model& model, int64_t length) {
  model.current.resize(static_cast<size_t>(length), '\0');
  // Pages cut off are not brought back by a later growth.
  for (Piece& piece : model.pending) {
    if (piece.offset >= length) {
      piece.bytes.clear();
    } else if (piece.offset + static_cast<int64_t>(piece.bytes.size()) > length) {
      piece.bytes.resize(static_cast<size_t>(length - piece.offset));
    }
  }
  // Keeps the lowest cut since the last sync: cut to 3 and then grown to 9, the file must show
  // zeros from 3 on, not the old synced bytes.
  model.cut = std::min(model.cut, length);
  model.Lengthened();
}

void PlayCreate(Model& model) {
  if (model.exists) {
    // An existing file emptied.
    model.current.clear();
    for (Piece& piece : model.pending) piece.bytes.clear();
    // Until the next sync, the old synced bytes may not appear in any length reached from now on;
    // an entry already in lengths keeps its own cut and can still bring them back.
    model.cut = 0;
    model.Lengthened();
  } else {
    // A new file: nothing of it is on the device yet.
    model.exists = true;
    model.current.clear();
    // The empty file becomes the synced state, but syncedExists is left as it was: the name needs
    // a directory sync of its own.
    model.Synced();
  }
}

void PlayEvent(std::map<std::string, Model>& models, const PowerLossFileSystem::Event& event) {
  using Kind = PowerLossFileSystem::EventKind;
  // Handled before the lookup below, because event.path is a directory here and models[] would add
  // it as a file.
  if (event.kind == Kind::kSyncDirectory) {
    for (auto& [path, model] : models) {
      if (DirectoryOf(path) == event.path) model.syncedExists = model.exists;
    }
    return;
  }
  Model& model = models[event.path];
  switch (event.kind) {
    case Kind::kWrite: PlayWrite(model, event.offset, event.bytes); break;
    case Kind::kTruncate: PlayTruncate(model, event.offset); break;
    case Kind::kExtend:
      if (static_cast<int64_t>(model.current.size()) < event.offset) model.current.resize(static_cast<size_t>(event.offset), '\0');
      model.Lengthened();
      break;
    case Kind::kSync: model.Synced(); break;
    case Kind::kCreate: PlayCreate(model); break;
    // The bytes are kept, as a crash before the directory sync can bring the file back.
    case Kind::kDelete: model.exists = false; break;
    case Kind::kSyncDirectory: break;
  }
}

}  // namespace

PowerLossFileSystem::CrashState PowerLossFileSystem::Crash(size_t instant, std::mt19937_64* random) const {
  return Make(instant, random != nullptr ? Pick::kRandom : Pick::kAll, random);
}

PowerLossFileSystem::CrashState PowerLossFileSystem::SyncedOnly(size_t instant) const {
  return Make(instant, Pick::kNone, nullptr);
}

// Plays the first `instant` events, or the whole log when there are fewer, and then chooses what
// reached the device: all of it, none of the unsynced part, or a random share.
PowerLossFileSystem::CrashState PowerLossFileSystem::Make(size_t instant, Pick pick, std::mt19937_64* random) const {
  std::map<std::string, Model> models;
  for (const auto& [path, start] : start_) {
    Model& model = models[path];
    // What was there at the start counts as synced, name and bytes alike.
    model.exists = model.syncedExists = start.exists;
    model.current = start.bytes;
    model.Synced();
  }
  const size_t end = std::min(instant, log_.size());
  for (size_t i = 0; i < end; ++i) PlayEvent(models, log_[i]);

  // Reads `random` only for kRandom, so the other picks may pass null.
  auto coin = [&]() { return pick == Pick::kAll || (pick == Pick::kRandom && ((*random)() & 1u) != 0); };
  CrashState state;
  for (const auto& [path, model] : models) {
    FileState& file = state[path];
    file.exists = model.syncedExists == model.exists ? model.exists : coin() ? model.exists : model.syncedExists;
    // An absent file still has its entry, so that Restore deletes it.
    if (!file.exists) continue;
    Length length = model.lengths.front();
    if (pick == Pick::kAll) {
      length = model.lengths.back();
    } else if (pick == Pick::kRandom) {
      length = model.lengths[static_cast<size_t>((*random)() % model.lengths.size())];
    }
    // The order matters: synced bytes are cut first, surviving pieces go on top, and the final
    // resize drops what lies past the chosen length or fills with zeros. With "abcdefgh" synced,
    // cut to 3 and extended to 6, the last length gives "abc" and three zeros.
    file.bytes = model.synced;
    if (length.cut != NO_CUT && static_cast<int64_t>(file.bytes.size()) > length.cut) {
      file.bytes.resize(static_cast<size_t>(length.cut));
    }
    for (const Piece& piece : model.pending) {
      if (!piece.bytes.empty() && coin()) Overwrite(file.bytes, piece.offset, piece.bytes);
    }
    file.bytes.resize(static_cast<size_t>(length.length), '\0');
  }
  return state;
}

FileStatus PowerLossFileSystem::Restore(const CrashState& state) {
  // Works on the target directly, so the restoring calls are not logged. Paths the state does not
  // name are left alone.
  FileSystem& files = target();
  for (const auto& [path, file] : state) {
    FileStatus removed = files.Delete(path.c_str());
    if (removed != FILE_OK && removed != FILE_NOT_FOUND) return removed;
    if (!file.exists) continue;
    FileHandle handle = FILE_NO_HANDLE;
    FileStatus made = files.CreateEmpty(path.c_str(), &handle);
    if (made != FILE_OK) return made;
    OwnedFile owned(files, handle);
    if (!file.bytes.empty() &&
        !files.Write(handle, file.bytes.data(), file.bytes.size()).Wrote(file.bytes.size())) {
      return FILE_IO_ERROR;
    }
    FileStatus closed = owned.Close();
    if (closed != FILE_OK) return closed;
  }
  return FILE_OK;
}

void PowerLossFileSystem::Reset() {
  log_.clear();
  start_.clear();
  // paths_ survives the reset because its handles are still open. start_ must be empty first, or
  // See would skip these paths.
  for (const auto& [handle, path] : paths_) See(path);
}

// Notes a file's contents once between resets, before the first change to it is logged. It reads
// through a handle of its own, which leaves the caller's position where it was.
void PowerLossFileSystem::See(const std::string& path) {
  if (start_.count(path) != 0) return;
  FileState& start = start_[path];
  FileSystem& files = target();
  FileHandle handle = FILE_NO_HANDLE;
  if (files.OpenReadOnly(path.c_str(), &handle) != FILE_OK) return;  // not there (yet)
  OwnedFile owned(files, handle);
  start.exists = true;
  char block[65536];
  for (;;) {
    const ReadResult got = files.Read(handle, block, sizeof block);
    if (!got.ok() || got.count == 0) break;
    start.bytes.append(block, got.count);
  }
}

const std::string* PowerLossFileSystem::PathOf(FileHandle handle) const {
  auto found = paths_.find(handle);
  return found == paths_.end() ? nullptr : &found->second;
}

StatusResult PowerLossFileSystem::OpenReadWrite(const char* path, FileHandle* handle) {
  StatusResult status = target().OpenReadWrite(path, handle);
  if (status.ok()) {
    See(path);
    paths_[*handle] = path;
  }
  return status;
}

StatusResult PowerLossFileSystem::OpenReadOnly(const char* path, FileHandle* handle) {
  StatusResult status = target().OpenReadOnly(path, handle);
  if (status.ok()) {
    See(path);
    paths_[*handle] = path;
  }
  return status;
}

WriteResult PowerLossFileSystem::Write(FileHandle handle, const void* buffer, size_t size) {
  const std::string* path = PathOf(handle);
  // Asked before the write, which moves the position.
  const OffsetResult at = path != nullptr ? target().Seek(handle, 0, SeekFrom::kCurrent) : OffsetResult{FILE_BAD_HANDLE, 0, {}};
  WriteResult written = target().Write(handle, buffer, size);
  if (path != nullptr && at.ok() && written.count > 0) {
    // Logs the count written, not the size asked for, so a short write is recorded as far as it
    // got.
    Log({EventKind::kWrite, *path, at.offset, std::string(static_cast<const char*>(buffer), written.count)});
  }
  return written;
}

StatusResult PowerLossFileSystem::Close(FileHandle handle) {
  paths_.erase(handle);
  return target().Close(handle);
}

StatusResult PowerLossFileSystem::Extend(FileHandle handle, int64_t length) {
  StatusResult status = target().Extend(handle, length);
  const std::string* path = PathOf(handle);
  if (status.ok() && path != nullptr) Log({EventKind::kExtend, *path, length, {}});
  return status;
}

StatusResult PowerLossFileSystem::CreateEmpty(const char* path, FileHandle* handle) {
  // Must come before the call, which empties the file and would lose the starting bytes.
  See(path);
  StatusResult status = target().CreateEmpty(path, handle);
  if (status.ok()) {
    paths_[*handle] = path;
    Log({EventKind::kCreate, path, 0, {}});
  }
  return status;
}

StatusResult PowerLossFileSystem::CreateNew(const char* path, FileHandle* handle) {
  StatusResult status = target().CreateNew(path, handle);
  if (status.ok()) {
    // emplace keeps an entry already there, as for a file that was seen and then deleted.
    start_.emplace(path, FileState{});  // nothing was there
    paths_[*handle] = path;
    Log({EventKind::kCreate, path, 0, {}});
  }
  return status;
}

StatusResult PowerLossFileSystem::OpenPrivate(const char* path, FileHandle* handle) {
  StatusResult status = target().OpenPrivate(path, handle);
  if (status.ok()) {
    See(path);
    paths_[*handle] = path;
  }
  return status;
}

StatusResult PowerLossFileSystem::Delete(const char* path) {
  See(path);
  StatusResult status = target().Delete(path);
  if (status.ok()) Log({EventKind::kDelete, path, 0, {}});
  return status;
}

StatusResult PowerLossFileSystem::Truncate(FileHandle handle, int64_t length) {
  StatusResult status = target().Truncate(handle, length);
  const std::string* path = PathOf(handle);
  if (status.ok() && path != nullptr) Log({EventKind::kTruncate, *path, length, {}});
  return status;
}

StatusResult PowerLossFileSystem::Sync(FileHandle handle) {
  StatusResult status = target().Sync(handle);
  const std::string* path = PathOf(handle);
  if (status.ok() && path != nullptr) Log({EventKind::kSync, *path, 0, {}});
  return status;
}

StatusResult PowerLossFileSystem::SyncDirectoryOf(const char* path) {
  StatusResult status = target().SyncDirectoryOf(path);
  if (status.ok()) Log({EventKind::kSyncDirectory, DirectoryOf(path), 0, {}});
  return status;
}

}  // namespace platform
