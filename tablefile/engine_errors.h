// The numbers the engine leaves in engineError(): one per step that can
// fail, named by what failed. Callers and tests compare with these names;
// the numbers themselves are what logs and reason lines show.
//
// The ranges: 2xx opening a table, 3xx closing it, 390 a bad table handle,
// 4xx-10xx record operations, 11xx packing, 12xx write-back and moves of
// records, 33xx/34xx memory, 41xx-44xx memo files.
//
// Marked "(added)" are the steps that came with the engine's later work
// rather than with its first set of numbers: file sharing between slots,
// read-only files, the journal that makes every move of records undoable,
// and the checks that refuse tables and memos the engine could not serve.
//
// The moves of records go through the journal with positioned reads and
// writes, so the insertion and removal moves and the insert and removal
// write-back have no positioning step of their own: a failed positioning
// there is the read or write step it belongs to. The numbers such steps
// had (1202, 1204, 1211, 1213, 1215, 1216, 1221, 1223, 1225, 1226) are
// left free: no other step takes them.
#pragma once

#include <cstdint>

namespace tablefile {

enum EngineStep : uint16_t {
  // Opening a table.
  ERR_OPEN_NO_FREE_SLOT = 201,          // all ten table slots are in use
  ERR_OPEN_FILE = 202,                  // the file cannot be opened, or another program holds its lock
  ERR_OPEN_FIRST_READ = 203,            // the first read fails or yields fewer than 66 bytes
  ERR_OPEN_VERSION = 204,               // the version byte is neither 0x03 nor 0x83
  ERR_OPEN_RECORD_LENGTH = 205,         // the record length is not 1 + the sum of the field lengths
  ERR_OPEN_RECORD_TOO_LONG = 206,       // (added) records over 16383 bytes: no buffer holds one
  ERR_OPEN_HEADER_TOO_SHORT = 207,      // (added) the header length does not cover the descriptors
  ERR_OPEN_JOURNAL = 208,               // (added) the journal of an interrupted move, found at open,
                                        // cannot be read or played back
  ERR_OPEN_SIBLING_WRITE_BACK = 209,    // (added) another slot on the same file cannot write back
                                        // what it holds before this slot reads the file
  ERR_OPEN_IDENTIFY = 210,              // (added) the file's device and inode cannot be had
  ERR_OPEN_CLOSE_SECOND = 211,          // (added) the second descriptor of a file open in another
                                        // slot cannot be closed (210 until it had a number of its own)
  ERR_OPEN_DESCRIPTORS_CUT = 212,       // (added) the file ends inside the field descriptors its
                                        // header gives room for
  ERR_OPEN_TOO_MANY_FIELDS = 213,       // (added) more than 128 field descriptors

  // Closing a table.
  ERR_CLOSE_HEADER_SEEK = 301,          // positioning at byte 1 for the header update fails
  ERR_CLOSE_HEADER_WRITE = 302,         // the 7 header bytes are not all written
  ERR_CLOSE_FILE = 303,                 // closing the file fails
  ERR_CLOSE_SYNC = 304,                 // (added) with TABLINK_SYNC=1, syncing the header fails

  ERR_BAD_TABLE = 390,                  // the handle is not one of the slots, or its slot is free

  // Record operations.
  ERR_READ_RANGE = 401,                 // record 0 or beyond the visible count
  ERR_READ_SEEK = 402,                  // positioning for the read-ahead fails
  ERR_READ_READ = 403,                  // the read-ahead read fails
  ERR_ADD_RANGE = 501,                  // record 0 or beyond the visible count + 1
  ERR_ADD_READ_ONLY = 510,              // (added) the table was opened for reading only
  ERR_REMOVE_RANGE = 601,               // record 0 or beyond the visible count
  ERR_REMOVE_READ_ONLY = 610,           // (added) the table was opened for reading only
  ERR_MODIFY_RANGE = 701,               // record 0 or beyond the visible count
  ERR_MODIFY_READ = 702,                // reading the record's run into a new buffer fails
  ERR_MODIFY_READ_AFTER_WRITE_BACK = 703,  // reading the run after a write-back fails
  ERR_MODIFY_READ_AFTER_REMOVAL = 704,  // reading the run after a pending removal was completed fails
  ERR_MODIFY_MODE = 705,                // the buffer mode is none of the known values
  ERR_MODIFY_READ_ONLY = 710,           // (added) the table was opened for reading only
  ERR_COUNT_MODE = 1001,                // the buffer mode is none of the known values

  // Packing (added: the whole table compacted in one journaled pass).
  ERR_PACK_LENGTH = 1101,               // the file's length cannot be had
  ERR_PACK_SHORT_FILE = 1102,           // the file holds fewer records than its count
  ERR_PACK_BUFFER = 1103,               // the move buffer cannot be allocated
  ERR_PACK_READ = 1104,                 // a read fails
  ERR_PACK_WRITE = 1105,                // a write of kept records or of the end marker fails
  ERR_PACK_HEADER = 1106,               // the header's date and count cannot be written
  ERR_PACK_READ_ONLY = 1110,            // (added) the table was opened for reading only

