// The journal that makes the moves of records undoable (insertions,
// removals, packs). While a move runs, a file beside the table (the table's
// path plus JOURNAL_SUFFIX) holds, before each write to the table, the
// bytes that write is about to overwrite. Until the move is committed the
// table can always be put back as it was: play the saved bytes back, last
// first, and cut the table to the length it had. A crash at any instant
// therefore leaves a journal that the next TableOpen plays back; a commit
// empties the journal in one call, after which nothing is undone.
//
// The journal binds itself to the table state it protects (the format is
// in journal_format.h): its first record holds a random nonce for the move,
// the table's length, file identity and a checksum of its header; every
// later record is checksummed with the nonce and holds a checksum of each
// page its table write puts down; a count block at the journal's start says
// how many step records a playback must find. A journal found at open is
// played back only into a table that is provably in a state the move could
// have left (its header as at the start, its length one the move gave it,
// the pages of its recorded writes either as before or as after each
// write); anything else is refused and nothing is written.
//
// Insertions and removals keep a journal of bounded size: their first
// record, JOURNAL_MOVE_BEGIN, describes the move (direction, the stretch of
// the table that moves, the distance, the chunk size, and for a removal the
// removed records' bytes), and every write to the table is a step: a
// JOURNAL_STEP record in one of two slots taken in turn. The bytes of a
// finished chunk need no keeping, since the moved copy holds them: the undo
// plays back the last step whose record is whole and moves the finished
// chunks back, each of its writes a step of its own, so an undo cut short by
// another crash goes on where it stopped. A pack journals, for each chunk
// from the first with a marked record on, a JOURNAL_RUN record of what its
// undo cannot find in the table (which of the chunk's records go, and of
// the bytes its run overwrites the removed records and the chunk's own
// records: a removed record is journaled only by the run that overwrites
// it, so those behind the packed end never are), and JOURNAL_IMAGE records
// of what the end marker and the header overwrite.
//
// Each record is written before the table bytes it protects, and the count
// block after the record. With TABLINK_SYNC=1 in the environment the
// journal is synced after each of them, the table's extension before the
// first step, the table after each step of an insertion or removal and
// before the commit, the directory after the journal is created or removed,
// and the emptied journal before the move counts as done.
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

// A pack's journal grows by records of a chunk's size or less at unaligned
// offsets. Written so, each record's fresh pages would come in many small
// page-cache pieces, each allocated, reserved on the device and freed at the
// commit on its own: several times what overwriting a page costs. So the
// room ahead of the records is made first, with zeros, in aligned blocks of
// this size, and the records overwrite it. Bytes behind the last record
// are zeros, which no playback takes for a record.
constexpr size_t JOURNAL_ROOM_BLOCK = 256 * 1024;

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

// One chunk of a pack: the run of kept records it writes, and what its
// journal record keeps.
struct PackChunk {
  uint32_t firstRecord;  // the chunk's first record number
  uint32_t taken;        // its records
  uint16_t recordLength;
  int64_t at;            // where they lie
  int64_t runAt;         // where the run goes
  const uint8_t* run;
  size_t runLength;      // 0: nothing of this chunk moves
  // A bit per record of the chunk (bit i of byte i / 8: it goes), then the
  // bytes the run overwrites that the undo cannot find in the table (the
  // removed records there, and the chunk's own records there).
  const uint8_t* saved;
  size_t savedLength;
};

// Outcome of a journaled write: which of the two files failed.
enum class JournalStep { kOk, kJournalFailed, kTableFailed };

// A journaled write's outcome and, when a file call failed, that call's
// context.
struct [[nodiscard]] JournalWrite {
  JournalStep step = JournalStep::kOk;
  platform::FileError error;

