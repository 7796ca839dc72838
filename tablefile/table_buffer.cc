// The record buffer's write-back and closing a table. The file shifting
// behind insertions and removals is in table_shift.cc.
#include <cstring>

#include "tablefile/table_engine.h"

namespace tablefile {

using platform::FileHandle;
using platform::SeekFrom;

EngineResult TableEngine::AllocateBuffer(TableHandle& table) {
  table.buffer = platform::LockedBlock(memory_, table.bufferSize);
  if (!table.buffer.ok()) return Fail(RESULT_FAILED, 3301);
  return RESULT_OK;
}

void TableEngine::ReleaseBuffer(TableHandle& table) {
  table.buffer.reset();
  table.firstBuffered = 0;
  table.bufferedCount = 0;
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
  if (SettleJournal(table) != RESULT_OK) {
    ReleaseBuffer(table);
    return RESULT_FAILED;
  }

  const uint16_t bytes = static_cast<uint16_t>(table.bufferedCount * table.recordLength);
  const uint32_t end = table.headerLength + table.recordCount * table.recordLength;
  EngineResult result = RESULT_OK;
  switch (table.mode) {
    case MODE_APPEND:
      if (files_.Seek(table.file, end, SeekFrom::kStart) < 0) {
        ReleaseBuffer(table);
        return Fail(RESULT_FAILED, 1201);
      }
      break;
    case MODE_INSERT:
      // Moves the records up, writes the new ones into the gap and the
      // header, under the journal (table_shift.cc).
      result = InsertRecords(table);
      if (result != RESULT_OK) {
        ReleaseBuffer(table);
        return result;
      }
      break;
    case MODE_UPDATE:
      if (files_.Seek(table.file, table.headerLength + (table.firstBuffered - 1) * table.recordLength,
                      SeekFrom::kStart) < 0) {
        ReleaseBuffer(table);
        return Fail(RESULT_FAILED, 1203);
      }
      break;
    case MODE_DELETE:
      result = RemoveRecords(table);
      if (result != RESULT_OK) {
        ReleaseBuffer(table);
        return result;
      }
      break;
    case MODE_READ:
      return RESULT_OK;
    default:
      ReleaseBuffer(table);
      return Fail(RESULT_FAILED, 1205);
  }

  if (table.mode == MODE_APPEND || table.mode == MODE_UPDATE) {
    size_t toWrite = bytes;
    if (table.mode == MODE_APPEND) {
      table.buffer.data()[bytes] = TABLE_END_MARKER;
      toWrite = bytes + 1u;
    }
    int64_t written = files_.Write(table.file, table.buffer.data(), toWrite);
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

  switch (table.mode) {
    case MODE_DELETE: table.recordCount -= table.bufferedCount; break;
    case MODE_APPEND:
    case MODE_INSERT: table.recordCount += table.bufferedCount; break;
    default: break;
  }
  table.firstBuffered = 0;
  table.bufferedCount = 0;
  table.headerChanged = 1;
  return RESULT_OK;
}

EngineResult TableEngine::TableClose(TableId handle) {
  TableHandle* found = Valid(handle);
  if (found == nullptr) return Fail(RESULT_FAILED, 390);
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

  if (settled && table.headerChanged) {
    constexpr int64_t HEADER_DATE_OFFSET = 1;
    if (files_.Seek(table.file, HEADER_DATE_OFFSET, SeekFrom::kStart) < 0) {
      if (result == RESULT_OK) result = Fail(RESULT_FAILED, 301);
    } else {
      platform::LocalDate today = clock_.Today();
      uint8_t bytes[7] = {
          static_cast<uint8_t>(today.year - 1900),
          static_cast<uint8_t>(today.month),
          static_cast<uint8_t>(today.day),
          static_cast<uint8_t>(table.recordCount),
          static_cast<uint8_t>(table.recordCount >> 8),
          static_cast<uint8_t>(table.recordCount >> 16),
          static_cast<uint8_t>(table.recordCount >> 24),
      };
      if (files_.Write(table.file, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) {
        if (result == RESULT_OK) result = Fail(RESULT_WRITE_FAILED, 302);
      }
    }
  }

  platform::FileStatus closed = files_.Close(table.file);
  table.file = platform::FILE_NO_HANDLE;
  if (closed != platform::FILE_OK && result == RESULT_OK) result = Fail(RESULT_FAILED, 303);
  FreeSlot(table, false);
  return result;
}

}  // namespace tablefile
