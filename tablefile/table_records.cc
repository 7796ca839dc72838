// Record operations: count, read, add, remove, change, mark and recall,
// all through the table's record buffer.
#include <algorithm>
#include <cstring>

#include "tablefile/table_engine.h"

namespace tablefile {

using platform::SeekFrom;

namespace {

constexpr int MODIFY_WHOLE_RECORD = 1;
constexpr int MODIFY_MARK_DELETED = 2;
constexpr int MODIFY_RECALL = 3;
constexpr uint8_t MARK_DELETED_TEXT[] = "*";
constexpr uint8_t RECALL_TEXT[] = " ";

bool Buffers(const TableHandle& table, uint32_t n) {
  return table.buffer.ok() && table.firstBuffered <= n &&
         n < static_cast<uint64_t>(table.firstBuffered) + table.bufferedCount;
}

// A scan's common case: a record of the table that the run read ahead holds
// and that no other slot has changed since.
bool ReadAheadHolds(const TableHandle& table, uint32_t n) {
  return table.mode == MODE_READ && n != 0 && n <= table.shared->recordCount && Buffers(table, n) &&
         table.runChanges == table.shared->changes;
}

// Hands out the record at `index` of the buffered run: its fields and
// whether it is marked deleted.
void CopyOutRecord(const TableHandle& table, uint32_t index, uint8_t* data, uint8_t* deleted) {
  const uint8_t* record = table.buffer.data() + static_cast<size_t>(index) * table.recordLength;
  std::memcpy(data, record + 1, table.recordLength - 1u);
  *deleted = record[0] != RECORD_ACTIVE ? 1 : 0;
}

}  // namespace

EngineResult TableEngine::TableCount(TableId handle, uint32_t* count) {
  TableHandle* table = Valid(handle);
  if (table == nullptr) return Fail(RESULT_FAILED, ERR_BAD_TABLE);
  switch (table->mode) {
    case MODE_READ:
    case MODE_UPDATE: *count = table->shared->recordCount; return RESULT_OK;
    case MODE_APPEND:
    case MODE_INSERT: *count = table->shared->recordCount + table->bufferedCount; return RESULT_OK;
    case MODE_DELETE: *count = table->shared->recordCount - table->bufferedCount; return RESULT_OK;
    default: return Fail(RESULT_FAILED, ERR_COUNT_MODE);
  }
}

// The table of `handle` when record n is one of its visible records (or, with
// `onePast`, the position just after the last); otherwise null, with the
// failure in `result`: ERR_BAD_TABLE for a bad handle, the count's own failure, or
// RESULT_OUT_OF_RANGE with `rangeError`.
TableHandle* TableEngine::RecordInRange(TableId handle, uint32_t n, bool onePast, EngineStep rangeError,
                                        EngineResult* result) {
  TableHandle* table = Valid(handle);
  if (table == nullptr) {
    *result = Fail(RESULT_FAILED, ERR_BAD_TABLE);
    return nullptr;
  }
  uint32_t visible = 0;
  EngineResult counted = TableCount(handle, &visible);
  if (counted != RESULT_OK) {
    *result = counted;
    return nullptr;
  }
  uint64_t last = static_cast<uint64_t>(visible) + (onePast ? 1 : 0);
  if (n == 0 || n > last) {
    *result = Fail(RESULT_OUT_OF_RANGE, rangeError);
    return nullptr;
  }
  // A failed move whose undo is still owed: the file is half moved until
  // the undo is made.
  if (SettleJournal(*table) != RESULT_OK) {
    *result = RESULT_FAILED;
    return nullptr;
  }
  DropStaleRun(*table);
  return table;
}

EngineResult TableEngine::TableReadRecord(TableId handle, uint32_t n, uint8_t* data, uint8_t* deleted) {
  // The checks below in short, for a scan's common case.
  if (handle < TABLE_SLOTS && ReadAheadHolds(tables_[handle], n)) {
    CopyOutRecord(tables_[handle], n - tables_[handle].firstBuffered, data, deleted);
    return RESULT_OK;
  }
  EngineResult result = RESULT_OK;
  TableHandle* found = RecordInRange(handle, n, false, ERR_READ_RANGE, &result);
  if (found == nullptr) return result;
  TableHandle& table = *found;

  if (table.mode == MODE_DELETE && table.bufferedCount > 0) {
    if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
  }
  uint32_t index = 0;
  if (Buffers(table, n)) {
    index = n - table.firstBuffered;
  } else {
    if ((table.mode == MODE_APPEND || table.mode == MODE_INSERT || table.mode == MODE_UPDATE) &&
        table.bufferedCount > 0) {
      if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
    }
    // Reading on from the end of the run just read: each read-ahead takes
    // twice the last, up to the block's size; any other read takes the
    // buffer size.
    const bool forward = table.mode == MODE_READ && table.bufferedCount > 0 &&
                         n == static_cast<uint64_t>(table.firstBuffered) + table.bufferedCount;
    table.mode = MODE_READ;
    if (!table.buffer.ok() && AllocateBuffer(table) != RESULT_OK) return RESULT_FAILED;
    if (const platform::OffsetResult moved = files_.Seek(table.file, RecordOffset(table, n), SeekFrom::kStart);
        !moved.ok()) {
      ReleaseBuffer(table);
      return Fail(RESULT_FAILED, ERR_READ_SEEK, moved.error);
    }
    const size_t longest = std::min(table.buffer.size(), static_cast<size_t>(table.recordLength) * UINT16_MAX);
    table.runBytes = forward ? static_cast<uint32_t>(std::min<size_t>(size_t{table.runBytes} * 2, longest))
                             : table.bufferSize;
    const platform::ReadResult got = files_.Read(table.file, table.buffer.data(), table.runBytes);
    // A record that lies wholly or partly past the end of a file shorter
    // than its record count says is a failed read, not stale buffer bytes.
    if (!got.ok() || got.count < table.recordLength) {
      ReleaseBuffer(table);
      return Fail(RESULT_FAILED, ERR_READ_READ, got.error);
    }
    table.firstBuffered = n;
    table.bufferedCount = static_cast<uint16_t>(got.count / table.recordLength);
    table.changedFirst = table.changedEnd = 0;
    table.runChanges = table.shared->changes;
  }
  CopyOutRecord(table, index, data, deleted);
  return RESULT_OK;
}

TableHandle* TableEngine::StartChange(TableId handle, uint32_t n, bool onePast, EngineStep rangeError,
                                      EngineStep readOnlyError, EngineResult* result, bool* fresh) {
  TableHandle* found = RecordInRange(handle, n, onePast, rangeError, result);
  if (found == nullptr) return nullptr;
  if (found->shared->readOnly) {
    *result = Fail(RESULT_FAILED, readOnlyError);
    return nullptr;
  }
  *fresh = !found->buffer.ok();
  if (*fresh) {
    if (AllocateBuffer(*found) != RESULT_OK) {
      *result = RESULT_FAILED;  // ERR_NO_BUFFER, set by AllocateBuffer
      return nullptr;
    }
    found->firstBuffered = n;
    found->bufferedCount = 0;
  }
  return found;
}

EngineResult TableEngine::TableAddRecord(TableId handle, uint32_t n, const uint8_t* data) {
  EngineResult result = RESULT_OK;
  bool fresh = false;
  TableHandle* found = StartChange(handle, n, true, ERR_ADD_RANGE, ERR_ADD_READ_ONLY, &result, &fresh);
  if (found == nullptr) return result;
  TableHandle& table = *found;

  if (fresh) {
    // The run starts at n already.
  } else if (table.mode == MODE_READ) {
    table.firstBuffered = n;
    table.bufferedCount = 0;
  } else if (table.mode == MODE_APPEND || table.mode == MODE_INSERT) {
    if (n != table.firstBuffered + table.bufferedCount) {
      if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
      table.firstBuffered = n;
      table.bufferedCount = 0;
    }
  } else {  // MODE_UPDATE, MODE_DELETE
    if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
    table.firstBuffered = n;
    table.bufferedCount = 0;
  }

  uint8_t* record = table.buffer.data() + static_cast<size_t>(table.bufferedCount) * table.recordLength;
  record[0] = RECORD_ACTIVE;
  std::memcpy(record + 1, data, table.recordLength - 1u);
  table.mode = table.firstBuffered == table.shared->recordCount + 1 ? MODE_APPEND : MODE_INSERT;
  ++table.bufferedCount;
  if (table.bufferedCount >= table.capacity) {
    if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
  }
  return WriteThroughShared(table, handle);
}

EngineResult TableEngine::TableRemoveRecord(TableId handle, uint32_t n) {
  EngineResult result = RESULT_OK;
  bool fresh = false;
  TableHandle* found = StartChange(handle, n, false, ERR_REMOVE_RANGE, ERR_REMOVE_READ_ONLY, &result, &fresh);
  if (found == nullptr) return result;
  TableHandle& table = *found;

  if (fresh) {
    // The run starts at n already.
  } else if (table.mode == MODE_READ || table.mode == MODE_DELETE) {
    table.firstBuffered = n;
  } else {
    if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
    table.firstBuffered = n;
  }
  table.bufferedCount = 1;
  table.mode = MODE_DELETE;
  if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
  table.mode = MODE_READ;
  return RESULT_OK;
}

EngineResult TableEngine::ModifyRecord(TableId handle, uint32_t n, const uint8_t* bytes, int kind) {
  EngineResult result = RESULT_OK;
  TableHandle* found = RecordInRange(handle, n, false, ERR_MODIFY_RANGE, &result);
  if (found == nullptr) return result;
  TableHandle& table = *found;
  if (table.shared->readOnly) return Fail(RESULT_FAILED, ERR_MODIFY_READ_ONLY);

  bool becomesUpdate = true;
  uint32_t index = 0;
  const bool knownMode = table.mode == MODE_READ || table.mode == MODE_APPEND ||
                         table.mode == MODE_INSERT || table.mode == MODE_UPDATE;
  if (!table.buffer.ok()) {
    if (AllocateBuffer(table) != RESULT_OK) return RESULT_FAILED;
    const platform::StatusResult refilled = RefillBuffer(table, n);
    if (!refilled.ok()) return Fail(RESULT_FAILED, ERR_MODIFY_READ, refilled.error);
  } else if (knownMode && Buffers(table, n)) {
    index = n - table.firstBuffered;
    if (table.mode == MODE_APPEND || table.mode == MODE_INSERT) becomesUpdate = false;
  } else if (knownMode) {
    if (table.mode != MODE_READ) {
      if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
    }
    // A write-back may have released the buffer; a failed one returned above.
    if (!table.buffer.ok() && AllocateBuffer(table) != RESULT_OK) return RESULT_FAILED;
    const platform::StatusResult refilled = RefillBuffer(table, n);
    if (!refilled.ok()) return Fail(RESULT_FAILED, ERR_MODIFY_READ_AFTER_WRITE_BACK, refilled.error);
  } else if (table.mode == MODE_DELETE) {
    if (WriteBack(handle) != RESULT_OK) return RESULT_WRITE_FAILED;
    if (!table.buffer.ok() && AllocateBuffer(table) != RESULT_OK) return RESULT_FAILED;
    const platform::StatusResult refilled = RefillBuffer(table, n);
    if (!refilled.ok()) return Fail(RESULT_FAILED, ERR_MODIFY_READ_AFTER_REMOVAL, refilled.error);
  } else {
    return Fail(RESULT_FAILED, ERR_MODIFY_MODE);
  }

  uint8_t* record = table.buffer.data() + static_cast<size_t>(index) * table.recordLength;
  if (kind == MODIFY_WHOLE_RECORD) {
    record[0] = RECORD_ACTIVE;
    std::memcpy(record + 1, bytes, table.recordLength - 1u);
  } else {
    record[0] = bytes[0];
  }
  if (becomesUpdate) {
    table.mode = MODE_UPDATE;
    const auto at = static_cast<uint16_t>(index);
    if (table.changedEnd == table.changedFirst) {
      table.changedFirst = at;
      table.changedEnd = static_cast<uint16_t>(at + 1);
    } else {
      if (at < table.changedFirst) table.changedFirst = at;
      if (at >= table.changedEnd) table.changedEnd = static_cast<uint16_t>(at + 1);
    }
  }
  return WriteThroughShared(table, handle);
}

EngineResult TableEngine::TableWriteRecord(TableId handle, uint32_t n, const uint8_t* data) {
  return ModifyRecord(handle, n, data, MODIFY_WHOLE_RECORD);
}

EngineResult TableEngine::TableMarkDeleted(TableId handle, uint32_t n) {
  return ModifyRecord(handle, n, MARK_DELETED_TEXT, MODIFY_MARK_DELETED);
}

EngineResult TableEngine::TableRecall(TableId handle, uint32_t n) {
  return ModifyRecord(handle, n, RECALL_TEXT, MODIFY_RECALL);
}

}  // namespace tablefile
