// Reading a journal back: whether it is whole and belongs to the table as
// the table is now, and the undo of the move it records.
//
// A journal found at open is checked before anything is written: the count
// block and the records it calls for must be there, whole and of this
// move's nonce; the table's header (but for the date and count) must be as
// at the start of the move and its length one the move gave it; the pages
// of the last step must each hold what the step found or what it wrote (at
// most one page, where a crash cut a write, holds some of each), those of
// the step before it what that step wrote (or, once an undo has played it
// back, what it found); for a pack every image's pages likewise. A table
// that fails any of these was not left so by the move, and the journal is
// refused.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tablefile/journal_format.h"
#include "tablefile/table_journal.h"

namespace tablefile::journal {

using platform::FileHandle;
using platform::FileStatus;
using platform::FILE_OK;
using platform::SeekFrom;

namespace {

// Reads up to `length` bytes at `at`; what lies past the file's end reads as
// zero bytes. False when a read fails.
bool ReadPadded(platform::FileSystem& files, FileHandle file, int64_t at, uint8_t* into, size_t length) {
  if (!files.Seek(file, at, SeekFrom::kStart).ok()) return false;
  size_t done = 0;
  while (done < length) {
    const platform::ReadResult got = files.Read(file, into + done, length - done);
    if (!got.ok()) return false;
    if (got.count == 0) break;
    done += got.count;
  }
  std::memset(into + done, 0, length - done);
  return true;
}

// A count block that could not be read: the records alone decide.
constexpr uint32_t COUNT_UNKNOWN = 0xFFFFFFFFu;

FileStatus Refuse(std::string* refusal, const char* why) {
  if (refusal != nullptr) *refusal = why;
  return platform::FILE_INVALID;
}

// The first record.
struct First {
  uint8_t type = 0;
  uint8_t nonce[NONCE_SIZE] = {};
  int64_t tableSize = 0;
  platform::FileIdentity identity;
  uint16_t headerLength = 0;
  uint32_t headerCrc = 0;
  uint8_t changing[HEADER_CHANGING] = {};
  int64_t end = 0;  // where the records after it start
  // JOURNAL_MOVE_BEGIN
  bool up = false;
  int64_t start = 0;
  int64_t length = 0;
  int64_t distance = 0;
  int64_t chunk = 0;
  std::vector<uint8_t> removed;
};

// A step or an image record, its before-image left in the journal.
struct Record {
  uint8_t type = 0;
  uint32_t sequence = 0;  // an image: its index
  uint8_t phase = 0;
  uint32_t step = 0;
  uint32_t done = 0;  // forward steps done when the undo began
  int64_t offset = 0;
  size_t writeLength = 0;
  uint32_t pages[MAX_PAGES] = {};
  int64_t beforeAt = 0;  // where its saved bytes start in the journal (a run: its body)
  size_t saved = 0;
  int64_t end = 0;       // where the record ends in the journal
  // A run: its chunk.
  uint32_t firstRecord = 0;
  uint32_t taken = 0;
  uint16_t recordLength = 0;
  int64_t at = 0;

