// The journal's file format, shared by the code that writes a journal
// (table_journal.cc) and the code that checks and plays one back
// (journal_playback.cc). Little-endian throughout.
//
//   offset 0   two count blocks (COUNT_SIZE bytes each): crc32c (4) over the
//              rest, the move's nonce (16), the number of steps whose table
//              write may have begun (4), zeros (8). The count n is written
//              into block n % 2 after the n-th step's record and before that
//              step's table write, so that a journal cut short at a record
//              boundary, or missing a record in the middle, is known to lack
//              records it had; the higher count of the two whole blocks
//              counts, so a count write cut short leaves the one before.
//   offset 64  the first record: JOURNAL_BEGIN (a pack) or JOURNAL_MOVE_BEGIN
//              (an insertion or removal), binding the journal to the table
//              state it protects.
//   then       step records: for a pack JOURNAL_RUN records (one for each
//              chunk from the first with a marked record on) and then
//              JOURNAL_IMAGE records (the end marker, the header) one after
//              the other, and the undo's JOURNAL_STEP records in two slots
//              behind them; for an insertion or removal JOURNAL_STEP records
//              in two slots of SLOT_SIZE bytes taken in turn.
//
// A record is crc32c (4) | payload length (4) | type (1) | payload, its
// checksum over the nonce, the type, the payload's head and a checksum of
// its body (the first record's with a zero nonce: it carries the nonce).
//
// First record payload: magic "TJNL", format (1), nonce (16), the table's
// length before the move (8), its device (8) and inode (8), its header
// length (2), the crc32c of its header bytes other than 1-7 (4), its header
// bytes 1-7 (date and record count, 7). JOURNAL_MOVE_BEGIN goes on with the
// direction (1: up, 2: down), the moving stretch's start, length, the
// distance and the chunk size (8 each), then for a removal the removed bytes.
//
// A pack journals only what its undo cannot find in the table: a run
// record holds a bit per record of its chunk (the record goes), then the
// bytes its run overwrites but for the kept records of earlier chunks: the
// removed records there (of any chunk so far) and the chunk's own records
// there, in the order of their places. Every kept record of an earlier
// chunk is in the packed part of the table, in order; a removed record
// behind the packed end is never overwritten and stays where it is.
//
// Step head: sequence (4), forward or undo (1), step number (4), forward
// steps done when an undo began (4), table offset (8), length of the write
// (4), then the crc32c of each table page piece the write covers (pages of
// JOURNAL_PAGE bytes counted from the start of the table). Image head: index
// (4), table offset (8), length of the write (4), the page checksums. Their
// body: the bytes the write overwrites, as far as they lie inside the
// table's old length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tablefile/little_endian.h"
#include "tablefile/table_header.h"
#include "tablefile/table_journal.h"

