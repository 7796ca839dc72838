// Memo files: texts in 512-byte blocks, each ended by 0x1A 0x1A; the next
// free block number in bytes 0-3. A text is stored with its lines whole, a
// line break (the host's CR LF) as 0x0D 0x0A, so that every reader gets it
// back as written. A soft break (0x8D 0x0A) that other programs put into
// long lines reads back as CR LF, and every other byte as it is.
#include <cstring>
#include <utility>

#include "platform/host_path.h"
#include "tablefile/little_endian.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"

namespace tablefile {

using platform::SeekFrom;

namespace {

constexpr size_t MEMO_HEADER_COUNTER_SIZE = 4;  // one 32-bit number
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t LOW_SEVEN_BITS = 0x7F;

// A line break in the host's text: CR LF, or a stored soft break (0x8D LF)
// handed back unread, so that a text read and written again keeps its lines.
bool IsLineBreak(const uint8_t* text) {
  return (text[0] & LOW_SEVEN_BITS) == CR && text[1] == LF;
}

// Writes block number n into the 10 field characters: decimal digits
// right-aligned, blanks to the left (the field is blank already).
void PutBlockNumber(uint32_t n, char* field) {
  for (size_t i = MEMO_FIELD_WIDTH; i > 0 && n > 0; --i) {
    field[i - 1] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
}

}  // namespace

// The bytes a text's stored form holds before its 0x1A 0x1A, each of which a
// read delivers as one character: the text as given, up to its zero byte or
// two consecutive 0x1A (a line break is two bytes either way).
uint32_t MemoStoredLength(const char* text) {
  const auto* input = reinterpret_cast<const uint8_t*>(text);
  uint32_t length = 0;
  while (input[length] != 0 && !(input[length] == MEMO_END && input[length + 1] == MEMO_END)) ++length;
  return length;
}

namespace {

// The first block that starts at or after `end`, the counter of a memo file
// that ends there (never block 0, the header); 0 when no 32-bit block number
// reaches it.
uint32_t BlockAfterEnd(int64_t end) {
  const int64_t block = (end + static_cast<int64_t>(MEMO_BLOCK_SIZE) - 1) / static_cast<int64_t>(MEMO_BLOCK_SIZE);
  if (block > static_cast<int64_t>(UINT32_MAX)) return 0;
  return block < 1 ? 1u : static_cast<uint32_t>(block);
}

// True when counter n names no block a memo can go to: block 0 (the header)
// or a block whose predecessor starts at or past the file's end, as a
// counter written one block too far by an earlier writer, or a file cut by
// another program, leaves it.
bool CounterPastEnd(uint32_t n, int64_t end) {
  return n == 0 || end - (static_cast<int64_t>(n) - 1) * static_cast<int64_t>(MEMO_BLOCK_SIZE) <= 0;
}

}  // namespace

EngineResult TableEngine::MemoOpen(const char* fileName, MemoId* handle) {
  opening_ = fileName;
  subject_ = Subject{&opening_, nullptr};
  const MemoId slot = FreeMemoSlot();
  if (slot == NO_MEMO) return Fail(RESULT_FAILED, ERR_MEMO_NO_FREE_SLOT);
  MemoHandle& memo = memos_[slot];
  memo.inUse = 1;
  // The slot is freed again on every failure.
  auto failed = [&](EngineStep step, const platform::FileError& cause = {}) {
    memo = MemoHandle{};
    return Fail(RESULT_FAILED, step, cause);
  };
  // For reading only when writing is refused (every MemoWrite then fails).
  platform::FileHandle opened = platform::FILE_NO_HANDLE;
  bool readOnly = false;
  std::string readOnlyReason;
  if (const platform::StatusResult status =
          platform::OpenHostFileReadWriteOrReadOnly(files_, fileName, &opened, &readOnly, &readOnlyReason);
      !status.ok()) {
    return failed(ERR_MEMO_OPEN_FILE, status.error);
  }
  // Closed on every way out but the last, which hands it to the shared
  // state.
  platform::OwnedFile file(files_, opened);
  platform::FileIdentity identity;
  if (const platform::StatusResult identified = files_.Identify(file.get(), &identity); !identified.ok()) {
    return failed(ERR_MEMO_OPEN_FILE, identified.error);
  }
  SharedMemo* free = nullptr;
  if (SharedMemo* open = SharedMemoOf(identity, &free); open != nullptr) {
    // The same memo file open in another slot: share its counter and lock.
    if (const platform::StatusResult closed = file.Close(); !closed.ok()) return failed(ERR_MEMO_OPEN_FILE, closed.error);
    ++open->users;
    AttachMemo(memo, *open, fileName);
    *handle = slot;
    return RESULT_OK;
  }
  if (free == nullptr) return failed(ERR_MEMO_OPEN_FILE);
  if (const platform::StatusResult locked = files_.Lock(file.get(), !readOnly); !locked.ok()) {
    return failed(ERR_MEMO_OPEN_FILE, locked.error);
  }
  uint8_t counter[MEMO_HEADER_COUNTER_SIZE];
  const platform::ReadResult header = files_.Read(file.get(), counter, sizeof counter);
  if (!header.Filled(sizeof counter)) return failed(ERR_MEMO_READ_HEADER, header.error);
  SharedMemo& shared = *free;
  shared = SharedMemo{};
  shared.file = std::move(file);
  shared.identity = identity;
  shared.users = 1;
  shared.readOnly = readOnly;
  shared.readOnlyReason = readOnlyReason;
  shared.nextFree = Get32(counter);
  shared.nextFreeAsOpened = shared.nextFree;
  shared.nextFreeInFile = shared.nextFree;
  if (!readOnly) RepairCounterPastEnd(shared);
  AttachMemo(memo, shared, fileName);
  *handle = slot;
  return RESULT_OK;
}

// The first memo slot not in use, or NO_MEMO.
MemoId TableEngine::FreeMemoSlot() const {
  for (MemoId i = 0; i < MEMO_SLOTS; ++i)
    if (!memos_[i].inUse) return i;
  return NO_MEMO;
}

// The shared state of the memo file `identity` when another slot has it
// open, else null; `*free` is then the first unused shared state (null when
// none is left).
SharedMemo* TableEngine::SharedMemoOf(const platform::FileIdentity& identity, SharedMemo** free) {
  for (SharedMemo& shared : sharedMemos_) {
    if (shared.users > 0 && shared.identity == identity) return &shared;
    if (shared.users == 0 && *free == nullptr) *free = &shared;
  }
  return nullptr;
}

// A file open for writing whose counter names no usable block takes the
// block after its end, so that memo writes go on instead of failing for
// good. Only the repaired counter written now is best effort: every memo
// writes it again.
void TableEngine::RepairCounterPastEnd(SharedMemo& shared) {
  const platform::OffsetResult atEnd = files_.Seek(shared.file.get(), 0, SeekFrom::kEnd);
  const int64_t end = atEnd.offset;
  if (!atEnd.ok() || !CounterPastEnd(shared.nextFree, end) || BlockAfterEnd(end) == 0) return;
  shared.repairedFrom = shared.nextFree;
  shared.repaired = true;
  shared.nextFree = BlockAfterEnd(end);
  static_cast<void>(WriteCounter(shared, shared.nextFree));
}

// The slot's handle on the shared state, under the name it was opened by.
void TableEngine::AttachMemo(MemoHandle& memo, SharedMemo& shared, const char* fileName) {
  memo.shared = &shared;
  memo.name = fileName;
  memo.file = shared.file.get();
}

// Writes `nextFree` into header bytes 0-3. After a failure the bytes there
// are not known, and the close writes them again.
platform::StatusResult TableEngine::WriteCounter(SharedMemo& memo, uint32_t nextFree) {
  uint8_t counter[MEMO_HEADER_COUNTER_SIZE];
  Put32(counter, nextFree);
  platform::StatusResult failed;
  const platform::OffsetResult moved = files_.Seek(memo.file.get(), 0, SeekFrom::kStart);
  if (!moved.ok()) {
    failed = {moved.status, moved.error};
  } else {
    const platform::WriteResult written = files_.Write(memo.file.get(), counter, sizeof counter);
    if (!written.Wrote(sizeof counter)) failed = {written.ok() ? platform::FILE_IO_ERROR : written.status, written.error};
  }
  if (!failed.ok()) {
    memo.nextFreeInFile = ~memo.nextFree;  // differs from every counter the close may hold
    return failed;
  }
  memo.nextFreeInFile = nextFree;
  return platform::FILE_OK;
}

EngineResult TableEngine::MemoClose(MemoId handle) {
  MemoHandle* found = ValidMemo(handle);
  if (found == nullptr) return Fail(RESULT_FAILED, ERR_BAD_MEMO);
  SharedMemo& memo = *found->shared;
  *found = MemoHandle{};
  // The file stays open while another slot shares it.
  if (--memo.users > 0) return RESULT_OK;

  // The counter is written after every memo; it is written here only when
  // one of those writes failed.
  platform::StatusResult header;
  if (memo.nextFree != memo.nextFreeInFile) {
    header = WriteCounter(memo, memo.nextFree);
    if (header.ok() && JournalSyncRequested()) header = files_.Sync(memo.file.get());
  }
  const bool headerFailed = !header.ok();
  const platform::StatusResult closed = memo.file.Close();
  memo = SharedMemo{};
  if (headerFailed) return Fail(RESULT_WRITE_FAILED, ERR_MEMO_CLOSE_HEADER, header.error);
  if (!closed.ok()) return Fail(RESULT_FAILED, ERR_MEMO_CLOSE_FILE, closed.error);
  return RESULT_OK;
}

EngineResult TableEngine::MemoRead(MemoId handle, const char* field, char* text) {
  MemoHandle* memo = ValidMemo(handle);
  if (memo == nullptr) return Fail(RESULT_FAILED, ERR_BAD_MEMO);

  uint32_t block = 0;
  for (size_t i = 0; i < MEMO_FIELD_WIDTH; ++i) {
    char c = field[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') return Fail(RESULT_FAILED, ERR_MEMO_FIELD_DIGITS);
    block = block * 10 + static_cast<uint32_t>(c - '0');
  }
  // Block 0 is the file's header, not a text.
  if (block == 0) return Fail(RESULT_FAILED, ERR_MEMO_BLOCK_ZERO);
  const int64_t first = static_cast<int64_t>(block) * static_cast<int64_t>(MEMO_BLOCK_SIZE);
  if (const platform::OffsetResult moved = files_.Seek(memo->file, first, SeekFrom::kStart); !moved.ok()) {
    return Fail(RESULT_FAILED, ERR_MEMO_READ_SEEK, moved.error);
  }
  platform::LockedBlock piece(memory_, MEMO_BLOCK_SIZE);
  if (!piece.ok()) return Fail(RESULT_FAILED, ERR_MEMO_READ_BUFFER);

  uint16_t remaining = MemoTextLimit;
  size_t stored = 0;
  for (;;) {
    if (remaining == 0) return Fail(RESULT_FAILED, ERR_MEMO_NO_END);
    const platform::ReadResult got = files_.Read(memo->file, piece.data(), MEMO_BLOCK_SIZE);
    if (!got.ok()) return Fail(RESULT_FAILED, ERR_MEMO_READ, got.error);
    if (got.count == 0) break;  // the end of the file ends the text
    bool ended = false;
    for (size_t i = 0; i < got.count && remaining > 0; ++i) {
      uint8_t byte = piece.data()[i];
      if (byte == MEMO_END) {
        ended = true;
        break;
      }
      text[stored++] = static_cast<char>(byte == MEMO_SOFT_RETURN ? CR : byte);
      --remaining;
    }
    if (ended) break;
  }
  text[stored] = '\0';
  return RESULT_OK;
}

EngineResult TableEngine::MemoWrite(MemoId handle, const char* text, char* field) {
  MemoHandle* found = ValidMemo(handle);
  if (found == nullptr) return Fail(RESULT_FAILED, ERR_BAD_MEMO);
  SharedMemo& memo = *found->shared;
  std::memset(field, ' ', MEMO_FIELD_WIDTH);
  const auto* input = reinterpret_cast<const uint8_t*>(text);
  if (input[0] == 0 || input[0] == MEMO_END) return RESULT_OK;
  if (memo.readOnly) return Fail(RESULT_FAILED, ERR_MEMO_READ_ONLY);
  // A text that MemoRead could not deliver whole is refused before
  // anything is written.
  const uint32_t length = MemoStoredLength(text);
  if (length > MemoTextLimit - 1u) return Fail(RESULT_FAILED, ERR_MEMO_TOO_LONG);

  uint32_t n = memo.nextFree;
  if (EngineResult positioned = PositionAtNextFree(memo, &n); positioned != RESULT_OK) return positioned;
  if (EngineResult written = WriteMemoText(memo, input, length); written != RESULT_OK) return written;
  // With TABLINK_SYNC=1 the text and the counter are on the device before
  // the answer, so before the record that names the memo is stored (and
  // synced). One sync after both is enough: a counter that reached the
  // device without its text only keeps blocks no record names.
  const bool sync = JournalSyncRequested();

  // The counter names the first block after the last one written, and
  // reaches the file before the memo counts as written, so that after a
  // crash the next memo cannot overwrite this one.
  const uint32_t stored = length + 2u;  // the text and its 0x1A 0x1A
  const uint32_t nextFree = n + (stored + static_cast<uint32_t>(MEMO_BLOCK_SIZE) - 1u) / static_cast<uint32_t>(MEMO_BLOCK_SIZE);
  memo.nextFree = n;  // a repair made on the way holds even when the counter write fails
  const platform::StatusResult counted = WriteCounter(memo, nextFree);
  if (!counted.ok()) return Fail(RESULT_WRITE_FAILED, ERR_MEMO_COUNTER, counted.error);
  if (sync) {
    const platform::StatusResult synced = files_.Sync(memo.file.get());
    if (!synced.ok()) {
      memo.nextFreeInFile = ~nextFree;  // not known to be on the device: the close writes it again
      return Fail(RESULT_WRITE_FAILED, ERR_MEMO_COUNTER, synced.error);
    }
  }
  PutBlockNumber(n, field);
  memo.nextFree = nextFree;
  return RESULT_OK;
}

bool TableEngine::TakeMemoRepair(MemoId handle, uint32_t* from, uint32_t* to) {
  MemoHandle* found = ValidMemo(handle);
  if (found == nullptr || !found->shared->repaired) return false;
  found->shared->repaired = false;
  *from = found->shared->repairedFrom;
  *to = found->shared->nextFree;
  return true;
}

// Positions the memo file at block *n, the next free one: past what lies
// beyond it, or at the end of a file zero-filled up to it. A counter that
// names no usable block (the file was cut by another program since it was
// opened) is first set to the block after the file's end.
EngineResult TableEngine::PositionAtNextFree(SharedMemo& memo, uint32_t* n) {
  const platform::OffsetResult atEnd = files_.Seek(memo.file.get(), 0, SeekFrom::kEnd);
  if (!atEnd.ok()) return Fail(RESULT_FAILED, ERR_MEMO_SEEK_END, atEnd.error);
  const int64_t end = atEnd.offset;
  if (CounterPastEnd(*n, end)) {
    if (BlockAfterEnd(end) == 0) return Fail(RESULT_FAILED, ERR_MEMO_FILE_SHORT);
    memo.repairedFrom = *n;
    memo.repaired = true;
    *n = BlockAfterEnd(end);
  }
  const int64_t blockStart = static_cast<int64_t>(*n) * static_cast<int64_t>(MEMO_BLOCK_SIZE);
  const int64_t d = end - (static_cast<int64_t>(*n) - 1) * static_cast<int64_t>(MEMO_BLOCK_SIZE);
  if (d > static_cast<int64_t>(MEMO_BLOCK_SIZE)) {
    if (const platform::OffsetResult moved = files_.Seek(memo.file.get(), blockStart, SeekFrom::kStart); !moved.ok()) {
      return Fail(RESULT_FAILED, ERR_MEMO_SEEK_FREE, moved.error);
    }
  } else if (d < static_cast<int64_t>(MEMO_BLOCK_SIZE)) {
    size_t fill = MEMO_BLOCK_SIZE - static_cast<size_t>(d);
    platform::LockedBlock zeros(memory_, fill, true);
    if (!zeros.ok()) return Fail(RESULT_FAILED, ERR_MEMO_FILL_BUFFER);
    if (const platform::WriteResult written = files_.Write(memo.file.get(), zeros.data(), fill); !written.Wrote(fill)) {
      return Fail(RESULT_WRITE_FAILED, ERR_MEMO_FILL_WRITE, written.error);
    }
  }
  return RESULT_OK;
}

// Writes the text's `length` bytes through the staging buffer, each line
// whole (a line break, CR LF or a soft break handed back, as 0x0D 0x0A;
// nothing inserted), then 0x1A 0x1A, in 512-byte pieces at the current
// position.
EngineResult TableEngine::WriteMemoText(SharedMemo& memo, const uint8_t* input, uint32_t length) {
  platform::LockedBlock staging(memory_, MEMO_STAGING_SIZE);
  if (!staging.ok()) return Fail(RESULT_FAILED, ERR_MEMO_STAGING_BUFFER);
  uint8_t* stage = staging.data();
  size_t staged = 0;
  platform::FileError cause;  // why a block's write failed
  auto flushBlock = [&]() -> bool {
    platform::WriteResult written = files_.Write(memo.file.get(), stage, MEMO_BLOCK_SIZE);
    if (!written.Wrote(MEMO_BLOCK_SIZE)) {
      cause = std::move(written.error);
      return false;
    }
    staged -= MEMO_BLOCK_SIZE;
    std::memmove(stage, stage + MEMO_BLOCK_SIZE, staged);
    return true;
  };
  for (uint32_t at = 0; at < length;) {
    if (at + 1 < length && IsLineBreak(input + at)) {
      stage[staged++] = CR;
      stage[staged++] = LF;
      at += 2;
    } else {
      stage[staged++] = input[at++];
    }
    if (staged >= MEMO_BLOCK_SIZE && !flushBlock()) return Fail(RESULT_WRITE_FAILED, ERR_MEMO_WRITE, cause);
  }
  stage[staged++] = MEMO_END;
  stage[staged++] = MEMO_END;
  if (staged > MEMO_BLOCK_SIZE && !flushBlock()) return Fail(RESULT_WRITE_FAILED, ERR_MEMO_WRITE, cause);
  if (staged > 0) {
    if (const platform::WriteResult written = files_.Write(memo.file.get(), stage, staged); !written.Wrote(staged)) {
      return Fail(RESULT_WRITE_FAILED, ERR_MEMO_WRITE, written.error);
    }
  }
  return RESULT_OK;
}

}  // namespace tablefile