  bool Covers(int64_t from, int64_t to) const {
    return offset < to && offset + static_cast<int64_t>(writeLength) > from;
  }
};

// Reads the framed record at `at` into `block`: its type and payload
// length, when it is whole and its checksum (with `nonce`) is good. The
// head's length depends on the type; the rest of the payload is the body.
bool ReadFrame(platform::FileSystem& files, FileHandle journal, int64_t journalSize, int64_t at, const uint8_t* nonce,
               platform::LockedBlock& block, uint8_t* type, size_t* payload, size_t* headLength) {
  uint8_t head[RECORD_HEAD];
  if (at < 0 || at + static_cast<int64_t>(RECORD_HEAD) > journalSize) return false;
  if (!ReadAt(files, journal, at, head, RECORD_HEAD).ok()) return false;
  const uint32_t length = Get32(head + 4);
  if (length > block.size() || at + static_cast<int64_t>(RECORD_HEAD) + length > journalSize) return false;
  if (!files.Read(journal, block.data(), length).Filled(length)) return false;
  const uint8_t* bytes = block.data();
  size_t fixed = 0;
  size_t written = 0;
  int64_t offset = 0;
  switch (head[8]) {
    case JOURNAL_STEP:
      fixed = STEP_FIXED;
      if (length >= fixed) {
        offset = static_cast<int64_t>(Get64(bytes + 13));
        written = Get32(bytes + 21);
      }
      break;
    case JOURNAL_IMAGE:
      fixed = IMAGE_FIXED;
      if (length >= fixed) {
        offset = static_cast<int64_t>(Get64(bytes + 4));
        written = Get32(bytes + 12);
      }
      break;
    case JOURNAL_RUN:
      fixed = RUN_FIXED;
      if (length >= fixed) {
        offset = static_cast<int64_t>(Get64(bytes + 22));
        written = Get32(bytes + 30);
      }
      break;
    default:
      break;
  }
  if (length < fixed || offset < 0 || written > JOURNAL_MAX_IMAGE) return false;
  const size_t headBytes = fixed + 4 * PagesOf(offset, written);
  if (headBytes > length) return false;
  if (RecordChecksum(nonce, head[8], bytes, headBytes, bytes + headBytes, length - headBytes) != Get32(head)) {
    return false;
  }
  *type = head[8];
  *payload = length;
  *headLength = headBytes;
  return true;
}

// The one reader of step and image records: true for a whole record of the
// move with the nonce `nonce`, of type `type`.
bool ReadRecord(platform::FileSystem& files, FileHandle journal, int64_t journalSize, int64_t at, const uint8_t* nonce,
                uint8_t type, platform::LockedBlock& block, Record* record, uint8_t orType = 0) {
  uint8_t found = 0;
  size_t payload = 0;
  size_t headLength = 0;
  if (!ReadFrame(files, journal, journalSize, at, nonce, block, &found, &payload, &headLength) ||
      (found != type && (orType == 0 || found != orType))) {
    return false;
  }
  const uint8_t* bytes = block.data();
  type = found;
  record->type = type;
  size_t fixed;
  if (type == JOURNAL_RUN) {
    record->sequence = Get32(bytes);
    record->firstRecord = Get32(bytes + 4);
    record->taken = Get32(bytes + 8);
    record->recordLength = Get16(bytes + 12);
    record->at = static_cast<int64_t>(Get64(bytes + 14));
    record->offset = static_cast<int64_t>(Get64(bytes + 22));
    record->writeLength = Get32(bytes + 30);
    fixed = RUN_FIXED;
  } else if (type == JOURNAL_STEP) {
    record->sequence = Get32(bytes);
    record->phase = bytes[4];
    record->step = Get32(bytes + 5);
    record->done = Get32(bytes + 9);
    record->offset = static_cast<int64_t>(Get64(bytes + 13));
    record->writeLength = Get32(bytes + 21);
    fixed = STEP_FIXED;
  } else {
    record->sequence = Get32(bytes);
    record->offset = static_cast<int64_t>(Get64(bytes + 4));
    record->writeLength = Get32(bytes + 12);
    fixed = IMAGE_FIXED;
  }
  for (size_t i = 0; i < PagesOf(record->offset, record->writeLength); ++i) record->pages[i] = Get32(bytes + fixed + 4 * i);
  record->saved = payload - headLength;
  record->beforeAt = at + static_cast<int64_t>(RECORD_HEAD + headLength);
  record->end = record->beforeAt + static_cast<int64_t>(record->saved);
  return type == JOURNAL_RUN || record->saved <= record->writeLength;
}

// The first record, when whole.
bool ReadFirst(platform::FileSystem& files, FileHandle journal, int64_t journalSize, platform::LockedBlock& block,
               First* first) {
  static const uint8_t noNonce[NONCE_SIZE] = {};
  uint8_t type = 0;
  size_t payload = 0;
  size_t headLength = 0;
  if (!ReadFrame(files, journal, journalSize, FIRST_AT, noNonce, block, &type, &payload, &headLength)) return false;
  const uint8_t* b = block.data();
  if ((type != JOURNAL_BEGIN && type != JOURNAL_MOVE_BEGIN) || payload < FIRST_FIXED ||
      std::memcmp(b, JOURNAL_MAGIC, 4) != 0 || b[4] != JOURNAL_FORMAT) {
    return false;
  }
  first->type = type;
  std::memcpy(first->nonce, b + 5, NONCE_SIZE);
  first->tableSize = static_cast<int64_t>(Get64(b + FIRST_TABLE_SIZE_AT));
  first->identity.device = Get64(b + FIRST_DEVICE_AT);
  first->identity.inode = Get64(b + FIRST_INODE_AT);
  first->headerLength = Get16(b + FIRST_HEADER_LENGTH_AT);
  first->headerCrc = Get32(b + FIRST_HEADER_CRC_AT);
  std::memcpy(first->changing, b + FIRST_HEADER_BYTES_AT, HEADER_CHANGING);
  first->end = FIRST_AT + static_cast<int64_t>(RECORD_HEAD + payload);
  if (type == JOURNAL_MOVE_BEGIN) {
    if (payload < MOVE_FIXED) return false;
    const uint8_t* m = b + FIRST_FIXED;
    if (m[0] != MOVE_UP && m[0] != MOVE_DOWN) return false;
    first->up = m[0] == MOVE_UP;
    first->start = static_cast<int64_t>(Get64(m + 1));
    first->length = static_cast<int64_t>(Get64(m + 9));
    first->distance = static_cast<int64_t>(Get64(m + 17));
    first->chunk = static_cast<int64_t>(Get64(m + 25));
    first->removed.assign(b + MOVE_FIXED, b + payload);
  } else if (payload != FIRST_FIXED) {
    return false;
  }
  return first->tableSize >= 0;
}

// An older journal: a record framed as today's at offset 0, its first
// record of the format that named no table state.
bool IsUnboundJournal(const uint8_t* bytes, size_t length) {
  return length >= RECORD_HEAD + 5 && std::memcmp(bytes + RECORD_HEAD, JOURNAL_MAGIC, 4) == 0 &&
         bytes[RECORD_HEAD + 4] == JOURNAL_FORMAT_UNBOUND;
}

// The table checked against a journal.
class TableCheck {
 public:
  TableCheck(platform::FileSystem& files, FileHandle journal, FileHandle table, const First& first,
             platform::LockedBlock& tableBytes, platform::LockedBlock& beforeBytes)
      : files_(files), journal_(journal), table_(table), first_(first), tableBytes_(tableBytes),
        beforeBytes_(beforeBytes) {}

  // How a record's page pieces compare, leaving out those that overlap
  // [skipFrom, skipTo).
  struct Verdict {
    size_t pages = 0;    // compared
    size_t after = 0;    // holding what the write put down
    size_t before = 0;   // holding what it overwrote
    size_t neither = 0;
    bool AllAfter() const { return after == pages; }
    bool AllBefore() const { return before == pages; }
  };

  bool Compare(const Record& record, Verdict* verdict, int64_t skipFrom = 0, int64_t skipTo = 0) {
    if (record.saved > 0 && !ReadAt(files_, journal_, record.beforeAt, beforeBytes_.data(), record.saved).ok()) return false;
    // Past the table's old end a write finds zero bytes (an extension).
    std::memset(beforeBytes_.data() + record.saved, 0, record.writeLength - record.saved);
    return CompareWith(record, beforeBytes_.data(), verdict, skipFrom, skipTo);
  }
  // Against what the write put down only.
  bool CompareAfter(const Record& record, Verdict* verdict) { return CompareWith(record, nullptr, verdict); }
  // Against `before`, what the write found (null: not known).
  bool CompareWith(const Record& record, const uint8_t* found, Verdict* verdict, int64_t skipFrom = 0,
                   int64_t skipTo = 0) {
    *verdict = Verdict{};
    if (!ReadPadded(files_, table_, record.offset, tableBytes_.data(), record.writeLength)) return false;
    ForEachPage(record.offset, record.writeLength, [&](size_t index, size_t from, size_t bytes) {
      const int64_t at = record.offset + static_cast<int64_t>(from);
      if (at < skipTo && at + static_cast<int64_t>(bytes) > skipFrom) return;
      ++verdict->pages;
      const bool after = PageChecksum(tableBytes_.data() + from, bytes) == record.pages[index];
      const bool before = found != nullptr && std::memcmp(tableBytes_.data() + from, found + from, bytes) == 0;
      if (after) ++verdict->after;
      if (before) ++verdict->before;
      if (!after && !before) ++verdict->neither;
    });
    return true;
  }

  // The reason for a table that the move did not leave so.
  FileStatus Changed(std::string* refusal) {
    platform::FileIdentity identity;
    const bool same = files_.Identify(table_, &identity) == FILE_OK && identity == first_.identity;
    return Refuse(refusal, same ? JOURNAL_REFUSED_CHANGED : JOURNAL_REFUSED_OTHER);
  }

  // The header but for bytes 1-7 as at the start; `changing` gets those.
  bool HeaderAsAtStart(uint8_t (&changing)[HEADER_CHANGING]) {
    uint32_t crc = 0;
    return ChecksumHeader(files_, table_, first_.headerLength, changing, &crc).ok() && crc == first_.headerCrc;
  }

