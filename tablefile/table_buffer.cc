// The record buffer's write-back and closing a table. The file shifting
// behind insertions and removals is in table_shift.cc.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tablefile/table_engine.h"
#include "tablefile/table_header.h"
#include "tablefile/table_journal.h"

namespace tablefile {

using platform::FileHandle;
using platform::SeekFrom;

// The block has room for a forward scan's longest read-ahead; the buffer
// size still decides what is collected before a write-back.
EngineResult TableEngine::AllocateBuffer(TableHandle& table) {
  table.buffer = platform::LockedBlock(memory_, std::max<size_t>(table.bufferSize, READ_RUN_MAX));
  if (!table.buffer.ok()) return Fail(RESULT_FAILED, ERR_NO_BUFFER);
  return RESULT_OK;
}

void TableEngine::ReleaseBuffer(TableHandle& table) {
  table.buffer.reset();
  table.firstBuffered = 0;
  table.bufferedCount = 0;
  table.changedFirst = table.changedEnd = 0;
}

// A read-ahead run taken before another slot wrote to the same file may be
// stale: it is dropped, so the next read goes to the file.
void TableEngine::DropStaleRun(TableHandle& table) {
  if (table.mode == MODE_READ && table.bufferedCount > 0 && table.runChanges != table.shared->changes) {
    table.firstBuffered = 0;
    table.bufferedCount = 0;
  }
}

// While another slot has the same file open, a change is written back
// before the operation returns, so that no slot holds changes the other
// cannot see (and no two slots collect runs for the same records).
EngineResult TableEngine::WriteThroughShared(TableHandle& table, TableId handle) {
  if (table.shared->users < 2 || table.bufferedCount == 0 || table.mode == MODE_READ) return RESULT_OK;
  return WriteBack(handle);
}

// Puts the end marker back where a failed append found it, when that is
// still owed; the failed call's result while it cannot be written.
platform::StatusResult TableEngine::PutMarkerBack(TableHandle& table) {
  SharedTable& shared = *table.shared;
  if (shared.markerOwedAt < 0) return platform::FILE_OK;
  const platform::OffsetResult moved = files_.Seek(table.file, shared.markerOwedAt, SeekFrom::kStart);
  if (!moved.ok()) return {moved.status, moved.error};
  const platform::WriteResult written = files_.Write(table.file, &TABLE_END_MARKER, 1);
  if (!written.Wrote(1)) return {written.ok() ? platform::FILE_IO_ERROR : written.status, written.error};
  shared.markerOwedAt = -1;
  return platform::FILE_OK;
}

// Writes header bytes 1-7: today's date and the file's record count.
// RESULT_FAILED when the positioning failed, RESULT_WRITE_FAILED when the
// bytes were not all written, each with the failed call's context; no
// error number is set.
HelperResult TableEngine::WriteHeaderCount(TableHandle& table) {
  const platform::OffsetResult moved = files_.Seek(table.file, HEADER_DATE_AND_COUNT_AT, SeekFrom::kStart);
  if (!moved.ok()) return {RESULT_FAILED, moved.error};
  HeaderDateAndCount bytes;
  EncodeDateAndCount(clock_.Today(), table.shared->recordCount, bytes);
  const platform::WriteResult written = files_.Write(table.file, bytes, sizeof bytes);
  if (!written.Wrote(sizeof bytes)) return {RESULT_WRITE_FAILED, written.error};
  return {};
}

platform::StatusResult TableEngine::RefillBuffer(TableHandle& table, uint32_t n) {
  const platform::OffsetResult moved = files_.Seek(table.file, RecordOffset(table, n), SeekFrom::kStart);
  if (!moved.ok()) {
    ReleaseBuffer(table);
    return {moved.status, moved.error};
  }
  const platform::ReadResult got = files_.Read(table.file, table.buffer.data(), table.bufferSize);
  // A file shorter than its record count says: record n is not (wholly)
  // there, and the buffer must not stand in for it.
  if (!got.ok() || got.count < table.recordLength) {
    ReleaseBuffer(table);
    return {got.ok() ? platform::FILE_IO_ERROR : got.status, got.error};
  }
  table.firstBuffered = n;
  table.bufferedCount = static_cast<uint16_t>(got.count / table.recordLength);
  table.changedFirst = table.changedEnd = 0;
  table.runChanges = table.shared->changes;
  return platform::FILE_OK;
}

EngineResult TableEngine::WriteBack(TableId handle) {
  return TableFlush(handle) != RESULT_OK ? RESULT_WRITE_FAILED : RESULT_OK;
}

EngineResult TableEngine::TableFlush(TableId handle) {
  TableHandle* found = Valid(handle);
  if (found == nullptr) return Fail(RESULT_FAILED, ERR_BAD_TABLE);
  TableHandle& table = *found;
  if (table.bufferedCount == 0) return RESULT_OK;
  // A failure keeps the records that could not be written pending, with
  // the mode and the record count as they were: pending state is cleared
  // only once its write succeeded, and the next write-back (or the close)
  // tries again. A failed move (insertion, removal) was undone under its
  // journal and is dropped; so are the records of a file that another slot
  // has open too, which must never hold changes the other cannot see.
  EngineResult result = WriteBackBuffer(table);
  if (result != RESULT_OK &&
      (table.mode == MODE_INSERT || table.mode == MODE_DELETE || table.shared->users > 1)) {
    ReleaseBuffer(table);
  }
  return result;
}

// The file is still the table this handle opened, whole: another program
// may have cut it (truncate) or moved another file over its name, and a
// write into it would then answer OK for bytes no reader finds.
EngineResult TableEngine::CheckFileIntact(TableHandle& table) {
  int64_t size = 0;
  uint64_t links = 0;
  if (const platform::StatusResult facts = files_.SizeAndLinks(table.file, &size, &links); !facts.ok()) {
    return Fail(RESULT_FAILED, ERR_TABLE_FACTS, facts.error);
  }
  if (links == 0) return Fail(RESULT_FAILED, ERR_TABLE_REPLACED);
  if (size < std::min(table.shared->lengthFloor, RecordOffset(table, uint64_t{table.shared->recordCount} + 1))) {
    return Fail(RESULT_FAILED, ERR_TABLE_CUT);
  }
  return RESULT_OK;
}

// The records of the buffer a write-back writes: all of them, or of an
// update only those that changed, not the whole run read ahead with them.
TableEngine::BufferRun TableEngine::RunToWrite(const TableHandle& table) {
  BufferRun run{table.firstBuffered, 0, static_cast<uint16_t>(table.bufferedCount * table.recordLength)};
  if (table.mode == MODE_UPDATE && table.changedEnd > table.changedFirst) {
    run.first = table.firstBuffered + table.changedFirst;
    run.offset = static_cast<size_t>(table.changedFirst) * table.recordLength;
    run.bytes = static_cast<uint16_t>((table.changedEnd - table.changedFirst) * table.recordLength);
  }
  return run;
}

EngineResult TableEngine::WriteBackBuffer(TableHandle& table) {
  if (EngineResult intact = CheckFileIntact(table); intact != RESULT_OK) return intact;
  if (SettleJournal(table) != RESULT_OK) return RESULT_FAILED;
  const platform::StatusResult marker = PutMarkerBack(table);
  if (!marker.ok()) return Fail(RESULT_WRITE_FAILED, ERR_MARKER_OWED, marker.error);
  if (table.mode == MODE_READ) return RESULT_OK;  // nothing to write

  // Where the end marker stands.
  const int64_t end = RecordOffset(table, uint64_t{table.shared->recordCount} + 1);
  // Other slots' read-ahead runs of this file no longer count from here on,
  // whether this write-back succeeds or stops half-way.
  ++table.shared->changes;
  const BufferRun run = RunToWrite(table);
  if (EngineResult positioned = PositionForWriteBack(table, end, run); positioned != RESULT_OK) return positioned;
  if ((table.mode == MODE_APPEND || table.mode == MODE_UPDATE) && WriteBufferedRecords(table, end, run) != RESULT_OK) {
    return RESULT_WRITE_FAILED;
  }
  return CountWrittenRecords(table, end);
}

// Positions the file where the buffer goes; an insertion or a removal
// makes its whole move here (table_shift.cc), the new records and the
// header included.
EngineResult TableEngine::PositionForWriteBack(TableHandle& table, int64_t end, const BufferRun& run) {
  switch (table.mode) {
    case MODE_APPEND:
      if (const platform::OffsetResult moved = files_.Seek(table.file, end, SeekFrom::kStart); !moved.ok()) {
        return Fail(RESULT_FAILED, ERR_FLUSH_APPEND_SEEK, moved.error);
      }
      return RESULT_OK;
    case MODE_INSERT: return InsertRecords(table);
    case MODE_UPDATE:
      if (const platform::OffsetResult moved = files_.Seek(table.file, RecordOffset(table, run.first), SeekFrom::kStart);
          !moved.ok()) {
        return Fail(RESULT_FAILED, ERR_FLUSH_UPDATE_SEEK, moved.error);
      }
      return RESULT_OK;
    case MODE_DELETE: return RemoveRecords(table);
    default: return Fail(RESULT_FAILED, ERR_FLUSH_MODE);
  }
}

// Writes the run at the current position. New records go with the end
// marker behind them and each marked deleted ("*"): until the header counts
// them and their own deletion bytes are written (CountWrittenRecords), no
// reader shows them as records, whether it goes by the end marker or by the
// count, so that a crash in between shows the records acknowledged before.
EngineResult TableEngine::WriteBufferedRecords(TableHandle& table, int64_t end, const BufferRun& run) {
  size_t toWrite = run.bytes;
  std::vector<uint8_t> marks;
  uint8_t* records = table.buffer.data() + run.offset;
  if (table.mode == MODE_APPEND) {
    marks.resize(table.bufferedCount);
    for (size_t i = 0; i < marks.size(); ++i) {
      marks[i] = records[i * table.recordLength];
      records[i * table.recordLength] = RECORD_DELETED;
    }
    records[run.bytes] = TABLE_END_MARKER;
    toWrite = run.bytes + 1u;
  }
  const platform::WriteResult written = files_.Write(table.file, records, toWrite);
  for (size_t i = 0; i < marks.size(); ++i) records[i * table.recordLength] = marks[i];
  // With TABLINK_SYNC=1 each step is on the device before the next one.
  const bool synced = !written.Wrote(toWrite) || !JournalSyncRequested() ||
                      files_.Sync(table.file) == platform::FILE_OK;
  if (written.Wrote(toWrite) && synced) return RESULT_OK;
  if (table.mode == MODE_APPEND && written.count > 0) {
    // Part of the new records now stands where the end marker stood:
    // put the marker back so the records before it read as before.
    if (files_.Seek(table.file, end, SeekFrom::kStart).ok()) {
      // Best effort: the failed write is what the caller is told.
      static_cast<void>(files_.Write(table.file, &TABLE_END_MARKER, 1));
    }
  }
  return Fail(RESULT_WRITE_FAILED, synced ? ERR_FLUSH_WRITE : ERR_TABLE_SYNC, written.error);
}

// The record count after the write-back, and for an append the header that
// says so (a move writes the header itself, under its journal).
EngineResult TableEngine::CountWrittenRecords(TableHandle& table, int64_t end) {
  SharedTable& shared = *table.shared;
  switch (table.mode) {
    case MODE_DELETE: shared.recordCount -= table.bufferedCount; break;
    case MODE_APPEND:
    case MODE_INSERT: shared.recordCount += table.bufferedCount; break;
    default: break;
  }
  shared.headerChanged = 1;
  const bool sync = JournalSyncRequested();
  HelperResult header;
  if (table.mode == MODE_APPEND) {
    header = WriteHeaderCount(table);
    if (header.result == RESULT_OK && sync) {
      const platform::StatusResult synced = files_.Sync(table.file);
      if (!synced.ok()) header = {RESULT_WRITE_FAILED, synced.error};
    }
  }
  if (table.mode == MODE_APPEND && header.result != RESULT_OK) {
    // The records are in the file, marked deleted, but the count does not
    // take them in: they are taken back (and stay pending), the end marker
    // returning to where it stood (now, or at the next write-back or the
    // close when it cannot be written now).
    shared.recordCount -= table.bufferedCount;
    shared.markerOwedAt = end;
    // A marker that cannot be written now stays owed (markerOwedAt) and is
    // tried again at the next write-back and at the close, which report it.
    (void)PutMarkerBack(table);
    return Fail(RESULT_WRITE_FAILED, ERR_APPEND_HEADER, header.error);
  }
  if (table.mode == MODE_APPEND) {
    // Last, the records again with their own deletion bytes: one write
    // that makes them records for every reader at once.
    const BufferRun run = RunToWrite(table);
    HelperResult marks;
    if (const platform::OffsetResult moved = files_.Seek(table.file, end, SeekFrom::kStart); !moved.ok()) {
      marks = {RESULT_WRITE_FAILED, moved.error};
    } else if (const platform::WriteResult written =
                   files_.Write(table.file, table.buffer.data() + run.offset, run.bytes);
               !written.Wrote(run.bytes)) {
      marks = {RESULT_WRITE_FAILED, written.error};
    } else if (sync) {
      if (const platform::StatusResult synced = files_.Sync(table.file); !synced.ok()) {
        marks = {RESULT_WRITE_FAILED, synced.error};
      }
    }
    if (marks.result != RESULT_OK) {
      // Taken back as above; the header's count is set back too (best
      // effort: the close writes the count again).
      shared.recordCount -= table.bufferedCount;
      (void)WriteHeaderCount(table);
      shared.markerOwedAt = end;
      (void)PutMarkerBack(table);  // owed until written, as above
      return Fail(RESULT_WRITE_FAILED, ERR_APPEND_MARKS, marks.error);
    }
    shared.lengthFloor = std::max(shared.lengthFloor, RecordOffset(table, uint64_t{shared.recordCount} + 1));
  }
  table.firstBuffered = 0;
  table.bufferedCount = 0;
  table.changedFirst = table.changedEnd = 0;
  return RESULT_OK;
}

EngineResult TableEngine::TableClose(TableId handle) {
  TableHandle* found = Valid(handle);
  if (found == nullptr) return Fail(RESULT_FAILED, ERR_BAD_TABLE);
  TableHandle& table = *found;

  EngineResult result = RESULT_OK;
  // A move whose undo failed before: make it now, or leave the file and
  // its journal as they are for the next open.
  const bool settled = SettleJournal(table) == RESULT_OK;
  if (!settled) result = RESULT_FAILED;
  if (settled && (table.mode == MODE_APPEND || table.mode == MODE_INSERT || table.mode == MODE_UPDATE ||
       table.mode == MODE_DELETE) &&
      table.bufferedCount > 0) {
    if (TableFlush(handle) != RESULT_OK) result = RESULT_WRITE_FAILED;
  }

  // Nothing more goes into a file that another program cut or replaced:
  // a header written there would make a cut file look like a table again.
  bool intact = true;
  if (table.shared->headerChanged || table.shared->markerOwedAt >= 0) {
    const EngineFailure earlier = failure_;
    intact = CheckFileIntact(table) == RESULT_OK;
    if (!intact && result != RESULT_OK) failure_ = earlier;  // the first failure is the one told
    if (!intact && result == RESULT_OK) result = RESULT_FAILED;
  }
  if (intact) {
    const platform::StatusResult marker = PutMarkerBack(table);
    if (!marker.ok() && result == RESULT_OK) result = Fail(RESULT_WRITE_FAILED, ERR_MARKER_OWED, marker.error);
  }
  if (settled && intact && table.shared->headerChanged) {
    const HelperResult header = WriteHeaderCount(table);
    if (header.result == RESULT_FAILED && result == RESULT_OK) {
      result = Fail(RESULT_FAILED, ERR_CLOSE_HEADER_SEEK, header.error);
    }
    if (header.result == RESULT_WRITE_FAILED && result == RESULT_OK) {
      result = Fail(RESULT_WRITE_FAILED, ERR_CLOSE_HEADER_WRITE, header.error);
    }
    if (header.result == RESULT_OK && JournalSyncRequested()) {
      const platform::StatusResult synced = files_.Sync(table.file);
      if (!synced.ok() && result == RESULT_OK) result = Fail(RESULT_WRITE_FAILED, ERR_CLOSE_SYNC, synced.error);
    }
  }

  // The file stays open (and locked) while another slot shares it.
  const platform::StatusResult closed = ReleaseShared(table);
  if (!closed.ok() && result == RESULT_OK) result = Fail(RESULT_FAILED, ERR_CLOSE_FILE, closed.error);
  FreeSlot(table, false);
  return result;
}

}  // namespace tablefile
