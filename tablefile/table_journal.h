// The journal that makes the moves of records undoable (insertions,
// removals, packs). While a move runs, a file beside the table (the table's
// path plus JOURNAL_SUFFIX) holds, before each write to the table, the
// bytes that write is about to overwrite. Until the move is committed the
// table can always be put back as it was: play the saved bytes back, last
// first, and cut the table to the length it had. A crash at any instant
// therefore leaves a journal that the next TableOpen plays back; a commit
// empties the journal in one call, after which nothing is undone.
//
// File format, little-endian: a sequence of records, each
//   crc32c (4) | payload length (4) | type (1) | payload
// with the checksum over the type and the payload, so a record cut short by
// a crash (a torn tail) is recognised and ignored together with everything
// after it. The first record is JOURNAL_BEGIN: magic "TJNL", format 1, the
// table's bytes 0 and 8-11 (version, header and record length), the table's
// length before the move (8). Every later record is JOURNAL_IMAGE: a table
// offset (8) and the bytes that stood there. An empty journal, or one whose
// first record is not a whole JOURNAL_BEGIN, holds nothing to undo.
//
// Only bytes inside the table's length at the start are saved: what lies
// beyond is cut off by the playback.
//
// Insertions and removals keep a journal of bounded size instead: their
// first record, JOURNAL_MOVE_BEGIN, describes the move (direction, the
// stretch of the table that moves, the distance, the chunk size, and for a
// removal the removed records' bytes), and every write to the table is a
// step: a JOURNAL_STEP record (sequence number, forward or undo, step
// number, the forward steps done, the offset, the bytes it overwrites) in
// one of two slots taken in turn. The bytes of a finished chunk need no
// keeping, since the moved copy holds them: the undo plays back the last
// step whose record is whole and moves the finished chunks back, each of its
// writes a step of its own, so an undo cut short by another crash goes on
// where it stopped. Each record is written before the
// table bytes it protects; with TABLINK_SYNC=1 in the environment the
// journal is also synced before them, the table after each step of an
// insertion or removal and before the commit, and the emptied journal
// before the move counts as done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/memory.h"

namespace tablefile {

constexpr char JOURNAL_SUFFIX[] = ".jnl";
// Bytes moved per step by insertions, removals and packs.
constexpr size_t MOVE_CHUNK_SIZE = 256 * 1024;
// The largest table change one journal record covers: a chunk and the
// records that are inserted or removed with it.
constexpr size_t JOURNAL_MAX_IMAGE = MOVE_CHUNK_SIZE + 16384;

// True when TABLINK_SYNC=1: journal and table are synced at each point
// where their order on the device matters.
[[nodiscard]] bool JournalSyncRequested();

// A move of records under a journal of bounded size.
struct MoveParams {
  bool up;                 // towards the end of the file (an insertion)
  int64_t start;           // the first byte of the stretch that moves
  int64_t length;          // its bytes
  int64_t distance;        // how far it moves
  const uint8_t* removed;  // a removal: the `distance` bytes it removes; else null
};

// Outcome of a journaled write: which of the two files failed.
enum class JournalStep { kOk, kJournalFailed, kTableFailed };

class TableJournal {
 public:
  // A journal at `path` for the open table `table`; nothing is created yet.
  TableJournal(platform::FileSystem& files, platform::Memory& memory, std::string path,
               platform::FileHandle table, bool sync);
  // Closes the journal file when still open; never removes it.
  ~TableJournal();
  TableJournal(const TableJournal&) = delete;
  TableJournal& operator=(const TableJournal&) = delete;

  // Creates the journal and writes its first record: the table is `tableSize`
  // bytes long now and `header` holds its first 12 bytes.
  [[nodiscard]] platform::FileStatus Begin(int64_t tableSize, const uint8_t* header);
  // As Begin, for a move: the writes that follow are its steps, in order
  // (the chunks, then any records written into the gap, then the header).
  [[nodiscard]] platform::FileStatus BeginMove(int64_t tableSize, const uint8_t* header, const MoveParams& move);
  bool begun() const { return journal_.ok(); }

  // Writes `length` bytes of `data` at `offset` of the table after saving the
  // bytes there now. `before` holds them when the caller has them at hand
  // (exactly the `length` bytes at `offset`); null: they are read here.
  [[nodiscard]] JournalStep Write(int64_t offset, const uint8_t* data, size_t length, const uint8_t* before);

  // Makes the move permanent: syncs the table (when asked), empties the
  // journal, closes and removes it. A failure before the journal is empty
  // leaves everything undoable (Rollback); the removal may fail harmlessly.
  [[nodiscard]] platform::FileStatus Commit();

  // Puts the table back as it was at Begin from the journal file, empties,
  // closes and removes the journal. On failure the journal stays for a later
  // attempt (or the next open).
  [[nodiscard]] platform::FileStatus Rollback();

 private:
  [[nodiscard]] platform::FileStatus Append(uint8_t type, const uint8_t* head, size_t headLength,
                                            const uint8_t* body, size_t bodyLength);
  [[nodiscard]] platform::FileStatus Open(int64_t tableSize);
  void CloseAndRemove();

  platform::FileSystem& files_;
  platform::Memory& memory_;
  std::string path_;
  platform::FileHandle table_;
  bool sync_;
  platform::OwnedFile journal_;
  int64_t tableSize_ = 0;
  int64_t journalEnd_ = 0;
  bool move_ = false;        // a journal of steps in two slots
  int64_t slotBase_ = 0;     // where the first slot starts
  uint32_t sequence_ = 0;    // of the next step record
  uint32_t step_ = 0;        // the next step's number
  platform::LockedBlock staging_;  // before-images read here
};

// Plays back the journal at `journalPath` into the open table `table`, if
// there is such a file, then empties and removes it. FILE_OK when there was
// none, it held nothing, or it was played back; FILE_INVALID for a journal
// that does not belong to the table (nothing is touched then); any other
// status when a file call failed (the journal stays).
[[nodiscard]] platform::FileStatus PlayBackJournal(platform::FileSystem& files, platform::Memory& memory,
                                                   const std::string& journalPath, platform::FileHandle table,
                                                   bool sync);

// The CRC-32C of `length` bytes, continuing from `crc` (0 to start).
[[nodiscard]] uint32_t Crc32c(uint32_t crc, const uint8_t* bytes, size_t length);

}  // namespace tablefile