 private:
  platform::FileSystem& files_;
  FileHandle journal_;
  FileHandle table_;
  const First& first_;
  platform::LockedBlock& tableBytes_;
  platform::LockedBlock& beforeBytes_;
};

constexpr int64_t CHANGING_TO = HEADER_CHANGING_FROM + static_cast<int64_t>(HEADER_CHANGING);

// Writes the count `value` into its count block.
FileStatus WriteCount(platform::FileSystem& files, FileHandle journal, const uint8_t* nonce, uint32_t value, bool sync) {
  uint8_t block[COUNT_SIZE] = {};
  std::memcpy(block + 4, nonce, NONCE_SIZE);
  Put32(block + 4 + NONCE_SIZE, value);
  Put32(block, CountChecksum(block));
  FileStatus status = WriteAt(files, journal, static_cast<int64_t>((value % COUNT_BLOCKS) * COUNT_SIZE), block, COUNT_SIZE);
  if (status == FILE_OK && sync) status = files.Sync(journal);
  return status;
}

// Empties a journal that holds nothing to undo.
FileStatus Empty(platform::FileSystem& files, FileHandle journal, bool sync) {
  FileStatus emptied = files.Truncate(journal, 0);
  if (emptied != FILE_OK) return emptied;
  if (sync) return files.Sync(journal);
  return FILE_OK;
}

// Cuts the table to its old length and empties the journal: the last two
// writes of every undo.
FileStatus FinishUndo(platform::FileSystem& files, FileHandle journal, FileHandle table, bool sync,
                      int64_t tableSize) {
  FileStatus cut = files.Truncate(table, tableSize);
  if (cut != FILE_OK) return cut;
  if (sync) {
    FileStatus synced = files.Sync(table);
    if (synced != FILE_OK) return synced;
  }
  return Empty(files, journal, sync);
}

int64_t ChunksOf(int64_t length, int64_t chunk) { return length <= 0 ? 0 : (length + chunk - 1) / chunk; }

// One step of an undo: its record in the slot its sequence number gives,
// then the count, then its write.
struct UndoStep {
  int64_t slotBase;
  const uint8_t* nonce;
  uint32_t sequence;
  uint32_t number;
  uint32_t done;
  uint32_t count;  // what the count blocks say once the record is written
};

FileStatus WriteUndoStep(platform::FileSystem& files, FileHandle journal, FileHandle table, bool sync,
                         const UndoStep& undo, int64_t offset, const uint8_t* data, size_t length,
                         const uint8_t* before) {
  uint8_t head[MAX_HEAD];
  const size_t headLength = PutStepHead(head, undo.sequence, STEP_UNDO, undo.number, undo.done, offset, data, length);
  const int64_t at = undo.slotBase + static_cast<int64_t>(undo.sequence & 1u) * static_cast<int64_t>(SLOT_SIZE);
  FileStatus status = WriteRecord(files, journal, at, undo.nonce, JOURNAL_STEP, head, headLength, before, length);
  if (status == FILE_OK && sync) status = files.Sync(journal);
  if (status == FILE_OK) status = WriteCount(files, journal, undo.nonce, undo.count, sync);
  if (status != FILE_OK) return status;
  status = WriteAt(files, table, offset, data, length);
  if (status == FILE_OK && sync) return files.Sync(table);
  return status;
}

// The number of steps the undo of a move makes once `done` forward steps are done.
uint32_t UndoSteps(const First& move, uint32_t done) {
  const int64_t chunks = ChunksOf(move.length, move.chunk);
  const int64_t moved = static_cast<int64_t>(done) < chunks ? static_cast<int64_t>(done) : chunks;
  return static_cast<uint32_t>(moved) + (move.up ? 0u : 1u);
}

// Whether the move the first record describes is one a move could have
// made: a chunk and distance the journal's images can hold, inside the table.
bool SaneMove(const First& move) {
  const int64_t stretchEnd = move.start + (move.up ? 0 : move.distance) + move.length;
  return move.chunk > 0 && move.chunk <= static_cast<int64_t>(MOVE_CHUNK_SIZE) && move.distance > 0 &&
         move.chunk + move.distance <= static_cast<int64_t>(JOURNAL_MAX_IMAGE) && move.start >= 0 &&
         move.length >= 0 && stretchEnd <= move.tableSize &&
         static_cast<int64_t>(move.removed.size()) == (move.up ? 0 : move.distance);
}

// A move's two step slots as read back: the last whole record and the one
// before it (each null when there is none). They point into `slots`, so a
// StepSlots is filled in place and never copied.
struct StepSlots {
  Record slots[2];
  const Record* last = nullptr;
  const Record* prev = nullptr;
  StepSlots() = default;
  StepSlots(const StepSlots&) = delete;
  StepSlots& operator=(const StepSlots&) = delete;
};

// Reads both slots: a record sits in the slot its sequence number gives.
void ReadStepSlots(platform::FileSystem& files, FileHandle journal, int64_t journalSize, const First& move,
                   platform::LockedBlock& block, StepSlots* read) {
  bool whole[2] = {false, false};
  for (int slot = 0; slot < 2; ++slot) {
    const int64_t at = move.end + slot * static_cast<int64_t>(SLOT_SIZE);
    Record& record = read->slots[slot];
    whole[slot] = ReadRecord(files, journal, journalSize, at, move.nonce, JOURNAL_STEP, block, &record) &&
                  static_cast<int>(record.sequence & 1u) == slot && record.sequence > 0 &&
                  (record.phase == STEP_FORWARD || record.phase == STEP_UNDO) &&
                  (record.phase != STEP_FORWARD || record.sequence == record.step + 1) &&
                  record.offset + static_cast<int64_t>(record.saved) <= move.tableSize;
  }
  for (int slot = 0; slot < 2; ++slot) {
    if (whole[slot] && (read->last == nullptr || read->slots[slot].sequence > read->last->sequence)) {
      read->last = &read->slots[slot];
    }
  }
  for (int slot = 0; slot < 2; ++slot) {
    if (whole[slot] && read->last != nullptr && read->slots[slot].sequence + 1 == read->last->sequence) {
      read->prev = &read->slots[slot];
    }
  }
}

// Whether the slots hold what the count block calls for: the record whose
// write the count says may have begun must be there; one more may be, its
// write not begun. An unknown count becomes the last record's.
bool SlotsFitCount(const StepSlots& read, uint32_t* count) {
  const Record* last = read.last;
  if (*count == COUNT_UNKNOWN) *count = last == nullptr ? 0 : last->sequence;
  if (*count > 0 && (last == nullptr || (last->sequence != *count && last->sequence != *count + 1) ||
                     (last->sequence == *count + 1 && read.prev == nullptr))) {
    return false;
  }
  return !(*count == 0 && last != nullptr && last->sequence != 1);
}

// Where an interrupted move's undo stands: what the last whole record says.
struct UndoState {
  uint32_t count = 0;        // the count block's
  uint32_t lastDone = 0;     // forward steps done, by the last record
  bool finishing = false;    // only the cut and the emptying remain
  TableCheck::Verdict lastVerdict;
};

// The table as the move and its undo can have left it: its length, its
// header but for the date and count, and the pages of the last two steps.
// FILE_OK when it is; a refusal, or the failure of a read, when not.
FileStatus CheckTableAsLeft(platform::FileSystem& files, FileHandle table, const First& move, TableCheck& tableCheck,
                            const StepSlots& read, const UndoState& state, std::string* refusal) {
  const Record* last = read.last;
  const Record* prev = read.prev;
  const platform::OffsetResult length = files.Size(table);
  if (!length.ok()) return length.status;
  const int64_t size = length.offset;
  int64_t extended = move.tableSize;
  if (move.up && move.start + move.length + move.distance > extended) extended = move.start + move.length + move.distance;
  // Before the first step the extension may or may not be there; from it
  // on it is (it reaches the device before the first step's record).
  bool sizeFits = size == extended;
  if (last == nullptr || state.finishing) sizeFits = sizeFits || size == move.tableSize;
  if (last != nullptr && last->phase == STEP_FORWARD && UndoSteps(move, state.lastDone) == 0) {
    sizeFits = sizeFits || size == move.tableSize;  // played back and cut already
  }
  if (!sizeFits) return tableCheck.Changed(refusal);
  uint8_t changing[HEADER_CHANGING];
  if (!tableCheck.HeaderAsAtStart(changing)) return tableCheck.Changed(refusal);
  const bool headerStep = last != nullptr && last->phase == STEP_FORWARD && last->Covers(HEADER_CHANGING_FROM, CHANGING_TO);
  if (!headerStep && std::memcmp(changing, move.changing, HEADER_CHANGING) != 0) return tableCheck.Changed(refusal);
  if (last != nullptr) {
    const bool begun = last->sequence == state.count;
    if (begun ? state.lastVerdict.neither > 1 : !state.lastVerdict.AllBefore()) return tableCheck.Changed(refusal);
  }
  if (prev != nullptr) {
    // Done, or played back by the undo that followed it.
    const bool playedBack = prev->phase == STEP_FORWARD && last->phase == STEP_UNDO;
    TableCheck::Verdict verdict;
    if (!tableCheck.Compare(*prev, &verdict, last->offset, last->offset + static_cast<int64_t>(last->writeLength))) {
      return platform::FILE_IO_ERROR;
    }
    if (playedBack ? !verdict.AllBefore() : !verdict.AllAfter()) return tableCheck.Changed(refusal);
  }
  return FILE_OK;
}

// The last step whose record is whole may have been written in part: puts
// back what it overwrote (the steps before it are done), and has the count
// say its write has begun before the next record takes the slot of the one
// before it.
FileStatus PutBackLastStep(platform::FileSystem& files, FileHandle journal, FileHandle table, bool sync,
                           const First& move, const Record& last, uint32_t count, platform::LockedBlock& block) {
  if (!ReadAt(files, journal, last.beforeAt, block.data(), last.saved).ok()) return platform::FILE_IO_ERROR;
  FileStatus written = WriteAt(files, table, last.offset, block.data(), last.saved);
  if (written != FILE_OK) return written;
  if (sync) {
    FileStatus synced = files.Sync(table);
    if (synced != FILE_OK) return synced;
  }
  if (count < last.sequence) return WriteCount(files, journal, move.nonce, last.sequence, sync);
  return FILE_OK;
}

// The writes of a move's undo, each a step in the move's slots: its record,
// then the count, then its write.
class MoveUndoSteps {
 public:
  MoveUndoSteps(platform::FileSystem& files, FileHandle journal, FileHandle table, bool sync, const First& move,
                uint32_t sequence, uint32_t done)
      : files_(files), journal_(journal), table_(table), sync_(sync), move_(move), sequence_(sequence), done_(done) {}

