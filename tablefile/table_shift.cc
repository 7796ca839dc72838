// The moves of records, each under the table's journal (table_journal.h):
// an insertion moves the records behind it up and writes the new ones into
// the gap; a removal moves the records behind it down; a pack compacts the
// whole table in one pass and cuts the file behind its end marker. Each
// also writes the header's date and record count. A failure in the middle
// plays the journal back, so the table is as it was; when even that fails,
// the handle owes the undo and uses the file for nothing else until it is
// made (or the next open makes it).
//
// The steps that can fail are ERR_INSERT_*, ERR_REMOVE_*, ERR_PACK_* and
// ERR_JOURNAL_* (engine_errors.h); ERR_OPEN_JOURNAL when the journal found
// at open cannot be played back.
#include <cstdint>
#include <cstring>

#include "platform/error_context.h"
#include "platform/fault.h"
#include "platform/host_path.h"
#include "tablefile/journal_format.h"
#include "tablefile/little_endian.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_header.h"
#include "tablefile/table_journal.h"

namespace tablefile {

using platform::FILE_OK;
using platform::FileHandle;
using platform::SeekFrom;

namespace {

// Starts the journal of a move on a table that is `size` bytes long: one
// of bounded size for an insertion or removal (`move`), one that keeps every
// overwritten byte for a pack (null).
platform::StatusResult BeginMove(TableHandle& table, TableJournal& journal, int64_t size,
                                 const MoveParams* move = nullptr) {
  if (move != nullptr) return journal.BeginMove(size, table.headerLength, *move);
  return journal.Begin(size, table.headerLength);
}

EngineStep WriteError(const JournalWrite& step, EngineStep tableError) {
  return step.step == JournalStep::kJournalFailed ? ERR_JOURNAL_WRITE : tableError;
}

}  // namespace

EngineResult TableEngine::PrepareJournal(TableHandle& table, const char* fileName) {
  // A name that does not resolve is opened as given (backslashes turned
  // into slashes), and so is named its journal.
  const std::string resolved = platform::ResolveHostName(files_, fileName).path;
  if (resolved.empty()) return RESULT_OK;  // no name: the open fails and says so
  table.journalPath = resolved + JOURNAL_SUFFIX;
  FileHandle journal = platform::FILE_NO_HANDLE;
  // Only a regular file of the user's own is taken for a journal; a link,
  // a FIFO or a device under its name is never opened through. No journal
  // is the usual case, not a failure to report.
  const platform::StatusResult probe = files_.OpenPrivate(table.journalPath.c_str(), &journal);
  if (probe.status == platform::FILE_NOT_FOUND) return RESULT_OK;
  if (!probe.ok()) return Fail(RESULT_FAILED, ERR_OPEN_JOURNAL, probe.error);
  // Only looked for; the playback opens it again.
  (void)platform::OwnedFile(files_, journal).Close();
  // A move was interrupted: undo it before anything reads the table.
  FileHandle opened = platform::FILE_NO_HANDLE;
  if (const platform::StatusResult reopened = files_.OpenReadWrite(resolved.c_str(), &opened); !reopened.ok()) {
    return Fail(RESULT_FAILED, ERR_OPEN_JOURNAL, reopened.error);
  }
  platform::OwnedFile file(files_, opened);
  std::string refusal;
  const platform::StatusResult played =
      PlayBackJournal(files_, memory_, table.journalPath, file.get(), JournalSyncRequested(), true, &refusal);
  const platform::StatusResult closed = file.Close();
  if (played.ok() && closed.ok()) return RESULT_OK;
  if (!refusal.empty()) {
    // Nothing was written: the user decides (README: a refused journal).
    return Fail(RESULT_FAILED, ERR_OPEN_JOURNAL,
                platform::FileError(platform::ErrorContext{"journal", table.journalPath, 0, refusal}));
  }
  if (!played.ok()) return Fail(RESULT_FAILED, ERR_OPEN_JOURNAL, played.error);
  return Fail(RESULT_FAILED, ERR_OPEN_JOURNAL, closed.error);
}

EngineResult TableEngine::SettleJournal(TableHandle& table) {
  if (!table.rollbackOwed) return RESULT_OK;
  // This engine made the move and knows what it left: no check.
  const platform::StatusResult played =
      PlayBackJournal(files_, memory_, table.journalPath, table.file, JournalSyncRequested(), false, nullptr);
  if (!played.ok()) return Fail(RESULT_FAILED, ERR_JOURNAL_UNDO_AGAIN, played.error);
  table.rollbackOwed = false;
  return RESULT_OK;
}

EngineResult TableEngine::MoveFailed(TableHandle& table, TableJournal& journal, EngineResult result,
                                     EngineStep error, const platform::FileError& cause) {
  (void)Fail(result, error, cause);  // records the step; the result is returned below
  if (journal.begun() && !journal.Rollback().ok()) table.rollbackOwed = true;
  return result;
}

JournalWrite TableEngine::WriteMoveHeader(TableHandle& table, TableJournal& journal, uint32_t count) {
  HeaderDateAndCount bytes;
  EncodeDateAndCount(clock_.Today(), count, bytes);
  return journal.Write(HEADER_DATE_AND_COUNT_AT, bytes, sizeof bytes, nullptr);
}

// The buffered records go in before record firstBuffered.
EngineResult TableEngine::InsertRecords(TableHandle& table) {
  const int64_t recordLength = table.recordLength;
  const int64_t distance = static_cast<int64_t>(table.bufferedCount) * recordLength;
  const int64_t start = table.headerLength + static_cast<int64_t>(table.firstBuffered - 1) * recordLength;
  const platform::OffsetResult fileSize = files_.Size(table.file);
  if (!fileSize.ok()) return Fail(RESULT_FAILED, ERR_INSERT_LENGTH, fileSize.error);
  const int64_t size = fileSize.offset;
  // Every record from firstBuffered on and the end marker; of a file that
  // ends inside that stretch (its header promises more records than it
  // holds) only what it holds.
  int64_t length = static_cast<int64_t>(table.shared->recordCount - table.firstBuffered + 1) * recordLength + 1;
  if (length > size - start) length = size - start > 0 ? size - start : 0;

  platform::LockedBlock window(memory_, MOVE_CHUNK_SIZE + table.bufferSize);
  if (!window.ok()) return Fail(RESULT_FAILED, ERR_INSERT_BUFFER);
  TableJournal journal(files_, memory_, table.journalPath, table.file, JournalSyncRequested());
  const MoveParams move{true, start, length, distance, nullptr};
  if (const platform::StatusResult begun = BeginMove(table, journal, size, &move); !begun.ok()) {
    return Fail(RESULT_WRITE_FAILED, ERR_JOURNAL_BEGIN, begun.error);
  }
  // Room first: a full disk stops the insertion before any byte has moved.
  if (length > 0) {
    platform::StatusResult room = files_.Extend(table.file, start + length + distance);
    // The extension reaches the device before the first step: a journal with
    // a step in it then always stands beside a table of the extended length.
    if (room.ok() && JournalSyncRequested()) room = files_.Sync(table.file);
    if (!room.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, ERR_INSERT_ROOM, room.error);
  }
  // Last chunk first, so that no byte is overwritten before it is read. A
  // read takes the chunk and the `distance` bytes above it: together what
  // the chunk's new place holds now, which the journal keeps.
  const int64_t chunkSize = static_cast<int64_t>(MOVE_CHUNK_SIZE);
  for (int64_t end = start + length; end > start;) {
    const int64_t chunk = end - start < chunkSize ? end - start : chunkSize;
    const int64_t from = end - chunk;
    const size_t span = static_cast<size_t>(chunk + distance);
    if (const platform::StatusResult read = journal::ReadAt(files_, table.file, from, window.data(), span);
        !read.ok()) {
      return MoveFailed(table, journal, RESULT_FAILED, ERR_INSERT_READ, read.error);
    }
    const JournalWrite step = journal.Write(from + distance, window.data(), static_cast<size_t>(chunk),
                                            window.data() + distance);
    if (!step.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, WriteError(step, ERR_INSERT_WRITE), step.error);
    end = from;
  }
  const JournalWrite step = journal.Write(start, table.buffer.data(), static_cast<size_t>(distance), nullptr);
  if (!step.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, WriteError(step, ERR_INSERT_WRITE), step.error);
  const JournalWrite header = WriteMoveHeader(table, journal, table.shared->recordCount + table.bufferedCount);
  if (!header.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, ERR_INSERT_HEADER, header.error);
  const platform::StatusResult committed = journal.Commit();
  if (!committed.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, ERR_JOURNAL_COMMIT, committed.error);
  return RESULT_OK;
}

// The bufferedCount records from firstBuffered on go; the file keeps its
// length, with stale bytes behind the moved end marker.
EngineResult TableEngine::RemoveRecords(TableHandle& table) {
  const int64_t recordLength = table.recordLength;
  const int64_t distance = static_cast<int64_t>(table.bufferedCount) * recordLength;
  const uint32_t last = table.firstBuffered + table.bufferedCount - 1;
  const int64_t source = table.headerLength + static_cast<int64_t>(last) * recordLength;
  const platform::OffsetResult fileSize = files_.Size(table.file);
  if (!fileSize.ok()) return Fail(RESULT_FAILED, ERR_REMOVE_LENGTH, fileSize.error);
  const int64_t size = fileSize.offset;
  // Every record after the last removed one and the end marker, as far as
  // the file holds them.
  int64_t length = static_cast<int64_t>(table.shared->recordCount - last) * recordLength + 1;
  if (length > size - source) length = size - source > 0 ? size - source : 0;

  platform::LockedBlock window(memory_, MOVE_CHUNK_SIZE + table.bufferSize);
  if (!window.ok()) return Fail(RESULT_FAILED, ERR_REMOVE_BUFFER);
  // The removed records go into the journal: nothing else keeps them.
  const int64_t target = source - distance;
  if (length > 0) {
    const platform::StatusResult read =
        journal::ReadAt(files_, table.file, target, window.data(), static_cast<size_t>(distance));
    if (!read.ok()) return Fail(RESULT_FAILED, ERR_REMOVE_READ, read.error);
  }
  TableJournal journal(files_, memory_, table.journalPath, table.file, JournalSyncRequested());
  const MoveParams move{false, target, length, distance, window.data()};
  if (const platform::StatusResult begun = BeginMove(table, journal, size, &move); !begun.ok()) {
    return Fail(RESULT_WRITE_FAILED, ERR_JOURNAL_BEGIN, begun.error);
  }
  // First chunk first. A read takes the `distance` bytes below the chunk
  // too: with the chunk's start, what its new place holds now.
  const int64_t chunkSize = static_cast<int64_t>(MOVE_CHUNK_SIZE);
  const int64_t end = source + length;
  for (int64_t from = source; from < end;) {
    const int64_t chunk = end - from < chunkSize ? end - from : chunkSize;
    const size_t span = static_cast<size_t>(chunk + distance);
    if (const platform::StatusResult read = journal::ReadAt(files_, table.file, from - distance, window.data(), span);
        !read.ok()) {
      return MoveFailed(table, journal, RESULT_FAILED, ERR_REMOVE_READ, read.error);
    }
    const JournalWrite step = journal.Write(from - distance, window.data() + distance, static_cast<size_t>(chunk),
                                            window.data());
    if (!step.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, WriteError(step, ERR_REMOVE_WRITE), step.error);
    from += chunk;
  }
  const JournalWrite header = WriteMoveHeader(table, journal, table.shared->recordCount - table.bufferedCount);
  if (!header.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, ERR_REMOVE_HEADER, header.error);
  const platform::StatusResult committed = journal.Commit();
  if (!committed.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, ERR_JOURNAL_COMMIT, committed.error);
  return RESULT_OK;
}

// The pack's first step: the buffer's marks and changes written back and the
// buffer let go, so that the pack works on the file alone; `*count` the
// records before the pack.
EngineResult TableEngine::SettleForPack(TableHandle& table, TableId handle, uint32_t* count) {
  EngineResult counted = TableCount(handle, count);
  if (counted != RESULT_OK) return counted;
  if (table.shared->readOnly) return Fail(RESULT_FAILED, ERR_PACK_READ_ONLY);
  if (SettleJournal(table) != RESULT_OK) return RESULT_FAILED;
  // Marks and changes still in the buffer reach the file first.
  if (table.mode != MODE_READ && table.bufferedCount > 0) {
    if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
  }
  table.mode = MODE_READ;
  table.firstBuffered = 0;
  table.bufferedCount = 0;
  *count = table.shared->recordCount;
  return RESULT_OK;
}

namespace {

// A removed record is journaled by the run that overwrites it, so one that
// lies behind the packed end never is. Until then it is held here, in the
// order of the places (the order in which the runs overwrite them). Past
// PACK_HELD_BYTES of them (or less, when memory is short: down to none)
// the later ones are not held: their places stay untouched until a run
// overwrites them, and that run reads them again.
constexpr size_t PACK_HELD_BYTES = 4u << 20;
constexpr uint32_t NONE_LEFT_OUT = UINT32_MAX;

class HeldRemoved {
 public:
  HeldRemoved(platform::Memory& memory, uint16_t recordLength, size_t most) : length_(recordLength) {
    // Less memory only means more reading: no failure.
    platform::BenignRegion benign;
    for (size_t records = most / recordLength; records > 0; records /= 2) {
      bytes_ = platform::LockedBlock(memory, records * recordLength);
      numbers_ = platform::LockedBlock(memory, records * 4);
      if (bytes_.ok() && numbers_.ok()) {
        capacity_ = records;
        return;
      }
      bytes_.reset();
      numbers_.reset();
    }
  }

