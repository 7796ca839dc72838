// The journal of the record moves, as a move writes it: the first record
// that binds it to the table, a record before each table write, the count
// block after each record, and the commit.
#include "tablefile/table_journal.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/error_context.h"
#include "platform/fault.h"
#include "tablefile/journal_format.h"
#include "tablefile/last_failure_files.h"

namespace tablefile {

using platform::FileHandle;
using platform::FileStatus;
using platform::FILE_OK;
using platform::SeekFrom;
using namespace journal;

namespace {

// A nonce no other move shares: from the system's random source, or failing
// that from the clock and the process.
void MakeNonce(uint8_t* nonce) {
  if (::getrandom(nonce, NONCE_SIZE, GRND_NONBLOCK) == static_cast<ssize_t>(NONCE_SIZE)) return;
  const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  static uint64_t counter = 0;
  Put64(nonce, now ^ (static_cast<uint64_t>(::getpid()) << 32));
  Put64(nonce + 8, ++counter ^ reinterpret_cast<uintptr_t>(&counter));
}

// Zeros the journal's room is made of (JOURNAL_ROOM_BLOCK). Never written:
// it lies in zero-filled memory and takes no bytes of the program file.
alignas(4096) uint8_t zeroBlock[JOURNAL_ROOM_BLOCK];

}  // namespace

const char JOURNAL_REFUSED_CHANGED[] = "the table was changed after the interrupted move";
const char JOURNAL_REFUSED_OTHER[] = "the journal belongs to another table";
const char JOURNAL_REFUSED_INCOMPLETE[] = "the journal is incomplete";
const char JOURNAL_REFUSED_OLD[] = "the journal was written by an older version and is bound to no table state";

bool JournalSyncRequested() {
  const char* value = std::getenv("TABLINK_SYNC");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

TableJournal::TableJournal(platform::FileSystem& files, platform::Memory& memory, std::string path,
                           FileHandle table, bool sync)
    : files_(files), memory_(memory), path_(std::move(path)), table_(table), sync_(sync) {}

TableJournal::~TableJournal() = default;  // the journal file, when open, closes with journal_

platform::StatusResult TableJournal::SyncJournal() {
  if (!sync_) return FILE_OK;
  return files_.Sync(journal_.get());
}

platform::StatusResult TableJournal::Open(int64_t tableSize) {
  staging_ = platform::LockedBlock(memory_, JOURNAL_MAX_IMAGE);
  if (!staging_.ok()) return platform::FILE_IO_ERROR;
  FileHandle created = platform::FILE_NO_HANDLE;
  // Never through a name of any other kind: a link, a FIFO, a device.
  platform::StatusResult status = files_.CreateNew(path_.c_str(), &created);
  if (status.status == platform::FILE_EXISTS) {
    // An empty journal a commit could not remove is ours to take again.
    platform::StatusResult reopened = files_.OpenPrivate(path_.c_str(), &created);
    if (!reopened.ok()) return reopened;
    platform::OwnedFile found(files_, created);
    const platform::OffsetResult foundSize = files_.Size(found.get());
    if (!foundSize.ok() || foundSize.offset != 0) {
      (void)found.Close();  // refused: what was found is the failure
      platform::ErrorContext taken = status.error.context();
      if (taken.empty()) taken = platform::ErrorContext{"create", path_, 0, {}};
      taken.error = 0;
      taken.detail = "a journal of another move is there";
      return {platform::FILE_EXISTS, platform::FileError(std::move(taken))};
    }
    journal_ = std::move(found);
  } else if (!status.ok()) {
    return status;
  } else {
    journal_ = platform::OwnedFile(files_, created);
  }
  tableSize_ = tableSize;
  MakeNonce(nonce_);
  return FILE_OK;
}

platform::StatusResult TableJournal::WriteFirst(uint8_t type, int64_t tableSize, uint16_t headerLength,
                                               size_t extraLength) {
  platform::StatusResult status = WriteFirstRecord(type, tableSize, headerLength, extraLength);
  if (!status.ok()) {
    // Nothing of the table has changed: the journal is only in the way.
    platform::BenignRegion benign;
    CloseAndRemove();
  }
  return status;
}

platform::StatusResult TableJournal::WriteFirstRecord(uint8_t type, int64_t tableSize, uint16_t headerLength,
                                                      size_t extraLength) {
  // The header's checksum, bytes 1-7 left out: a move changes those.
  uint8_t* first = staging_.data() + FIRST_AT + RECORD_HEAD;
  uint8_t changing[HEADER_CHANGING];
  uint32_t headerCrc = 0;
  if (platform::StatusResult read = ChecksumHeader(files_, table_, headerLength, changing, &headerCrc); !read.ok()) {
    return read;
  }
  platform::FileIdentity identity;
  platform::StatusResult identified = files_.Identify(table_, &identity);
  if (!identified.ok()) return identified;

  std::memcpy(first, JOURNAL_MAGIC, 4);
  first[4] = JOURNAL_FORMAT;
  std::memcpy(first + 5, nonce_, NONCE_SIZE);
  Put64(first + FIRST_TABLE_SIZE_AT, static_cast<uint64_t>(tableSize));
  Put64(first + FIRST_DEVICE_AT, identity.device);
  Put64(first + FIRST_INODE_AT, identity.inode);
  Put16(first + FIRST_HEADER_LENGTH_AT, headerLength);
  Put32(first + FIRST_HEADER_CRC_AT, headerCrc);
  std::memcpy(first + FIRST_HEADER_BYTES_AT, changing, HEADER_CHANGING);

  const size_t payload = FIRST_FIXED + extraLength;
  uint8_t* frame = staging_.data() + FIRST_AT;
  static const uint8_t noNonce[NONCE_SIZE] = {};
  Put32(frame, RecordChecksum(noNonce, type, nullptr, 0, first, payload));
  Put32(frame + 4, static_cast<uint32_t>(payload));
  frame[8] = type;
  // The count blocks, no step yet, in front.
  for (size_t block = 0; block < COUNT_BLOCKS; ++block) {
    uint8_t* count = staging_.data() + block * COUNT_SIZE;
    std::memset(count, 0, COUNT_SIZE);
    std::memcpy(count + 4, nonce_, NONCE_SIZE);
    Put32(count, CountChecksum(count));
  }
  const size_t total = static_cast<size_t>(FIRST_AT) + RECORD_HEAD + payload;
  platform::StatusResult status = WriteAt(files_, journal_.get(), 0, staging_.data(), total);
  if (status.ok()) status = SyncJournal();
  if (status.ok() && sync_) status = files_.SyncDirectoryOf(path_.c_str());
  if (!status.ok()) return status;
  journalEnd_ = static_cast<int64_t>(total);
  return FILE_OK;
}

platform::StatusResult TableJournal::MakeRoom(int64_t end) {
  const int64_t block = static_cast<int64_t>(JOURNAL_ROOM_BLOCK);
  if (roomEnd_ < journalEnd_) roomEnd_ = journalEnd_;
  while (roomEnd_ < end) {
    const int64_t pieceEnd = (roomEnd_ / block + 1) * block;
    const size_t piece = static_cast<size_t>(pieceEnd - roomEnd_);
    if (platform::StatusResult zeroed = WriteAt(files_, journal_.get(), roomEnd_, zeroBlock, piece); !zeroed.ok()) {
      return zeroed;
    }
    roomEnd_ = pieceEnd;
  }
  return FILE_OK;
}

platform::StatusResult TableJournal::WriteCount(uint32_t steps) {
  uint8_t count[COUNT_SIZE] = {};
  std::memcpy(count + 4, nonce_, NONCE_SIZE);
  Put32(count + 4 + NONCE_SIZE, steps);
  Put32(count, CountChecksum(count));
  const int64_t at = static_cast<int64_t>((steps % COUNT_BLOCKS) * COUNT_SIZE);
  platform::StatusResult status = WriteAt(files_, journal_.get(), at, count, sizeof count);
  if (!status.ok()) return status;
  return SyncJournal();
}

platform::StatusResult TableJournal::BeginMove(int64_t tableSize, uint16_t headerLength, const MoveParams& move) {
  const size_t removed = move.removed != nullptr ? static_cast<size_t>(move.distance) : 0;
  if (move.distance <= 0 || static_cast<size_t>(move.distance) > JOURNAL_MAX_IMAGE - MOVE_CHUNK_SIZE) {
    return platform::FILE_INVALID;
  }
  if (platform::StatusResult opened = Open(tableSize); !opened.ok()) return opened;
  uint8_t* extra = staging_.data() + FIRST_AT + RECORD_HEAD + FIRST_FIXED;
  extra[0] = move.up ? MOVE_UP : MOVE_DOWN;
  Put64(extra + 1, static_cast<uint64_t>(move.start));
  Put64(extra + 9, static_cast<uint64_t>(move.length));
  Put64(extra + 17, static_cast<uint64_t>(move.distance));
  Put64(extra + 25, MOVE_CHUNK_SIZE);
  if (removed > 0) std::memcpy(extra + (MOVE_FIXED - FIRST_FIXED), move.removed, removed);
  platform::StatusResult status =
      WriteFirst(JOURNAL_MOVE_BEGIN, tableSize, headerLength, MOVE_FIXED - FIRST_FIXED + removed);
  if (!status.ok()) return status;
  move_ = true;
  slotBase_ = journalEnd_;
  sequence_ = 1;
  step_ = 0;
  return FILE_OK;
}

platform::StatusResult TableJournal::Begin(int64_t tableSize, uint16_t headerLength) {
  if (platform::StatusResult opened = Open(tableSize); !opened.ok()) return opened;
  platform::StatusResult status = WriteFirst(JOURNAL_BEGIN, tableSize, headerLength, 0);
  if (!status.ok()) return status;
  images_ = 0;
  return FILE_OK;
}

JournalWrite TableJournal::Write(int64_t offset, const uint8_t* data, size_t length, const uint8_t* before) {
  // Bytes at or past the table's old end are cut off by a playback.
  int64_t saved = tableSize_ - offset;
  if (saved > static_cast<int64_t>(length)) saved = static_cast<int64_t>(length);
  if (saved < 0) saved = 0;
  if (length > JOURNAL_MAX_IMAGE) return {JournalStep::kJournalFailed, {}};
  // Every step has its record, saved bytes or not: the undo counts them.
  // An image without saved bytes is not needed.
  if (move_ || saved > 0) {
    if (saved > 0 && before == nullptr) {
      platform::StatusResult read = ReadAt(files_, table_, offset, staging_.data(), static_cast<size_t>(saved));
      if (!read.ok()) return {JournalStep::kTableFailed, read.error};
      before = staging_.data();
    }
    uint8_t head[MAX_HEAD];
    size_t headLength;
    platform::StatusResult status;
    uint32_t count;
    if (move_) {
      headLength = PutStepHead(head, sequence_, STEP_FORWARD, step_, 0, offset, data, length);
      const int64_t at = slotBase_ + static_cast<int64_t>(sequence_ & 1u) * static_cast<int64_t>(SLOT_SIZE);
      status = WriteRecord(files_, journal_.get(), at, nonce_, JOURNAL_STEP, head, headLength, before,
                           static_cast<size_t>(saved));
      count = sequence_;
    } else {
      Put32(head, images_);
      Put64(head + 4, static_cast<uint64_t>(offset));
      Put32(head + 12, static_cast<uint32_t>(length));
      headLength = PutPageChecksums(head, IMAGE_FIXED, offset, data, length);
      status = MakeRoom(journalEnd_ + static_cast<int64_t>(RECORD_HEAD + headLength) + saved);
      if (status.ok()) {
        status = WriteRecord(files_, journal_.get(), journalEnd_, nonce_, JOURNAL_IMAGE, head, headLength, before,
                             static_cast<size_t>(saved));
      }
      if (status.ok()) journalEnd_ += static_cast<int64_t>(RECORD_HEAD + headLength) + saved;
      count = images_ + 1;
    }
    // The record is on the device before the count that makes it needed.
    if (status.ok()) status = SyncJournal();
    if (status.ok()) status = WriteCount(count);
    if (!status.ok()) return {JournalStep::kJournalFailed, status.error};
    if (move_) {
      ++sequence_;
      ++step_;
    } else {
      ++images_;
    }
  }
  const platform::OffsetResult moved = files_.Seek(table_, offset, SeekFrom::kStart);
  if (!moved.ok()) return {JournalStep::kTableFailed, moved.error};
  const platform::WriteResult written = files_.Write(table_, data, length);
  if (!written.Wrote(length)) return {JournalStep::kTableFailed, written.error};
  // A slot is taken again two steps on: its step must be on the device.
  if (move_ && sync_) {
    const platform::StatusResult synced = files_.Sync(table_);
    if (!synced.ok()) return {JournalStep::kTableFailed, synced.error};
  }
  return {};
}

JournalWrite TableJournal::WriteRun(const PackChunk& chunk) {
  uint8_t head[MAX_HEAD];
  Put32(head, images_);
  Put32(head + 4, chunk.firstRecord);
  Put32(head + 8, chunk.taken);
  Put16(head + 12, chunk.recordLength);
  Put64(head + 14, static_cast<uint64_t>(chunk.at));
  Put64(head + 22, static_cast<uint64_t>(chunk.runAt));
  Put32(head + 30, static_cast<uint32_t>(chunk.runLength));
  const size_t headLength = PutPageChecksums(head, RUN_FIXED, chunk.runAt, chunk.run, chunk.runLength);
  platform::StatusResult status =
      MakeRoom(journalEnd_ + static_cast<int64_t>(RECORD_HEAD + headLength + chunk.savedLength));
  if (status.ok()) {
    status = WriteRecord(files_, journal_.get(), journalEnd_, nonce_, JOURNAL_RUN, head, headLength, chunk.saved,
                         chunk.savedLength);
  }
  if (status.ok()) journalEnd_ += static_cast<int64_t>(RECORD_HEAD + headLength + chunk.savedLength);
  if (status.ok()) status = SyncJournal();
  if (status.ok()) status = WriteCount(images_ + 1);
  if (!status.ok()) return {JournalStep::kJournalFailed, status.error};
  ++images_;
  if (chunk.runLength == 0) return {};
  const platform::OffsetResult moved = files_.Seek(table_, chunk.runAt, SeekFrom::kStart);
  if (!moved.ok()) return {JournalStep::kTableFailed, moved.error};
  const platform::WriteResult written = files_.Write(table_, chunk.run, chunk.runLength);
  if (!written.Wrote(chunk.runLength)) return {JournalStep::kTableFailed, written.error};
  // The next run overwrites records this one keeps: it must be on the device.
  if (sync_) {
    const platform::StatusResult synced = files_.Sync(table_);
    if (!synced.ok()) return {JournalStep::kTableFailed, synced.error};
  }
  return {};
}

platform::StatusResult TableJournal::Commit() {
  if (sync_) {
    platform::StatusResult synced = files_.Sync(table_);
    if (!synced.ok()) return synced;
  }
  // The commit point: an empty journal undoes nothing.
  platform::StatusResult emptied = files_.Truncate(journal_.get(), 0);
  if (!emptied.ok()) return emptied;
  // The move is made and can no longer be undone. A failed sync of the
  // empty journal only means a power loss might still play the old one back.
  platform::BenignRegion benign;
  if (sync_) (void)files_.Sync(journal_.get());
  CloseAndRemove();  // an empty journal left behind is harmless
  return FILE_OK;
}

platform::StatusResult TableJournal::Rollback() {
  if (!journal_.ok()) return FILE_OK;
  // This process made the move and knows the table's state: no check.
  LastFailureFiles watched(files_);
  const FileStatus status = PlayBack(watched, memory_, journal_.get(), table_, sync_, false, nullptr);
  if (status != FILE_OK) {
    // The undo failed already; the journal stays for the next try.
    (void)journal_.Close();  // the failed playback is what is reported
    return {status, watched.last()};
  }
  platform::BenignRegion benign;  // the journal is empty now
  CloseAndRemove();
  return FILE_OK;
}

void TableJournal::CloseAndRemove() {
  // The journal is empty or played back: one left behind is harmless.
  (void)journal_.Close();
  (void)files_.Delete(path_.c_str());
  if (sync_) (void)files_.SyncDirectoryOf(path_.c_str());
}

platform::StatusResult PlayBackJournal(platform::FileSystem& files, platform::Memory& memory,
                                       const std::string& journalPath, FileHandle table, bool sync, bool check,
                                       std::string* refusal) {
  FileHandle handle = platform::FILE_NO_HANDLE;
  const platform::StatusResult opened = files.OpenPrivate(journalPath.c_str(), &handle);
  if (opened.status == platform::FILE_NOT_FOUND) return FILE_OK;
  if (!opened.ok()) return opened;
  platform::OwnedFile journal(files, handle);
  LastFailureFiles watched(files);
  const FileStatus status = PlayBack(watched, memory, journal.get(), table, sync, check, refusal);
  (void)journal.Close();  // the playback's own status is the result
  if (status == FILE_OK) {
    platform::BenignRegion benign;  // emptied: nothing left to undo
    if (files.Delete(journalPath.c_str()) == FILE_OK && sync) (void)files.SyncDirectoryOf(journalPath.c_str());
  }
  if (status != FILE_OK) return {status, watched.last()};
  return FILE_OK;
}

}  // namespace tablefile