  FileStatus Step(uint32_t number, int64_t offset, const uint8_t* data, size_t length, const uint8_t* before) {
    const UndoStep undo{move_.end, move_.nonce, sequence_, number, done_, sequence_};
    FileStatus status = WriteUndoStep(files_, journal_, table_, sync_, undo, offset, data, length, before);
    if (status == FILE_OK) ++sequence_;
    return status;
  }
  bool Read(int64_t at, uint8_t* into, size_t length) { return ReadAt(files_, table_, at, into, length).ok(); }

 private:
  platform::FileSystem& files_;
  FileHandle journal_;
  FileHandle table_;
  bool sync_;
  const First& move_;
  uint32_t sequence_;
  uint32_t done_;
};

// An insertion's undo: the top `moved` chunks stand `distance` higher; they
// move back down, first chunk first, from step `undoFrom` on. A read takes
// the chunk and what its place holds.
FileStatus MoveChunksBackDown(MoveUndoSteps& undo, const First& move, int64_t moved, uint32_t undoFrom,
                              uint8_t* window) {
  const int64_t end = move.start + move.length;
  int64_t low = end - moved * move.chunk;
  if (low < move.start) low = move.start;
  uint32_t number = 0;
  for (int64_t to = low; to < end; ++number) {
    const int64_t chunk = end - to < move.chunk ? end - to : move.chunk;
    if (number >= undoFrom) {
      const size_t span = static_cast<size_t>(chunk + move.distance);
      if (!undo.Read(to, window, span)) return platform::FILE_IO_ERROR;
      FileStatus status = undo.Step(number, to, window + move.distance, static_cast<size_t>(chunk), window);
      if (status != FILE_OK) return status;
    }
    to += chunk;
  }
  return FILE_OK;
}

// A removal's undo: the first `moved` chunks stand `distance` lower; they
// move back up, last chunk first, then the removed bytes go back; from
// step `undoFrom` on.
FileStatus MoveChunksBackUp(MoveUndoSteps& undo, const First& move, int64_t moved, uint32_t undoFrom,
                            uint8_t* window) {
  const int64_t source = move.start + move.distance;
  int64_t high = source + moved * move.chunk;
  if (high > source + move.length) high = source + move.length;
  uint32_t number = 0;
  for (int64_t end = high - move.distance; end > move.start; ++number) {
    const int64_t chunk = end - move.start < move.chunk ? end - move.start : move.chunk;
    const int64_t from = end - chunk;
    if (number >= undoFrom) {
      const size_t span = static_cast<size_t>(chunk + move.distance);
      if (!undo.Read(from, window, span)) return platform::FILE_IO_ERROR;
      FileStatus status = undo.Step(number, from + move.distance, window, static_cast<size_t>(chunk), window + move.distance);
      if (status != FILE_OK) return status;
    }
    end = from;
  }
  if (number < undoFrom) return FILE_OK;
  const size_t length = move.removed.size();
  if (!undo.Read(move.start, window, length)) return platform::FILE_IO_ERROR;
  return undo.Step(number, move.start, move.removed.data(), length, window);
}

// Undoes the move `move` of which the journal's slots tell how far it got
// (and how far an earlier undo of it got), each write a step in the slots,
// then cuts the table to its old length and empties the journal.
FileStatus UndoMove(platform::FileSystem& files, platform::Memory& memory, FileHandle journal, FileHandle table,
                    bool sync, bool check, std::string* refusal, const First& move, uint32_t count) {
  const platform::OffsetResult journalLength = files.Size(journal);
  if (!journalLength.ok()) return journalLength.status;
  const int64_t journalSize = journalLength.offset;
  if (!SaneMove(move)) return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
  platform::LockedBlock block(memory, MAX_HEAD + JOURNAL_MAX_IMAGE);
  platform::LockedBlock other(memory, JOURNAL_MAX_IMAGE);
  if (!block.ok() || !other.ok()) return platform::FILE_IO_ERROR;

  StepSlots read;
  ReadStepSlots(files, journal, journalSize, move, block, &read);
  const Record* last = read.last;
  if (!SlotsFitCount(read, &count)) return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);

