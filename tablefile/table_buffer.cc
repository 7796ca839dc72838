// The record buffer's write-back, the file shifting behind insertions and
// removals, and closing a table.
#include <cstring>

#include "tablefile/table_engine.h"

namespace tablefile {

using platform::FileHandle;
using platform::SeekFrom;

// The block has room for a forward scan's longest read-ahead; the buffer
// size still decides what is collected before a write-back.
EngineResult TableEngine::AllocateBuffer(TableHandle& table) {
  table.buffer = platform::LockedBlock(memory_, table.bufferSize > READ_RUN_MAX ? table.bufferSize : READ_RUN_MAX);
  if (!table.buffer.ok()) return Fail(RESULT_FAILED, 3301);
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
  return WriteBack(table, handle);
}

// Writes header bytes 1-7: today's date and the file's record count.
// RESULT_FAILED when the positioning failed, RESULT_WRITE_FAILED when the
// bytes were not all written; no error number is set.
EngineResult TableEngine::WriteHeaderCount(TableHandle& table) {
  constexpr int64_t HEADER_DATE_OFFSET = 1;
  if (files_.Seek(table.file, HEADER_DATE_OFFSET, SeekFrom::kStart) < 0) return RESULT_FAILED;
  const platform::LocalDate today = clock_.Today();
  const uint32_t count = table.shared->recordCount;
  const uint8_t bytes[7] = {
      static_cast<uint8_t>(today.year - 1900), static_cast<uint8_t>(today.month), static_cast<uint8_t>(today.day),
      static_cast<uint8_t>(count),             static_cast<uint8_t>(count >> 8),  static_cast<uint8_t>(count >> 16),
      static_cast<uint8_t>(count >> 24),
  };
  if (files_.Write(table.file, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return RESULT_WRITE_FAILED;
  return RESULT_OK;
}

EngineResult TableEngine::RefillBuffer(TableHandle& table, uint32_t n) {
  uint32_t position = table.headerLength + (n - 1) * table.recordLength;
  if (files_.Seek(table.file, position, SeekFrom::kStart) < 0) {
    ReleaseBuffer(table);
    return RESULT_FAILED;
  }
  int64_t got = files_.Read(table.file, table.buffer.data(), table.bufferSize);
  // A file shorter than its record count says: record n is not (wholly)
  // there, and the buffer must not stand in for it.
  if (got < table.recordLength) {
    ReleaseBuffer(table);
    return RESULT_FAILED;
  }
  table.firstBuffered = n;
  table.bufferedCount = static_cast<uint16_t>(got / table.recordLength);
  table.changedFirst = table.changedEnd = 0;
  table.runChanges = table.shared->changes;
  return RESULT_OK;
}

EngineResult TableEngine::WriteBack(TableHandle& table, TableId handle) {
  if (TableFlush(handle) != RESULT_OK) {
    ReleaseBuffer(table);
    return RESULT_WRITE_FAILED;
  }
  return RESULT_OK;
}

EngineResult TableEngine::TableFlush(TableId handle) {
  TableHandle* found = Valid(handle);
  if (found == nullptr) return Fail(RESULT_FAILED, 390);
  TableHandle& table = *found;
  if (table.bufferedCount == 0) return RESULT_OK;

  uint16_t bytes = static_cast<uint16_t>(table.bufferedCount * table.recordLength);
  const uint32_t recordCount = table.shared->recordCount;
  const uint32_t end = table.headerLength + recordCount * table.recordLength;
  // Other slots' read-ahead runs of this file no longer count from here on,
  // whether this write-back succeeds or stops half-way.
  if (table.mode != MODE_READ) ++table.shared->changes;
  // An update writes only the records that changed, not the whole run read
  // ahead with them.
  uint32_t writeFirst = table.firstBuffered;
  const uint8_t* writeFrom = table.buffer.data();
  if (table.mode == MODE_UPDATE && table.changedEnd > table.changedFirst) {
    writeFirst = table.firstBuffered + table.changedFirst;
    writeFrom = table.buffer.data() + static_cast<size_t>(table.changedFirst) * table.recordLength;
    bytes = static_cast<uint16_t>((table.changedEnd - table.changedFirst) * table.recordLength);
  }
  EngineResult result = RESULT_OK;
  switch (table.mode) {
    case MODE_APPEND:
      if (files_.Seek(table.file, end, SeekFrom::kStart) < 0) {
        ReleaseBuffer(table);
        return Fail(RESULT_FAILED, 1201);
      }
      break;
    case MODE_INSERT: {
      if (files_.Seek(table.file, table.headerLength, SeekFrom::kStart) < 0) {
        ReleaseBuffer(table);
        return Fail(RESULT_FAILED, 1202);
      }
      uint32_t start = (table.firstBuffered - 1) * table.recordLength;
      int64_t length = static_cast<int64_t>(recordCount - table.firstBuffered + 1) * table.recordLength + 1;
      result = OpenGap(table.file, start, length, bytes);
      if (result != RESULT_OK) {
        ReleaseBuffer(table);
        return result;
      }
      break;
    }
    case MODE_UPDATE:
      if (files_.Seek(table.file, table.headerLength + (writeFirst - 1) * table.recordLength, SeekFrom::kStart) < 0) {
        ReleaseBuffer(table);
        return Fail(RESULT_FAILED, 1203);
      }
      break;
    case MODE_DELETE: {
      uint32_t last = table.firstBuffered + table.bufferedCount - 1;
      if (files_.Seek(table.file, table.headerLength, SeekFrom::kStart) < 0) {
        ReleaseBuffer(table);
        return Fail(RESULT_FAILED, 1204);
      }
      int64_t length = static_cast<int64_t>(recordCount - last) * table.recordLength + 1;
      result = CloseGap(table.file, last * table.recordLength, length, bytes);
      if (result != RESULT_OK) {
        ReleaseBuffer(table);
        return result;
      }
      break;
    }
    case MODE_READ:
      return RESULT_OK;
    default:
      ReleaseBuffer(table);
      return Fail(RESULT_FAILED, 1205);
  }

  if (table.mode != MODE_DELETE) {
    size_t toWrite = bytes;
    if (table.mode == MODE_APPEND) {
      table.buffer.data()[bytes] = TABLE_END_MARKER;
      toWrite = bytes + 1u;
    }
    int64_t written = files_.Write(table.file, writeFrom, toWrite);
    if (written != static_cast<int64_t>(toWrite)) {
      if (table.mode == MODE_APPEND && written > 0) {
        // Part of the new records now stands where the end marker stood:
        // put the marker back so the records before it read as before.
        if (files_.Seek(table.file, end, SeekFrom::kStart) >= 0) {
          files_.Write(table.file, &TABLE_END_MARKER, 1);
        }
      }
      ReleaseBuffer(table);
      return Fail(RESULT_WRITE_FAILED, 1206);
    }
  }

  SharedTable& shared = *table.shared;
  switch (table.mode) {
    case MODE_DELETE: shared.recordCount -= table.bufferedCount; break;
    case MODE_APPEND:
    case MODE_INSERT: shared.recordCount += table.bufferedCount; break;
    default: break;
  }
  shared.headerChanged = 1;
  if (table.mode != MODE_UPDATE && WriteHeaderCount(table) != RESULT_OK) {
    // The records are in the file but a crash would not find them. New
    // records behind the last one are taken back (the end marker returns
    // to where it stood); moved records stay, counted, and the close
    // writes the header again.
    if (table.mode == MODE_APPEND && files_.Seek(table.file, end, SeekFrom::kStart) >= 0 &&
        files_.Write(table.file, &TABLE_END_MARKER, 1) == 1) {
      shared.recordCount -= table.bufferedCount;
    }
    ReleaseBuffer(table);
    return Fail(RESULT_WRITE_FAILED, 1240);
  }
  table.firstBuffered = 0;
  table.bufferedCount = 0;
  table.changedFirst = table.changedEnd = 0;
  return RESULT_OK;
}

// Moves `length` bytes that begin `start` bytes after the current position
// `distance` bytes towards the end of the file, last chunk first, and ends
// positioned at the start of the gap. The file is first made long enough
// for the moved bytes, so that a full disk stops the insertion before any
// byte has moved. A file that ends inside the stretch (its header promises
// more records than it holds) has only what it holds moved, and grows by
// `distance` rather than to the length its count implies.
EngineResult TableEngine::OpenGap(FileHandle file, uint32_t start, int64_t length, uint32_t distance) {
  const int64_t base = files_.Seek(file, 0, SeekFrom::kCurrent);
  if (base < 0) return Fail(RESULT_FAILED, 1211);
  const int64_t size = files_.Size(file);
  if (size < 0) return Fail(RESULT_FAILED, 1217);
  const int64_t held = size - (base + start);
  if (length > held) length = held > 0 ? held : 0;
  if (length > 0 && files_.Extend(file, base + start + length + distance) != platform::FILE_OK) {
    return Fail(RESULT_WRITE_FAILED, 1217);
  }
  platform::LockedBlock move(memory_, SHIFT_CHUNK_SIZE);
  if (!move.ok()) return Fail(RESULT_FAILED, 1210);

  const int64_t chunkSize = static_cast<int64_t>(SHIFT_CHUNK_SIZE);
  int64_t chunk = length < chunkSize ? length : chunkSize;
  int64_t offset = length < chunkSize ? start : start + length - chunkSize;
  if (files_.Seek(file, base + offset, SeekFrom::kStart) < 0) return Fail(RESULT_FAILED, 1211);

  int64_t remaining = length;
  for (;;) {
    int64_t got = files_.Read(file, move.data(), static_cast<size_t>(chunk));
    if (got < 0) return Fail(RESULT_FAILED, 1212);
    if (files_.Seek(file, static_cast<int64_t>(distance) - got, SeekFrom::kCurrent) < 0) {
      return Fail(RESULT_FAILED, 1213);
    }
    if (files_.Write(file, move.data(), static_cast<size_t>(got)) != got) {
      return Fail(RESULT_WRITE_FAILED, 1214);
    }
    remaining -= got;
    if (remaining <= 0 || got == 0) {
      // got 0: the stretch runs past the end of the file; nothing is left
      // to move.
      move.reset();
      if (files_.Seek(file, base + start, SeekFrom::kStart) < 0) return Fail(RESULT_FAILED, 1216);
      return RESULT_OK;
    }
    int64_t next = remaining < chunkSize ? remaining : chunkSize;
    if (files_.Seek(file, -(got + distance + next), SeekFrom::kCurrent) < 0) {
      return Fail(RESULT_FAILED, 1215);
    }
    chunk = next;
  }
}

// Moves `length` bytes that begin `start` bytes after the current position
// `distance` bytes towards the start of the file, first chunk first, and
// ends positioned `start` bytes after where it began. Stops at the end of
// the file when the stretch runs past it.
EngineResult TableEngine::CloseGap(FileHandle file, uint32_t start, int64_t length, uint32_t distance) {
  const int64_t base = files_.Seek(file, 0, SeekFrom::kCurrent);
  if (base < 0) return Fail(RESULT_FAILED, 1221);
  platform::LockedBlock move(memory_, SHIFT_CHUNK_SIZE);
  if (!move.ok()) return Fail(RESULT_FAILED, 1220);
  if (files_.Seek(file, base + start, SeekFrom::kStart) < 0) return Fail(RESULT_FAILED, 1221);

  const int64_t chunkSize = static_cast<int64_t>(SHIFT_CHUNK_SIZE);
  int64_t remaining = length;
  while (remaining > 0) {
    int64_t chunk = remaining < chunkSize ? remaining : chunkSize;
    int64_t got = files_.Read(file, move.data(), static_cast<size_t>(chunk));
    if (got < 0) return Fail(RESULT_FAILED, 1222);
    if (got == 0) break;  // the end of the file
    if (files_.Seek(file, -(got + distance), SeekFrom::kCurrent) < 0) return Fail(RESULT_FAILED, 1223);
    if (files_.Write(file, move.data(), static_cast<size_t>(got)) != got) {
      return Fail(RESULT_WRITE_FAILED, 1224);
    }
    if (files_.Seek(file, distance, SeekFrom::kCurrent) < 0) return Fail(RESULT_FAILED, 1225);
    remaining -= got;
  }
  move.reset();
  if (files_.Seek(file, base + start, SeekFrom::kStart) < 0) return Fail(RESULT_FAILED, 1226);
  return RESULT_OK;
}

EngineResult TableEngine::TableClose(TableId handle) {
  TableHandle* found = Valid(handle);
  if (found == nullptr) return Fail(RESULT_FAILED, 390);
  TableHandle& table = *found;

  EngineResult result = RESULT_OK;
  if ((table.mode == MODE_APPEND || table.mode == MODE_INSERT || table.mode == MODE_UPDATE ||
       table.mode == MODE_DELETE) &&
      table.bufferedCount > 0) {
    if (TableFlush(handle) != RESULT_OK) result = RESULT_WRITE_FAILED;
  }

  if (table.shared->headerChanged) {
    EngineResult header = WriteHeaderCount(table);
    if (header == RESULT_FAILED && result == RESULT_OK) result = Fail(RESULT_FAILED, 301);
    if (header == RESULT_WRITE_FAILED && result == RESULT_OK) result = Fail(RESULT_WRITE_FAILED, 302);
  }

  // The file stays open (and locked) while another slot shares it.
  platform::FileStatus closed = ReleaseShared(table);
  if (closed != platform::FILE_OK && result == RESULT_OK) result = Fail(RESULT_FAILED, 303);
  FreeSlot(table, false);
  return result;
}

}  // namespace tablefile