  // Write-back.
  ERR_FLUSH_APPEND_SEEK = 1201,         // positioning at the end of the records fails
  ERR_FLUSH_UPDATE_SEEK = 1203,         // positioning at the first buffered record fails
  ERR_FLUSH_MODE = 1205,                // records are buffered but the mode is none of the known values
  ERR_FLUSH_WRITE = 1206,               // writing the buffered records is short

  // Moving records up for an insertion.
  ERR_INSERT_BUFFER = 1210,             // the move buffer cannot be allocated
  ERR_INSERT_READ = 1212,               // a read fails
  ERR_INSERT_WRITE = 1214,              // a chunk write is short
  ERR_INSERT_LENGTH = 1217,             // (added) the file's length cannot be had
  ERR_INSERT_HEADER = 1218,             // (added) the header's date and count cannot be written
  ERR_INSERT_ROOM = 1219,               // (added) the file cannot be extended to make room
                                        // (1217 until it had a number of its own)

  // Moving records down for a removal.
  ERR_REMOVE_BUFFER = 1220,             // the move buffer cannot be allocated
  ERR_REMOVE_READ = 1222,               // a read fails
  ERR_REMOVE_WRITE = 1224,              // a chunk write is short
  ERR_REMOVE_LENGTH = 1227,             // (added) the file's length cannot be had
  ERR_REMOVE_HEADER = 1228,             // (added) the header's date and count cannot be written

  // The journal of every move (added).
  ERR_JOURNAL_BEGIN = 1230,             // the journal cannot be started
  ERR_JOURNAL_WRITE = 1231,             // a write to the journal fails
  ERR_JOURNAL_COMMIT = 1232,            // the move cannot be committed (the journal emptied)
  ERR_JOURNAL_UNDO_AGAIN = 1239,        // an undo owed since a failed move fails again

  // Keeping the header right after an append (added).
  ERR_APPEND_HEADER = 1240,             // the header's count cannot be written after an append;
                                        // the records are taken back
  ERR_MARKER_OWED = 1241,               // the end marker owed since such a failure cannot be put back
  ERR_APPEND_MARKS = 1242,              // the new records cannot be written again with their own
                                        // deletion bytes; they are taken back

  // The file under an open table, checked before every write-back (added).
  ERR_TABLE_CUT = 1250,                 // the file is shorter than its records: another program cut it
  ERR_TABLE_REPLACED = 1251,            // no name leads to the open file any more: another program
                                        // removed it or moved another file over it
  ERR_TABLE_FACTS = 1252,               // the file's length and links cannot be had
  ERR_TABLE_SYNC = 1253,                // with TABLINK_SYNC=1, syncing written records fails

  // Memory.
  ERR_NO_BUFFER = 3301,                 // the probe or record buffer cannot be allocated
  ERR_NO_FIELD_LIST = 3401,             // the field list cannot be allocated

  // Memo files.
  ERR_MEMO_NO_FREE_SLOT = 4101,         // all ten memo slots are in use
  ERR_MEMO_OPEN_FILE = 4102,            // the file cannot be opened, identified or locked
  ERR_MEMO_READ_HEADER = 4103,          // the 4-byte header cannot be read
  ERR_MEMO_CLOSE_HEADER = 4201,         // positioning or writing the header at close fails
  ERR_MEMO_CLOSE_FILE = 4202,           // closing the file fails
  ERR_BAD_MEMO = 4290,                  // invalid memo handle
  ERR_MEMO_FIELD_DIGITS = 4301,         // the field holds a character other than a digit or a blank
  ERR_MEMO_READ_SEEK = 4302,            // positioning at the block fails
  ERR_MEMO_READ_BUFFER = 4303,          // the read buffer cannot be allocated
  ERR_MEMO_READ = 4304,                 // a read fails
  ERR_MEMO_NO_END = 4305,               // no terminator within MemoTextLimit - 1 characters
  ERR_MEMO_BLOCK_ZERO = 4306,           // (added) the field names block 0, the file's header
  ERR_MEMO_SEEK_END = 4401,             // positioning at the end of the file fails
  ERR_MEMO_SEEK_FREE = 4402,            // positioning at the next free block fails
  ERR_MEMO_FILE_SHORT = 4403,           // the file ends before the block before the next free one
  ERR_MEMO_FILL_BUFFER = 4404,          // the buffer for the zero fill cannot be allocated
  ERR_MEMO_FILL_WRITE = 4405,           // the zero fill write is short
  ERR_MEMO_STAGING_BUFFER = 4406,       // the staging buffer cannot be allocated
  ERR_MEMO_WRITE = 4407,                // a write of the memo text is short
  ERR_MEMO_TOO_LONG = 4408,             // (added) the text would not be read back whole
  ERR_MEMO_READ_ONLY = 4420,            // (added) the memo file was opened for reading only
  ERR_MEMO_COUNTER = 4421,              // (added) the next-free counter cannot be written (or, with
                                        // TABLINK_SYNC=1, synced) after a memo
};

}  // namespace tablefile