  TableCheck tableCheck(files, journal, table, move, block, other);
  UndoState state;
  state.count = count;
  if (last != nullptr && !tableCheck.Compare(*last, &state.lastVerdict)) return platform::FILE_IO_ERROR;
  state.lastDone = last == nullptr ? 0 : last->phase == STEP_FORWARD ? last->step : last->done;
  // Every write of the undo is made: only the cut and the emptying remain
  // (the table may be cut already, its moved copies gone).
  state.finishing = last != nullptr && last->phase == STEP_UNDO && last->step + 1 == UndoSteps(move, state.lastDone) &&
                    state.lastVerdict.AllAfter();
  if (check) {
    FileStatus fits = CheckTableAsLeft(files, table, move, tableCheck, read, state, refusal);
    if (fits != FILE_OK) return fits;
  }
  if (state.finishing) return FinishUndo(files, journal, table, sync, move.tableSize);

  uint32_t undoFrom = 0;
  uint32_t sequence = 1;
  if (last != nullptr) {
    FileStatus putBack = PutBackLastStep(files, journal, table, sync, move, *last, count, block);
    if (putBack != FILE_OK) return putBack;
    undoFrom = last->phase == STEP_UNDO ? last->step : 0;
    sequence = last->sequence + 1;
  }
  const uint32_t done = last == nullptr ? 0 : state.lastDone;
  const int64_t chunks = ChunksOf(move.length, move.chunk);
  const int64_t moved = static_cast<int64_t>(done) < chunks ? static_cast<int64_t>(done) : chunks;
  MoveUndoSteps undo(files, journal, table, sync, move, sequence, done);
  // The block's image is no longer needed: it takes the chunks.
  FileStatus status = move.up ? MoveChunksBackDown(undo, move, moved, undoFrom, block.data())
                              : MoveChunksBackUp(undo, move, moved, undoFrom, block.data());
  if (status != FILE_OK) return status;
  return FinishUndo(files, journal, table, sync, move.tableSize);
}

// A pack's chunk as its run record gives it, with what its undo needs.
struct Chunk {
  Record record;
  uint32_t keptBefore = 0;              // kept records before the chunk
  std::vector<uint8_t> removedMap;      // a bit per record: it went
  std::vector<uint32_t> removedBefore;  // removed records before each of its records
  uint32_t removedCount = 0;
  uint32_t areaFrom = 0;                // the records its run overwrote: [areaFrom, areaEnd)
  uint32_t areaEnd = 0;
};

// The records of a pack's table as its run records describe them.
class PackMap {
 public:
  PackMap(int64_t headerLength, const std::vector<Chunk>& chunks) : headerLength_(headerLength), chunks_(chunks) {}

  int64_t recordLength() const { return chunks_.front().record.recordLength; }
  uint32_t NumberAt(int64_t offset) const { return static_cast<uint32_t>((offset - headerLength_) / recordLength()) + 1; }
  int64_t PlaceOf(uint32_t n) const { return headerLength_ + static_cast<int64_t>(n - 1) * recordLength(); }
  const Chunk& chunk(size_t index) const { return chunks_[index]; }

  // The chunk record `n` (of a chunk's) belongs to.
  size_t ChunkOf(uint32_t n) const {
    auto after = std::upper_bound(chunks_.begin(), chunks_.end(), n,
                                  [](uint32_t value, const Chunk& c) { return value < c.record.firstRecord; });
    return static_cast<size_t>(after - chunks_.begin()) - 1;
  }
  // The run whose place holds record `n`'s place.
  size_t RunOver(uint32_t n) const {
    auto after = std::upper_bound(chunks_.begin(), chunks_.end(), n,
                                  [](uint32_t value, const Chunk& c) { return value < c.areaFrom; });
    size_t run = static_cast<size_t>(after - chunks_.begin()) - 1;
    while (run > 0 && chunks_[run].areaEnd <= n) --run;  // runs that wrote nothing
    return run;
  }
  bool Removed(size_t chunk, uint32_t n) const {
    return MapBit(chunks_[chunk].removedMap.data(), n - chunks_[chunk].record.firstRecord);
  }
  // The record's place among the kept records (0 first), or -1: it went.
  int64_t KeptRank(size_t chunk, uint32_t n) const {
    const Chunk& c = chunks_[chunk];
    const uint32_t local = n - c.record.firstRecord;
    if (MapBit(c.removedMap.data(), local)) return -1;
    return static_cast<int64_t>(c.keptBefore) + (local - c.removedBefore[local]);
  }
  // Whether run `run`'s record keeps record `n`'s old bytes: a removed
  // record, or one of the run's own chunk.
  bool Saved(size_t run, uint32_t n) const {
    const size_t chunk = ChunkOf(n);
    return chunk == run || Removed(chunk, n);
  }
  uint32_t SavedCount(size_t run, uint32_t from, uint32_t end) const {
    uint32_t saved = 0;
    for (uint32_t n = from; n < end; ++n) saved += Saved(run, n) ? 1u : 0u;
    return saved;
  }

 private:
  int64_t headerLength_;
  const std::vector<Chunk>& chunks_;
};

// The bytes a pack's table held before the pack, rebuilt from the packed
// part of the table (every kept record in order) and what the run records
// keep (the removed records and each chunk's own records its run
// overwrote).
class PackOriginals {
 public:
  PackOriginals(platform::FileSystem& files, FileHandle journal, FileHandle table, const PackMap& map,
                platform::LockedBlock& packed, platform::LockedBlock& body)
      : files_(files), journal_(journal), table_(table), map_(map), packed_(packed), body_(body) {}