  // Record `n` as read at `record`; numbers come in rising order.
  void Hold(uint32_t n, const uint8_t* record) {
    if (leftOutFrom_ != NONE_LEFT_OUT || count_ == capacity_) {
      if (leftOutFrom_ == NONE_LEFT_OUT) leftOutFrom_ = n;
      return;
    }
    const size_t slot = Wrapped(first_ + count_);
    std::memcpy(bytes_.data() + slot * length_, record, length_);
    Put32(numbers_.data() + slot * 4, n);
    ++count_;
  }
  // The first removed record that is not held (NONE_LEFT_OUT: all are).
  uint32_t leftOutFrom() const { return leftOutFrom_; }

  // Moves the held records numbered below `end` to `out`; their bytes.
  size_t TakeBefore(uint32_t end, uint8_t* out) {
    size_t taken = 0;
    while (taken < count_ && Get32(numbers_.data() + Wrapped(first_ + taken) * 4) < end) ++taken;
    size_t put = 0;
    while (taken > 0) {  // at most two stretches: to the ring's end, then from its start
      const size_t piece = taken < capacity_ - first_ ? taken : capacity_ - first_;
      std::memcpy(out + put, bytes_.data() + first_ * length_, piece * length_);
      put += piece * length_;
      first_ = Wrapped(first_ + piece);
      count_ -= piece;
      taken -= piece;
    }
    return put;
  }