  [[nodiscard]] bool ok() const { return step == JournalStep::kOk; }
};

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
  // bytes long now and its header `headerLength` bytes (read here).
  [[nodiscard]] platform::StatusResult Begin(int64_t tableSize, uint16_t headerLength);
  // As Begin, for a move: the writes that follow are its steps, in order
  // (the chunks, then any records written into the gap, then the header).
  [[nodiscard]] platform::StatusResult BeginMove(int64_t tableSize, uint16_t headerLength, const MoveParams& move);
  bool begun() const { return journal_.ok(); }

  // Writes `length` bytes of `data` at `offset` of the table after saving the
  // bytes there now. `before` holds them when the caller has them at hand
  // (exactly the `length` bytes at `offset`); null: they are read here.
  JournalWrite Write(int64_t offset, const uint8_t* data, size_t length, const uint8_t* before);

  // A pack's chunk: journals what the chunk says its undo needs, then
  // writes the run. Only after Begin.
  JournalWrite WriteRun(const PackChunk& chunk);

  // Makes the move permanent: syncs the table (when asked), empties the
  // journal, closes and removes it. A failure before the journal is empty
  // leaves everything undoable (Rollback); the removal may fail harmlessly.
  [[nodiscard]] platform::StatusResult Commit();

  // Puts the table back as it was at Begin from the journal file, empties,
  // closes and removes the journal. On failure the journal stays for a later
  // attempt (or the next open).
  [[nodiscard]] platform::StatusResult Rollback();

 private:
  [[nodiscard]] platform::StatusResult Open(int64_t tableSize);
  // Writes the count block and the first record, of `type`, with `extra`
  // after the fixed part (already in the staging block at its place).
  [[nodiscard]] platform::StatusResult WriteFirst(uint8_t type, int64_t tableSize, uint16_t headerLength,
                                                  size_t extraLength);
  [[nodiscard]] platform::StatusResult WriteFirstRecord(uint8_t type, int64_t tableSize, uint16_t headerLength,
                                                        size_t extraLength);
  // Records that the step or image `count` - 1 is about to be written.
  [[nodiscard]] platform::StatusResult WriteCount(uint32_t count);
  // Makes sure the journal holds room (zeros or records) up to `end`:
  // zeros from the room's end on, up to the next JOURNAL_ROOM_BLOCK
  // boundary at or after `end`.
  [[nodiscard]] platform::StatusResult MakeRoom(int64_t end);
  [[nodiscard]] platform::StatusResult SyncJournal();
  void CloseAndRemove();

  platform::FileSystem& files_;
  platform::Memory& memory_;
  std::string path_;
  platform::FileHandle table_;
  bool sync_;
  platform::OwnedFile journal_;
  int64_t tableSize_ = 0;
  int64_t journalEnd_ = 0;
  int64_t roomEnd_ = 0;      // the journal's room (MakeRoom) ends here
  bool move_ = false;        // a journal of steps in two slots
  int64_t slotBase_ = 0;     // where the first slot starts
  uint32_t sequence_ = 0;    // of the next step record
  uint32_t step_ = 0;        // the next step's number
  uint32_t images_ = 0;      // image records written
  uint8_t nonce_[16] = {};
  platform::LockedBlock staging_;  // before-images read here
};

// Plays back the journal at `journalPath` into the open table `table`, if
// there is such a file, then empties and removes it. FILE_OK when there was
// none, it held nothing, or it was played back; any other status when a
// file call failed (the journal stays). With `check` (a journal found at
// open, of a move this process did not make) the table must be in a state
// the move could have left: else FILE_INVALID, `refusal` says why, and
// nothing is written to the table or the journal. A failure comes with the
// context of the last file call that failed in it.
[[nodiscard]] platform::StatusResult PlayBackJournal(platform::FileSystem& files, platform::Memory& memory,
                                                     const std::string& journalPath, platform::FileHandle table,
                                                     bool sync, bool check, std::string* refusal);

// The reasons a journal is refused, as `refusal` gives them.
extern const char JOURNAL_REFUSED_CHANGED[];     // the table was changed after the interrupted move
extern const char JOURNAL_REFUSED_OTHER[];       // the journal belongs to another table
extern const char JOURNAL_REFUSED_INCOMPLETE[];  // the journal is incomplete
extern const char JOURNAL_REFUSED_OLD[];         // an older journal, bound to no table state

// The CRC-32C of `length` bytes, continuing from `crc` (0 to start).
[[nodiscard]] uint32_t Crc32c(uint32_t crc, const uint8_t* bytes, size_t length);

}  // namespace tablefile