  // The bytes of [from, to) (whole records the runs overwrote) into `out`.
  bool Rebuild(int64_t from, int64_t to, uint8_t* out) {
    if (from >= to) return true;
    const uint32_t first = map_.NumberAt(from);
    const uint32_t end = map_.NumberAt(to);
    int64_t keptFirst = -1;
    if (!ReadPacked(first, end, &keptFirst)) return false;
    const size_t length = static_cast<size_t>(map_.recordLength());
    size_t run = map_.RunOver(first);
    uint32_t savedIndex = map_.SavedCount(run, map_.chunk(run).areaFrom, first);
    for (uint32_t n = first; n < end; ++n) {
      while (n >= map_.chunk(run).areaEnd) {
        ++run;
        savedIndex = 0;
      }
      uint8_t* into = out + (map_.PlaceOf(n) - from);
      if (!map_.Saved(run, n)) {
        std::memcpy(into, packed_.data() + static_cast<size_t>(map_.KeptRank(map_.ChunkOf(n), n) - keptFirst) * length,
                    length);
        continue;
      }
      if (!Load(run)) return false;
      std::memcpy(into, body_.data() + static_cast<size_t>(savedIndex) * length, length);
      ++savedIndex;
    }
    return true;
  }

 private:
  // The packed copies of the records of [first, end) that no run record
  // keeps: one stretch of the packed part, from rank `*keptFirst`.
  bool ReadPacked(uint32_t first, uint32_t end, int64_t* keptFirst) {
    int64_t keptLast = -1;
    size_t run = map_.RunOver(first);
    for (uint32_t n = first; n < end; ++n) {
      while (n >= map_.chunk(run).areaEnd) ++run;
      if (map_.Saved(run, n)) continue;
      const int64_t rank = map_.KeptRank(map_.ChunkOf(n), n);
      if (*keptFirst < 0) *keptFirst = rank;
      keptLast = rank;
    }
    if (*keptFirst < 0) return true;
    const int64_t length = map_.recordLength();
    const size_t bytes = static_cast<size_t>(keptLast - *keptFirst + 1) * static_cast<size_t>(length);
    return bytes <= packed_.size() && ReadAt(files_, table_, map_.PlaceOf(1) + *keptFirst * length, packed_.data(), bytes).ok();
  }
  // What the run record `run` keeps, into the body block.
  bool Load(size_t run) {
    if (loaded_ == run) return true;
    const Chunk& c = map_.chunk(run);
    const size_t map = c.removedMap.size();
    const size_t bytes = c.record.saved - map;
    if (bytes > body_.size() || !ReadAt(files_, journal_, c.record.beforeAt + static_cast<int64_t>(map), body_.data(), bytes).ok()) {
      return false;
    }
    loaded_ = run;
    return true;
  }