 private:
  // A slot number past the ring's end brought back into it.
  size_t Wrapped(size_t slot) const { return slot >= capacity_ ? slot - capacity_ : slot; }

  size_t length_;
  size_t capacity_ = 0;  // records
  platform::LockedBlock bytes_;
  platform::LockedBlock numbers_;
  size_t first_ = 0;
  size_t count_ = 0;
  uint32_t leftOutFrom_ = NONE_LEFT_OUT;
};

// One chunk of a pack as read into `window`: `taken` records from number
// `first`, at file offset `at`.
struct PackWindow {
  const uint8_t* records;
  uint32_t first;
  uint32_t taken;
  int64_t at;
};

// Gathers the chunk's kept records that move, in order, into `run` (those
// before the first marked record are already where they belong and are
// not) and gives each removed record its bit in `removed`. `*write` is
// where the next kept record belongs; `*kept` counts them. Gives the run's
// length in bytes; `*anyRemoved` whether the chunk lost a record.
size_t GatherPackChunk(const PackWindow& chunk, uint16_t recordLength, int64_t* write, uint32_t* kept,
                       uint8_t* removed, uint8_t* run, bool* anyRemoved) {
  const int64_t length = recordLength;
  size_t gathered = 0;
  *anyRemoved = false;
  std::memset(removed, 0, (chunk.taken + 7) / 8);
  // Kept records that lie one after another are copied as one stretch:
  // the records from `stretchFrom` up to the one looked at.
  uint32_t stretchFrom = chunk.taken;  // none
  auto copyStretch = [&](uint32_t end) {
    if (stretchFrom >= end) return;
    const size_t bytes = static_cast<size_t>(end - stretchFrom) * recordLength;
    std::memcpy(run + gathered, chunk.records + static_cast<size_t>(stretchFrom) * recordLength, bytes);
    gathered += bytes;
    stretchFrom = chunk.taken;
  };
  for (uint32_t i = 0; i < chunk.taken; ++i) {
    const uint8_t* record = chunk.records + static_cast<size_t>(i) * recordLength;
    if (record[0] != RECORD_ACTIVE) {
      copyStretch(i);
      removed[i / 8] = static_cast<uint8_t>(static_cast<uint32_t>(removed[i / 8]) | (1u << (i % 8)));
      *anyRemoved = true;
      continue;
    }
    ++*kept;
    const bool inPlace = *write == chunk.at + static_cast<int64_t>(i) * length;
    *write += length;
    if (inPlace) continue;  // no record before it in this chunk went: it stays
    if (stretchFrom == chunk.taken) stretchFrom = i;
  }
  copyStretch(chunk.taken);
  return gathered;
}

// The records of a pack's table by number and by place.
struct PackLayout {
  int64_t headerLength;
  uint16_t recordLength;
  uint32_t NumberAt(int64_t offset) const { return static_cast<uint32_t>((offset - headerLength) / recordLength) + 1; }
  int64_t PlaceOf(uint32_t n) const { return headerLength + static_cast<int64_t>(n - 1) * recordLength; }
};

// Puts at `out` what the undo needs of the bytes the chunk's run overwrites
// at [runAt, runEnd): the removed records there (held, or read again from
// the table) and the chunk's own records there, in the order of their
// places. The kept records of earlier chunks there are in the packed part
// already. Gives the bytes put; false when a read fails.
platform::StatusResult SaveOverwritten(platform::FileSystem& files, FileHandle table, const PackLayout& layout,
                                       const PackWindow& chunk, int64_t runAt, int64_t runEnd, HeldRemoved& held,
                                       uint8_t* again, uint8_t* out, size_t* put) {
  const size_t length = layout.recordLength;
  const uint32_t from = layout.NumberAt(runAt);
  const uint32_t end = layout.NumberAt(runEnd);
  *put = held.TakeBefore(end, out);
  const uint32_t earlierEnd = end < chunk.first ? end : chunk.first;
  const uint32_t readFrom = from > held.leftOutFrom() ? from : held.leftOutFrom();
  if (readFrom < earlierEnd) {
    const size_t bytes = static_cast<size_t>(earlierEnd - readFrom) * length;
    if (platform::StatusResult read = journal::ReadAt(files, table, layout.PlaceOf(readFrom), again, bytes);
        !read.ok()) {
      return read;
    }
    for (size_t at = 0; at < bytes; at += length) {
      if (again[at] == RECORD_ACTIVE) continue;
      std::memcpy(out + *put, again + at, length);
      *put += length;
    }
  }
  if (end > chunk.first) {
    const uint32_t own = from > chunk.first ? from : chunk.first;
    const size_t bytes = static_cast<size_t>(end - own) * length;
    std::memcpy(out + *put, chunk.records + static_cast<size_t>(own - chunk.first) * length, bytes);
    *put += bytes;
  }
  return FILE_OK;
}

// Holds the chunk's removed records that its run did not overwrite, those
// numbered from `end` on.
void HoldRemovedFrom(const PackWindow& chunk, uint16_t recordLength, uint32_t end, HeldRemoved& held) {
  for (uint32_t i = end > chunk.first ? end - chunk.first : 0; i < chunk.taken; ++i) {
    const uint8_t* record = chunk.records + static_cast<size_t>(i) * recordLength;
    if (record[0] != RECORD_ACTIVE) held.Hold(chunk.first + i, record);
  }
}

}  // namespace

// The pack's last step, once every chunk's run is written: the end marker
// after the `kept` records that end at `write`, the header, the commit, and
// the stale bytes behind the marker cut off.
EngineResult TableEngine::EndPack(TableHandle& table, TableJournal& journal, int64_t size, int64_t write,
                                  uint32_t kept) {
  if (!journal.begun()) {
    if (const platform::StatusResult begun = BeginMove(table, journal, size); !begun.ok()) {
      return Fail(RESULT_WRITE_FAILED, ERR_JOURNAL_BEGIN, begun.error);
    }
  }
  const JournalWrite step = journal.Write(write, &TABLE_END_MARKER, 1, nullptr);
  if (!step.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, WriteError(step, ERR_PACK_WRITE), step.error);
  const JournalWrite header = WriteMoveHeader(table, journal, kept);
  if (!header.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, ERR_PACK_HEADER, header.error);
  const platform::StatusResult committed = journal.Commit();
  if (!committed.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, ERR_JOURNAL_COMMIT, committed.error);
  table.shared->recordCount = kept;
  ++table.shared->changes;  // other slots' runs of this file are stale
  table.shared->headerChanged = 1;
  {
    // The pack is made; bytes left behind the end marker are stale only.
    platform::BenignRegion benign;
    (void)files_.Truncate(table.file, write + 1);
  }
  return RESULT_OK;
}

EngineResult TableEngine::TablePack(TableId handle, uint32_t* count) {
  TableHandle* found = Valid(handle);
  if (found == nullptr) return Fail(RESULT_FAILED, ERR_BAD_TABLE);
  TableHandle& table = *found;
  EngineResult settled = SettleForPack(table, handle, count);
  if (settled != RESULT_OK) return settled;
  const uint32_t records = *count;

  const PackLayout layout{table.headerLength, table.recordLength};
  const platform::OffsetResult fileSize = files_.Size(table.file);
  if (!fileSize.ok()) return Fail(RESULT_FAILED, ERR_PACK_LENGTH, fileSize.error);
  const int64_t size = fileSize.offset;
  const int64_t recordBytes = static_cast<int64_t>(records) * table.recordLength;
  if (size < table.headerLength + recordBytes) return Fail(RESULT_FAILED, ERR_PACK_SHORT_FILE);
  const uint32_t perChunk = static_cast<uint32_t>(MOVE_CHUNK_SIZE / table.recordLength);
  const size_t chunkBytes = static_cast<size_t>(perChunk) * table.recordLength;
  const size_t mapBytes = (perChunk + 7) / 8;
  platform::LockedBlock window(memory_, chunkBytes);
  platform::LockedBlock runs(memory_, chunkBytes);
  platform::LockedBlock saved(memory_, mapBytes + chunkBytes);  // a bit per record, then the saved bytes
  platform::LockedBlock again(memory_, chunkBytes);
  HeldRemoved held(memory_, table.recordLength, recordBytes < static_cast<int64_t>(PACK_HELD_BYTES)
                                                     ? static_cast<size_t>(recordBytes) : PACK_HELD_BYTES);
  if (!window.ok() || !runs.ok() || !saved.ok() || !again.ok()) return Fail(RESULT_FAILED, ERR_PACK_BUFFER);
  TableJournal journal(files_, memory_, table.journalPath, table.file, JournalSyncRequested());

  // `write` is where the next kept record belongs. Records before the first
  // marked one are already there and are not written.
  int64_t write = table.headerLength;
  uint32_t kept = 0;
  for (uint32_t n = 1; n <= records;) {
    const uint32_t taken = records - n + 1 < perChunk ? records - n + 1 : perChunk;
    const PackWindow chunk{window.data(), n, taken, layout.PlaceOf(n)};
    const size_t bytes = static_cast<size_t>(taken) * table.recordLength;
    if (const platform::StatusResult read = journal::ReadAt(files_, table.file, chunk.at, window.data(), bytes);
        !read.ok()) {
      return MoveFailed(table, journal, RESULT_FAILED, ERR_PACK_READ, read.error);
    }
    bool anyRemoved = false;
    const size_t run = GatherPackChunk(chunk, table.recordLength, &write, &kept, saved.data(), runs.data(), &anyRemoved);
    n += taken;
    if (run == 0 && !anyRemoved) continue;
    if (!journal.begun()) {
    if (const platform::StatusResult begun = BeginMove(table, journal, size); !begun.ok()) {
      return Fail(RESULT_WRITE_FAILED, ERR_JOURNAL_BEGIN, begun.error);
    }
  }
    const int64_t runAt = write - static_cast<int64_t>(run);
    size_t put = 0;
    if (const platform::StatusResult read = SaveOverwritten(files_, table.file, layout, chunk, runAt, write, held,
                                                            again.data(), saved.data() + (taken + 7) / 8, &put);
        !read.ok()) {
      return MoveFailed(table, journal, RESULT_FAILED, ERR_PACK_READ, read.error);
    }
    const PackChunk journaled{chunk.first, taken, table.recordLength, chunk.at, runAt, runs.data(), run,
                              saved.data(), (taken + 7) / 8 + put};
    const JournalWrite step = journal.WriteRun(journaled);
    if (!step.ok()) return MoveFailed(table, journal, RESULT_WRITE_FAILED, WriteError(step, ERR_PACK_WRITE), step.error);
    HoldRemovedFrom(chunk, table.recordLength, layout.NumberAt(write), held);
  }
  if (kept == records) return RESULT_OK;  // nothing marked: the file stays as it is
  EngineResult ended = EndPack(table, journal, size, write, kept);
  if (ended == RESULT_OK) *count = kept;
  return ended;
}

}  // namespace tablefile
