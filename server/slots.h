// The open-table slots: one TableSlot per table the host works with, and the
// per-field table that each open slot keeps. LoadCurrent validates, reads and
// loads a slot's current record; the slot helpers check a command's slot
// number before a handler touches anything.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "tablefile/table_engine.h"

namespace server {

// One field of an open table, in descriptor order.
struct FieldEntry {
  char type = 0;          // the dBASE type letter
  uint16_t offset = 0;    // first byte within the record data (after the deletion mark)
  uint16_t width = 0;
  uint16_t decimals = 0;
};

constexpr int SLOT_NAME_LIMIT = 60;  // characters of a table file name

struct TableSlot {
  uint16_t inUse = 0;                         // 0 free, 1 reserved
  tablefile::TableId table = tablefile::NO_TABLE;  // NO_TABLE: no table open
  tablefile::MemoId memo = tablefile::NO_MEMO;     // NO_MEMO: no memo file open
  char fileName[SLOT_NAME_LIMIT + 1] = {};
  uint16_t recordLength = 0;                  // field data bytes, deletion mark not counted
  platform::MemoryHandle recordBuffer = platform::MEMORY_NO_BLOCK;  // recordLength bytes
  uint16_t fieldCount = 0;
  platform::MemoryHandle fieldTable = platform::MEMORY_NO_BLOCK;    // fieldCount FieldEntry
  uint32_t current = 0;                       // from 1; 0 empty table; NO_RECORD after a failed load
  uint16_t atEnd = 0;                         // 1: no current record
  uint16_t active = 0;                        // 1: the loaded record's deletion mark is blank

  bool open() const { return table != tablefile::NO_TABLE; }
};

}  // namespace server