  platform::FileSystem& files_;
  FileHandle journal_;
  FileHandle table_;
  const PackMap& map_;
  platform::LockedBlock& packed_;
  platform::LockedBlock& body_;
  size_t loaded_ = SIZE_MAX;
};

// A pack's journal as read back: its run and image records in order, and
// the undo's step slots behind them.
struct PackRecords {
  std::vector<Chunk> chunks;
  std::vector<Record> images;
  uint32_t forward = 0;     // run and image records
  int64_t slotBase = 0;     // where the undo's slots start
  Record slots[2];
  const Record* last = nullptr;  // the undo's last whole step, in `slots`
  PackRecords() = default;
  PackRecords(const PackRecords&) = delete;
  PackRecords& operator=(const PackRecords&) = delete;
};

// Whether a run record fits the pack `first` describes and the runs before
// it: its chunk follows theirs, its run the packed part, inside its chunk.
bool RunFits(const First& first, const std::vector<Chunk>& chunks, const Record& record) {
  const Record* previous = chunks.empty() ? nullptr : &chunks.back().record;
  const int64_t length = record.recordLength;
  return length > 0 && record.taken > 0 && record.saved >= (record.taken + 7) / 8 &&
         record.at == first.headerLength + static_cast<int64_t>(record.firstRecord - 1) * length &&
         record.at + static_cast<int64_t>(record.taken) * length <= first.tableSize &&
         (previous == nullptr || (record.firstRecord == previous->firstRecord + previous->taken &&
                                  record.recordLength == previous->recordLength &&
                                  record.offset == previous->offset + static_cast<int64_t>(previous->writeLength))) &&
         record.offset >= (previous == nullptr ? record.at : first.headerLength) &&
         (record.offset - first.headerLength) % length == 0 && static_cast<int64_t>(record.writeLength) % length == 0 &&
         record.offset + static_cast<int64_t>(record.writeLength) <= record.at + static_cast<int64_t>(record.taken) * length;
}

// Adds the run record `record` to `chunks`: its map read, its counts and
// the records its run overwrote. False when the record does not fit.
FileStatus AddRun(platform::FileSystem& files, FileHandle journal, const First& first, const Record& record,
                  std::vector<Chunk>& chunks, uint32_t* kept, std::string* refusal) {
  if (!RunFits(first, chunks, record)) return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
  Chunk chunk;
  chunk.record = record;
  const size_t map = (record.taken + 7) / 8;
  chunk.removedMap.resize(map);
  chunk.removedBefore.resize(record.taken + 1);
  if (!ReadAt(files, journal, record.beforeAt, chunk.removedMap.data(), map).ok()) return platform::FILE_IO_ERROR;
  for (uint32_t i = 0; i < record.taken; ++i) {
    chunk.removedBefore[i] = chunk.removedCount;
    if (MapBit(chunk.removedMap.data(), i)) ++chunk.removedCount;
  }
  chunk.removedBefore[record.taken] = chunk.removedCount;
  // Records before the first chunk with a marked one were all kept.
  if (chunks.empty()) *kept = record.firstRecord - 1;
  chunk.keptBefore = *kept;
  *kept += record.taken - chunk.removedCount;
  const int64_t length = record.recordLength;
  chunk.areaFrom = static_cast<uint32_t>((record.offset - first.headerLength) / length) + 1;
  chunk.areaEnd = chunk.areaFrom + static_cast<uint32_t>(static_cast<int64_t>(record.writeLength) / length);
  // The run starts where the packed part ended: behind the kept records
  // before the chunk (and those of the first chunk already in place).
  if (record.offset < first.headerLength + static_cast<int64_t>(chunk.keptBefore) * length ||
      (!chunks.empty() && record.offset != first.headerLength + static_cast<int64_t>(chunk.keptBefore) * length) ||
      chunk.areaFrom < (chunks.empty() ? record.firstRecord : chunks.front().record.firstRecord)) {
    return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
  }
  chunks.push_back(std::move(chunk));
  const PackMap packMap(first.headerLength, chunks);
  const size_t run = chunks.size() - 1;
  const size_t saved = packMap.SavedCount(run, chunks.back().areaFrom, chunks.back().areaEnd);
  if (record.saved != map + saved * static_cast<size_t>(length)) return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
  return FILE_OK;
}

// Reads the pack's run and image records, in order, then the undo's slots.
FileStatus ReadPackRecords(platform::FileSystem& files, FileHandle journal, int64_t journalSize, const First& first,
                           platform::LockedBlock& block, PackRecords* pack, std::string* refusal) {
  uint32_t kept = 0;
  pack->slotBase = first.end;
  Record record;
  while (ReadRecord(files, journal, journalSize, pack->slotBase, first.nonce, JOURNAL_RUN, block, &record,
                    JOURNAL_IMAGE) &&
         record.sequence == pack->forward) {
    if (record.type == JOURNAL_RUN) {
      if (!pack->images.empty()) return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
      FileStatus added = AddRun(files, journal, first, record, pack->chunks, &kept, refusal);
      if (added != FILE_OK) return added;
    } else {
      if (record.offset + static_cast<int64_t>(record.saved) > first.tableSize) {
        return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
      }
      pack->images.push_back(record);
    }
    pack->slotBase = record.end;
    ++pack->forward;
  }
  for (int slot = 0; slot < 2; ++slot) {
    Record& step = pack->slots[slot];
    const bool whole = ReadRecord(files, journal, journalSize, pack->slotBase + slot * static_cast<int64_t>(SLOT_SIZE),
                                  first.nonce, JOURNAL_STEP, block, &step) &&
                       static_cast<int>(step.sequence & 1u) == slot && step.sequence > 0 && step.phase == STEP_UNDO;
    if (whole && (pack->last == nullptr || step.sequence > pack->last->sequence)) pack->last = &pack->slots[slot];
  }
  return FILE_OK;
}

// Whether the records read fit the count block's `*count` (an unknown one
// becomes theirs); `*undoing` whether an undo had begun.
bool PackFitsCount(const PackRecords& pack, uint32_t* count, bool* undoing) {
  const Record* last = pack.last;
  if (*count == COUNT_UNKNOWN) *count = pack.forward + (last != nullptr ? last->sequence : 0);
  *undoing = *count > pack.forward || last != nullptr;
  if (!*undoing) return pack.forward == *count || pack.forward == *count + 1;
  const uint32_t steps = *count > pack.forward ? *count - pack.forward : 0;
  return last == nullptr ? steps == 0 : last->sequence == steps || last->sequence == steps + 1;
}

// The table as a pack cut short can have left it, before any undo: every
// image's pages and the last run's as found or as written (at most one
// page torn overall), every earlier run's as written.
FileStatus CheckPackedTable(TableCheck& tableCheck, PackOriginals& originals, const PackRecords& pack, uint32_t count,
                            uint8_t* other, std::string* refusal) {
  size_t torn = 0;
  for (const Record& image : pack.images) {
    TableCheck::Verdict verdict;
    if (!tableCheck.Compare(image, &verdict)) return platform::FILE_IO_ERROR;
    torn += verdict.neither;
    if (image.sequence >= count && !verdict.AllBefore()) return tableCheck.Changed(refusal);
  }
  for (size_t i = 0; i < pack.chunks.size(); ++i) {
    const Record& run = pack.chunks[i].record;
    TableCheck::Verdict verdict;
    if (i + 1 < pack.chunks.size() || !pack.images.empty()) {
      if (!tableCheck.CompareAfter(run, &verdict)) return platform::FILE_IO_ERROR;
      if (!verdict.AllAfter()) return tableCheck.Changed(refusal);
      continue;
    }
    if (!originals.Rebuild(run.offset, run.offset + static_cast<int64_t>(run.writeLength), other)) {
      return platform::FILE_IO_ERROR;
    }
    if (!tableCheck.CompareWith(run, other, &verdict)) return platform::FILE_IO_ERROR;
    torn += verdict.neither;
    if (run.sequence >= count && !verdict.AllBefore()) return tableCheck.Changed(refusal);
  }
  if (torn > 1) return tableCheck.Changed(refusal);
  return FILE_OK;
}

// The table's length and header as the pack found them (but for the date
// and count, when an image wrote them), and when no undo had begun its
// pages as CheckPackedTable says.
FileStatus CheckPackTable(platform::FileSystem& files, FileHandle table, const First& first, TableCheck& tableCheck,
                          PackOriginals& originals, const PackRecords& pack, uint32_t count, bool undoing,
                          uint8_t* other, std::string* refusal) {
  // A pack changes no length before its commit.
  const platform::OffsetResult size = files.Size(table);
  if (!size.ok()) return size.status;
  if (size.offset != first.tableSize) return tableCheck.Changed(refusal);
  uint8_t changing[HEADER_CHANGING];
  bool headerWritten = false;
  for (const Record& image : pack.images) headerWritten = headerWritten || image.Covers(HEADER_CHANGING_FROM, CHANGING_TO);
  if (!tableCheck.HeaderAsAtStart(changing) ||
      (!headerWritten && std::memcmp(changing, first.changing, HEADER_CHANGING) != 0)) {
    return tableCheck.Changed(refusal);
  }
  if (undoing) return FILE_OK;
  return CheckPackedTable(tableCheck, originals, pack, count, other, refusal);
}

// Undoes the pack: the end marker and header as they were, then the
// stretch the runs overwrote, in windows from the top down (the packed
// records a window is rebuilt from lie at or below it), each window a step
// of the undo in the slots behind the pack's records; an undo cut short
// goes on after its last step, that step's write made again.
FileStatus UndoPack(platform::FileSystem& files, FileHandle journal, FileHandle table, bool sync, const First& first,
                    const PackRecords& pack, PackOriginals& originals, platform::LockedBlock& block, uint8_t* other) {
  for (auto image = pack.images.rbegin(); image != pack.images.rend(); ++image) {
    if (!ReadAt(files, journal, image->beforeAt, block.data(), image->saved).ok()) return platform::FILE_IO_ERROR;
    FileStatus written = WriteAt(files, table, image->offset, block.data(), image->saved);
    if (written != FILE_OK) return written;
  }
  uint32_t number = 0;
  uint32_t sequence = 1;
  if (pack.last != nullptr) {
    if (!ReadAt(files, journal, pack.last->beforeAt, block.data(), pack.last->saved).ok()) return platform::FILE_IO_ERROR;
    FileStatus written = WriteAt(files, table, pack.last->offset, block.data(), pack.last->saved);
    if (written != FILE_OK) return written;
    number = pack.last->step;
    sequence = pack.last->sequence + 1;
  }
  if (!pack.chunks.empty()) {
    const Record& bottomRun = pack.chunks.front().record;
    const Record& topRun = pack.chunks.back().record;
    const int64_t length = bottomRun.recordLength;
    const int64_t bottom = bottomRun.offset;
    const int64_t top = topRun.offset + static_cast<int64_t>(topRun.writeLength);
    const int64_t windowBytes = static_cast<int64_t>(MOVE_CHUNK_SIZE) / length * length;
    for (;; ++number) {
      const int64_t to = top - static_cast<int64_t>(number) * windowBytes;
      if (to <= bottom) break;
      const int64_t from = to - windowBytes > bottom ? to - windowBytes : bottom;
      const size_t bytes = static_cast<size_t>(to - from);
      if (!originals.Rebuild(from, to, other)) return platform::FILE_IO_ERROR;
      if (!ReadAt(files, table, from, block.data(), bytes).ok()) return platform::FILE_IO_ERROR;
      const UndoStep undo{pack.slotBase, first.nonce, sequence, number, 0, pack.forward + sequence};
      FileStatus status = WriteUndoStep(files, journal, table, sync, undo, from, other, bytes, block.data());
      if (status != FILE_OK) return status;
      ++sequence;
    }
  }
  return FinishUndo(files, journal, table, sync, first.tableSize);
}

// Plays a pack back: checks the journal and, at open, the table, then
// undoes the pack.
FileStatus PlayBackPack(platform::FileSystem& files, platform::Memory& memory, FileHandle journal, FileHandle table,
                        bool sync, bool check, std::string* refusal, const First& first, uint32_t count) {
  const platform::OffsetResult journalLength = files.Size(journal);
  if (!journalLength.ok()) return journalLength.status;
  const int64_t journalSize = journalLength.offset;
  platform::LockedBlock block(memory, MAX_HEAD + JOURNAL_MAX_IMAGE);
  platform::LockedBlock other(memory, JOURNAL_MAX_IMAGE);
  platform::LockedBlock packed(memory, JOURNAL_MAX_IMAGE);
  platform::LockedBlock body(memory, JOURNAL_MAX_IMAGE);
  if (!block.ok() || !other.ok() || !packed.ok() || !body.ok()) return platform::FILE_IO_ERROR;
  TableCheck tableCheck(files, journal, table, first, block, other);
  if (check) {
    const platform::OffsetResult size = files.Size(table);
    if (!size.ok()) return size.status;
    if (size.offset != first.tableSize) return tableCheck.Changed(refusal);
  }
  PackRecords pack;
  FileStatus read = ReadPackRecords(files, journal, journalSize, first, block, &pack, refusal);
  if (read != FILE_OK) return read;
  bool undoing = false;
  if (!PackFitsCount(pack, &count, &undoing)) return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
  const PackMap map(first.headerLength, pack.chunks);
  PackOriginals originals(files, journal, table, map, packed, body);
  if (check) {
    FileStatus fits = CheckPackTable(files, table, first, tableCheck, originals, pack, count, undoing, other.data(), refusal);
    if (fits != FILE_OK) return fits;
  }
  // The count says every record of the pack may have been written.
  if (count < pack.forward) {
    FileStatus counted = WriteCount(files, journal, first.nonce, pack.forward, sync);
    if (counted != FILE_OK) return counted;
  }
  return UndoPack(files, journal, table, sync, first, pack, originals, block, other.data());
}

}  // namespace