namespace tablefile::journal {

constexpr uint8_t JOURNAL_BEGIN = 1;
constexpr uint8_t JOURNAL_IMAGE = 2;
constexpr uint8_t JOURNAL_MOVE_BEGIN = 3;
constexpr uint8_t JOURNAL_STEP = 4;
// A run record of the first pack journal, which kept every removed record
// in the record of its own chunk: no longer written, and a journal of such
// records is refused as incomplete.
constexpr uint8_t JOURNAL_RUN_EVERY_REMOVED = 5;
constexpr uint8_t JOURNAL_RUN = 6;
constexpr uint8_t STEP_FORWARD = 1;
constexpr uint8_t STEP_UNDO = 2;
constexpr uint8_t MOVE_UP = 1;
constexpr uint8_t MOVE_DOWN = 2;

constexpr uint8_t JOURNAL_MAGIC[4] = {'T', 'J', 'N', 'L'};
constexpr uint8_t JOURNAL_FORMAT = 2;
constexpr uint8_t JOURNAL_FORMAT_UNBOUND = 1;  // an older journal, bound to no table state
constexpr size_t NONCE_SIZE = 16;

constexpr size_t COUNT_SIZE = 32;
constexpr size_t COUNT_BLOCKS = 2;
constexpr int64_t FIRST_AT = static_cast<int64_t>(COUNT_BLOCKS * COUNT_SIZE);
constexpr size_t RECORD_HEAD = 9;  // crc32c, payload length, type

// The unit the table's bytes are checked in: the unit a device keeps or
// loses whole, and the unit a write cut short by a crash ends in.
constexpr int64_t JOURNAL_PAGE = 4096;

// Header bytes that change with every move: the date and the record count.
constexpr int64_t HEADER_CHANGING_FROM = HEADER_DATE_AND_COUNT_AT;
constexpr size_t HEADER_CHANGING = HEADER_DATE_AND_COUNT_SIZE;

// First record: magic, format, nonce, length, device, inode, header length,
// header checksum, header bytes 1-7.
constexpr size_t FIRST_FIXED = 4 + 1 + NONCE_SIZE + 8 + 8 + 8 + 2 + 4 + HEADER_CHANGING;
constexpr size_t FIRST_TABLE_SIZE_AT = 21;
constexpr size_t FIRST_DEVICE_AT = 29;
constexpr size_t FIRST_INODE_AT = 37;
constexpr size_t FIRST_HEADER_LENGTH_AT = 45;
constexpr size_t FIRST_HEADER_CRC_AT = 47;
constexpr size_t FIRST_HEADER_BYTES_AT = 51;
// JOURNAL_MOVE_BEGIN: direction, start, length, distance, chunk.
constexpr size_t MOVE_FIXED = FIRST_FIXED + 1 + 8 + 8 + 8 + 8;

constexpr size_t STEP_FIXED = 4 + 1 + 4 + 4 + 8 + 4;
constexpr size_t IMAGE_FIXED = 4 + 8 + 4;
// Run head: index (4), the chunk's first record number (4), its records
// (4), the record length (2), where the chunk lies (8), where its run goes
// (8), the run's length (4), then the run's page checksums.
constexpr size_t RUN_FIXED = 4 + 4 + 4 + 2 + 8 + 8 + 4;
// The page pieces one write can cover.
constexpr size_t MAX_PAGES = JOURNAL_MAX_IMAGE / static_cast<size_t>(JOURNAL_PAGE) + 2;
constexpr size_t MAX_HEAD = STEP_FIXED + 4 * MAX_PAGES;
constexpr size_t SLOT_SIZE = RECORD_HEAD + MAX_HEAD + JOURNAL_MAX_IMAGE;

// Bit `i` of a map of a bit per record (bit i % 8 of byte i / 8).
inline bool MapBit(const uint8_t* map, uint32_t i) {
  return (static_cast<uint32_t>(map[i / 8]) & (1u << (i % 8))) != 0;
}

// The page pieces of a write of `length` bytes at `offset`.
inline size_t PagesOf(int64_t offset, size_t length) {
  if (length == 0) return 0;
  const int64_t last = offset + static_cast<int64_t>(length) - 1;
  return static_cast<size_t>(last / JOURNAL_PAGE - offset / JOURNAL_PAGE + 1);
}

// Calls `piece(index, byteInWrite, bytes)` for each page piece of a write.
template <typename Piece>
void ForEachPage(int64_t offset, size_t length, Piece piece) {
  size_t done = 0;
  for (size_t index = 0; done < length; ++index) {
    const int64_t at = offset + static_cast<int64_t>(done);
    const int64_t pageEnd = (at / JOURNAL_PAGE + 1) * JOURNAL_PAGE;
    size_t bytes = static_cast<size_t>(pageEnd - at);
    if (bytes > length - done) bytes = length - done;
    piece(index, done, bytes);
    done += bytes;
  }
}

// The checksum of a record's body: for long bodies folded from three lanes.
[[nodiscard]] uint32_t BodyChecksum(const uint8_t* bytes, size_t length);

// A record's checksum: over the move's nonce (zeros for the first record),
// its type, its head and its body.
[[nodiscard]] uint32_t RecordChecksum(const uint8_t* nonce, uint8_t type, const uint8_t* head, size_t headLength,
                                      const uint8_t* body, size_t bodyLength);

// The checksum of a table page piece's bytes in a step or image record.
[[nodiscard]] inline uint32_t PageChecksum(const uint8_t* bytes, size_t length) { return BodyChecksum(bytes, length); }

// The checksum of the count block's bytes after its checksum.
[[nodiscard]] inline uint32_t CountChecksum(const uint8_t* block) { return Crc32c(0, block + 4, COUNT_SIZE - 4); }

// Reads exactly `length` bytes at `at`: FILE_OK, the seek's or the read's
// failure, or FILE_IO_ERROR when the file ends first; with the failed
// call's context.
[[nodiscard]] platform::StatusResult ReadAt(platform::FileSystem& files, platform::FileHandle file, int64_t at,
                                            uint8_t* into, size_t length);
// Writes `length` bytes at `at`: FILE_OK, the call's own failure, or
// FILE_NO_SPACE for a short write; with the failed call's context.
[[nodiscard]] platform::StatusResult WriteAt(platform::FileSystem& files, platform::FileHandle file, int64_t at,
                                             const uint8_t* bytes, size_t length);
// Writes a step, image or run record at `at`: the frame and head in one
// write, the body in another. FILE_OK, the call's own failure, FILE_NO_SPACE
// for a short write, or FILE_INVALID for a head longer than MAX_HEAD.
[[nodiscard]] platform::StatusResult WriteRecord(platform::FileSystem& files, platform::FileHandle journal,
                                                 int64_t at, const uint8_t* nonce, uint8_t type, const uint8_t* head,
                                                 size_t headLength, const uint8_t* body, size_t bodyLength);
// A step record's head: sequence, forward or undo, step number, forward
// steps done when the undo began, where the write goes and its length, and
// the page checksums of the `length` bytes of `data` it writes; the head's
// length.
size_t PutStepHead(uint8_t* head, uint32_t sequence, uint8_t phase, uint32_t number, uint32_t done, int64_t offset,
                   const uint8_t* data, size_t length);
// Puts the checksum of each page piece of `length` bytes of `data` bound for
// `offset` after `fixed` bytes of `head`; the head's length.
size_t PutPageChecksums(uint8_t* head, size_t fixed, int64_t offset, const uint8_t* data, size_t length);
// The checksum of the table's first `headerLength` bytes but for bytes 1-7
// (the date and the count), which go to `changing`. A read's failure, as
// ReadAt gives it, when one fails.
[[nodiscard]] platform::StatusResult ChecksumHeader(platform::FileSystem& files, platform::FileHandle table,
                                                    int64_t headerLength, uint8_t (&changing)[HEADER_CHANGING],
                                                    uint32_t* crc);

// Plays the open journal `journal` back into `table` and empties it; as
// PlayBackJournal (table_journal.h) says.
[[nodiscard]] platform::FileStatus PlayBack(platform::FileSystem& files, platform::Memory& memory,
                                            platform::FileHandle journal, platform::FileHandle table, bool sync,
                                            bool check, std::string* refusal);

}  // namespace tablefile::journal