FileStatus PlayBack(platform::FileSystem& files, platform::Memory& memory, FileHandle journal, FileHandle table,
                    bool sync, bool check, std::string* refusal) {
  const platform::OffsetResult journalLength = files.Size(journal);
  if (!journalLength.ok()) return journalLength.status;
  const int64_t journalSize = journalLength.offset;
  if (journalSize == 0) return FILE_OK;  // committed, or made and nothing written
  constexpr size_t BLOCKS = COUNT_BLOCKS * COUNT_SIZE;
  uint8_t blocks[BLOCKS] = {};
  const size_t head = journalSize < static_cast<int64_t>(BLOCKS) ? static_cast<size_t>(journalSize) : BLOCKS;
  if (!ReadAt(files, journal, 0, blocks, head).ok()) return platform::FILE_IO_ERROR;
  platform::LockedBlock block(memory, MOVE_FIXED + JOURNAL_MAX_IMAGE);
  if (!block.ok()) return platform::FILE_IO_ERROR;
  First first;
  const bool firstWhole = ReadFirst(files, journal, journalSize, block, &first);
  // The higher count of the whole blocks of one nonce.
  const uint8_t* count = nullptr;
  for (size_t i = 0; i < COUNT_BLOCKS && head == BLOCKS; ++i) {
    const uint8_t* candidate = blocks + i * COUNT_SIZE;
    if (CountChecksum(candidate) != Get32(candidate)) continue;
    if (count != nullptr && std::memcmp(count + 4, candidate + 4, NONCE_SIZE) != 0) {
      return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
    }
    if (count == nullptr || Get32(candidate + 4 + NONCE_SIZE) > Get32(count + 4 + NONCE_SIZE)) count = candidate;
  }
  const bool countWhole = count != nullptr;
  if (!countWhole && !check && firstWhole) {
    // Our own move, its count block cut by a failed write: the records
    // alone tell how far it got.
    return first.type == JOURNAL_MOVE_BEGIN
               ? UndoMove(files, memory, journal, table, sync, check, refusal, first, COUNT_UNKNOWN)
               : PlayBackPack(files, memory, journal, table, sync, check, refusal, first, COUNT_UNKNOWN);
  }
  if (!countWhole) {
    if (IsUnboundJournal(blocks, head)) return Refuse(refusal, JOURNAL_REFUSED_OLD);
    // The first write did not reach the device: no step can have begun.
    bool zeros = head == BLOCKS;
    for (size_t i = 0; i < head; ++i) zeros = zeros && blocks[i] == 0;
    if (zeros && !firstWhole) return Empty(files, journal, sync);
    return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
  }
  uint32_t steps = Get32(count + 4 + NONCE_SIZE);
  if (!firstWhole) {
    // Written with the count block: torn only while no step had begun.
    if (steps == 0) return Empty(files, journal, sync);
    return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
  }
  if (std::memcmp(first.nonce, count + 4, NONCE_SIZE) != 0) return Refuse(refusal, JOURNAL_REFUSED_INCOMPLETE);
  if (first.type == JOURNAL_MOVE_BEGIN) {
    return UndoMove(files, memory, journal, table, sync, check, refusal, first, steps);
  }
  return PlayBackPack(files, memory, journal, table, sync, check, refusal, first, steps);
}

}  // namespace tablefile::journal
