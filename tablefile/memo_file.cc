// Memo files: texts in 512-byte blocks, each ended by 0x1A 0x1A; the next
// free block number in bytes 0-3. A hard line break (the host's CR LF) is
// stored as 0x0D 0x0A, the soft break put after a line's 66th character as
// 0x8D 0x0A; both read back as CR LF, and every other byte as it is.
#include <cstring>

#include "platform/host_path.h"
#include "tablefile/table_engine.h"

namespace tablefile {

using platform::SeekFrom;

namespace {

constexpr size_t MEMO_HEADER_COUNTER_SIZE = 4;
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
// read delivers as one character: the characters taken, the line breaks and
// the soft breaks. Follows MemoWrite's conversion step for step.
uint32_t MemoStoredLength(const char* text) {
  const auto* input = reinterpret_cast<const uint8_t*>(text);
  if (input[0] == 0 || input[0] == MEMO_END) return 0;
  uint32_t tally = 0;
  uint32_t consumed = 1;
  int column = 1;
  size_t at = 0;
  for (;;) {
    if (input[at] == 0 || (input[at] == MEMO_END && input[at + 1] == MEMO_END) || consumed > MemoTextLimit) break;
    if (input[at + 1] != 0 && IsLineBreak(input + at)) {
      at += 2;
      tally += 2;
      consumed += 2;
      column = 1;
    } else {
      ++at;
      tally += 1;
      if (column == MEMO_LINE_WIDTH) {
        // Only the soft break itself, when no line break follows anyway (the
        // block counter's tally counts it in either case).
        bool breakFollows = input[at] != 0 && input[at + 1] != 0 && IsLineBreak(input + at);
        if (!breakFollows) tally += 2;
        column = 0;
      }
      consumed += 1;
      column += 1;
    }
  }
  return tally;
}

EngineResult TableEngine::MemoOpen(const char* fileName, MemoId* handle) {
  MemoId slot = NO_MEMO;
  for (MemoId i = 0; i < MEMO_SLOTS; ++i) {
    if (!memos_[i].inUse) {
      slot = i;
      break;
    }
  }
  if (slot == NO_MEMO) return Fail(RESULT_FAILED, ERR_MEMO_NO_FREE_SLOT);
  MemoHandle& memo = memos_[slot];
  memo.inUse = 1;
  // For reading only when writing is refused (every MemoWrite then fails).
  platform::FileHandle opened = platform::FILE_NO_HANDLE;
  bool readOnly = false;
  std::string readOnlyReason;
  platform::FileStatus status =
      platform::OpenHostFileReadWriteOrReadOnly(files_, fileName, &opened, &readOnly, &readOnlyReason);
  if (status != platform::FILE_OK) {
    memo = MemoHandle{};
    return Fail(RESULT_FAILED, ERR_MEMO_OPEN_FILE);
  }
  // Closed on every way out but the last, which hands it to the shared
  // state; the slot is freed again on every failure.
  platform::OwnedFile file(files_, opened);
  auto failed = [&](EngineStep step) {
    memo = MemoHandle{};
    return Fail(RESULT_FAILED, step);
  };
  // The same memo file open in another slot: share its counter and lock.
  platform::FileIdentity identity;
  if (files_.Identify(file.get(), &identity) != platform::FILE_OK) return failed(ERR_MEMO_OPEN_FILE);
  SharedMemo* free = nullptr;
  for (SharedMemo& shared : sharedMemos_) {
    if (shared.users > 0 && shared.identity == identity) {
      if (file.Close() != platform::FILE_OK) return failed(ERR_MEMO_OPEN_FILE);
      ++shared.users;
      memo.shared = &shared;
      memo.file = shared.file;
      *handle = slot;
      return RESULT_OK;
    }
    if (shared.users == 0 && free == nullptr) free = &shared;
  }
  if (free == nullptr || files_.Lock(file.get(), !readOnly) != platform::FILE_OK) return failed(ERR_MEMO_OPEN_FILE);
  uint8_t counter[MEMO_HEADER_COUNTER_SIZE];
  if (files_.Read(file.get(), counter, sizeof counter) != static_cast<int64_t>(sizeof counter)) {
    return failed(ERR_MEMO_READ_HEADER);
  }
  SharedMemo& shared = *free;
  shared = SharedMemo{};
  shared.file = file.Release();
  shared.identity = identity;
  shared.users = 1;
  shared.readOnly = readOnly;
  shared.readOnlyReason = readOnlyReason;
  shared.nextFree = static_cast<uint32_t>(counter[0]) | (static_cast<uint32_t>(counter[1]) << 8) |
                    (static_cast<uint32_t>(counter[2]) << 16) | (static_cast<uint32_t>(counter[3]) << 24);
  shared.nextFreeAsOpened = shared.nextFree;
  shared.nextFreeInFile = shared.nextFree;
  memo.shared = &shared;
  memo.file = shared.file;
  *handle = slot;
  return RESULT_OK;
}

// Writes `nextFree` into header bytes 0-3. After a failure the bytes there
// are not known, and the close writes them again.
EngineResult TableEngine::WriteCounter(SharedMemo& memo, uint32_t nextFree) {
  uint8_t counter[MEMO_HEADER_COUNTER_SIZE] = {
      static_cast<uint8_t>(nextFree), static_cast<uint8_t>(nextFree >> 8), static_cast<uint8_t>(nextFree >> 16),
      static_cast<uint8_t>(nextFree >> 24)};
  if (files_.Seek(memo.file, 0, SeekFrom::kStart) < 0 ||
      files_.Write(memo.file, counter, sizeof counter) != static_cast<int64_t>(sizeof counter)) {
    memo.nextFreeInFile = ~memo.nextFree;  // differs from every counter the close may hold
    return RESULT_WRITE_FAILED;
  }
  memo.nextFreeInFile = nextFree;
  return RESULT_OK;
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
  bool headerFailed = false;
  if (memo.nextFree != memo.nextFreeInFile) headerFailed = WriteCounter(memo, memo.nextFree) != RESULT_OK;
  platform::FileStatus closed = files_.Close(memo.file);
  memo = SharedMemo{};
  if (headerFailed) return Fail(RESULT_WRITE_FAILED, ERR_MEMO_CLOSE_HEADER);
  if (closed != platform::FILE_OK) return Fail(RESULT_FAILED, ERR_MEMO_CLOSE_FILE);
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
  if (files_.Seek(memo->file, static_cast<int64_t>(block) * static_cast<int64_t>(MEMO_BLOCK_SIZE), SeekFrom::kStart) < 0) {
    return Fail(RESULT_FAILED, ERR_MEMO_READ_SEEK);
  }
  platform::LockedBlock piece(memory_, MEMO_BLOCK_SIZE);
  if (!piece.ok()) return Fail(RESULT_FAILED, ERR_MEMO_READ_BUFFER);

  uint16_t remaining = MemoTextLimit;
  size_t stored = 0;
  for (;;) {
    if (remaining == 0) return Fail(RESULT_FAILED, ERR_MEMO_NO_END);
    int64_t got = files_.Read(memo->file, piece.data(), MEMO_BLOCK_SIZE);
    if (got < 0) return Fail(RESULT_FAILED, ERR_MEMO_READ);
    if (got == 0) break;  // the end of the file ends the text
    bool ended = false;
    for (int64_t i = 0; i < got && remaining > 0; ++i) {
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
  // A text whose stored form MemoRead could not deliver whole is refused
  // before anything is written.
  if (MemoStoredLength(text) > MemoTextLimit - 1u) return Fail(RESULT_FAILED, ERR_MEMO_TOO_LONG);

  const uint32_t n = memo.nextFree;
  if (EngineResult positioned = PositionAtNextFree(memo, n); positioned != RESULT_OK) return positioned;
  uint32_t tally = 0;
  if (EngineResult written = WriteMemoText(memo, input, &tally); written != RESULT_OK) return written;

  // The counter reaches the file before the memo counts as written, so that
  // after a crash the next memo cannot overwrite this one.
  const uint32_t nextFree = n + static_cast<uint32_t>(tally / MEMO_BLOCK_SIZE) + 1;
  if (WriteCounter(memo, nextFree) != RESULT_OK) return Fail(RESULT_WRITE_FAILED, ERR_MEMO_COUNTER);
  PutBlockNumber(n, field);
  memo.nextFree = nextFree;
  return RESULT_OK;
}

// Positions the memo file at block n, the next free one: past what lies
// beyond it, or at the end of a file zero-filled up to it.
EngineResult TableEngine::PositionAtNextFree(SharedMemo& memo, uint32_t n) {
  // A counter of 0 would place the text before block 1, over the header.
  if (n == 0) return Fail(RESULT_FAILED, ERR_MEMO_FILE_SHORT);
  int64_t end = files_.Seek(memo.file, 0, SeekFrom::kEnd);
  if (end < 0) return Fail(RESULT_FAILED, ERR_MEMO_SEEK_END);
  const int64_t blockStart = static_cast<int64_t>(n) * static_cast<int64_t>(MEMO_BLOCK_SIZE);
  const int64_t d = end - (static_cast<int64_t>(n) - 1) * static_cast<int64_t>(MEMO_BLOCK_SIZE);
  if (d > static_cast<int64_t>(MEMO_BLOCK_SIZE)) {
    if (files_.Seek(memo.file, blockStart, SeekFrom::kStart) < 0) return Fail(RESULT_FAILED, ERR_MEMO_SEEK_FREE);
  } else if (d > 0 && d < static_cast<int64_t>(MEMO_BLOCK_SIZE)) {
    size_t fill = MEMO_BLOCK_SIZE - static_cast<size_t>(d);
    platform::LockedBlock zeros(memory_, fill, true);
    if (!zeros.ok()) return Fail(RESULT_FAILED, ERR_MEMO_FILL_BUFFER);
    if (files_.Write(memo.file, zeros.data(), fill) != static_cast<int64_t>(fill)) {
      return Fail(RESULT_WRITE_FAILED, ERR_MEMO_FILL_WRITE);
    }
  } else if (d <= 0) {
    return Fail(RESULT_FAILED, ERR_MEMO_FILE_SHORT);
  }
  return RESULT_OK;
}

// Converts the text through the staging buffer (line breaks stored as
// 0x8D 0x0A, a soft break after every 66 characters of a line, 0x1A 0x1A at
// the end) and writes it in 512-byte pieces at the current position;
// `*tally` gets the bytes the memo takes.
EngineResult TableEngine::WriteMemoText(SharedMemo& memo, const uint8_t* input, uint32_t* tally) {
  platform::LockedBlock staging(memory_, MEMO_STAGING_SIZE);
  if (!staging.ok()) return Fail(RESULT_FAILED, ERR_MEMO_STAGING_BUFFER);
  uint8_t* stage = staging.data();
  size_t staged = 0;
  uint32_t consumed = 1;
  int column = 1;
  size_t at = 0;
  auto flushBlock = [&]() -> bool {
    if (files_.Write(memo.file, stage, MEMO_BLOCK_SIZE) != static_cast<int64_t>(MEMO_BLOCK_SIZE)) return false;
    staged -= MEMO_BLOCK_SIZE;
    std::memmove(stage, stage + MEMO_BLOCK_SIZE, staged);
    return true;
  };
  for (;;) {
    if (input[at] == 0 || (input[at] == MEMO_END && input[at + 1] == MEMO_END) || consumed > MemoTextLimit) break;
    if (input[at + 1] != 0 && IsLineBreak(input + at)) {
      stage[staged++] = CR;
      stage[staged++] = LF;
      at += 2;
      *tally += 2;
      consumed += 2;
      column = 1;
    } else {
      stage[staged++] = input[at++];
      *tally += 1;
      if (column == MEMO_LINE_WIDTH) {
        bool breakFollows = input[at] != 0 && input[at + 1] != 0 && IsLineBreak(input + at);
        if (!breakFollows) {
          stage[staged++] = MEMO_SOFT_RETURN;
          stage[staged++] = LF;
        }
        *tally += 2;
        column = 0;
      }
      consumed += 1;
      column += 1;
    }
    if (staged >= MEMO_BLOCK_SIZE && !flushBlock()) return Fail(RESULT_WRITE_FAILED, ERR_MEMO_WRITE);
  }
  stage[staged++] = MEMO_END;
  stage[staged++] = MEMO_END;
  *tally += 2;
  if (staged > MEMO_BLOCK_SIZE && !flushBlock()) return Fail(RESULT_WRITE_FAILED, ERR_MEMO_WRITE);
  if (staged > 0 && files_.Write(memo.file, stage, staged) != static_cast<int64_t>(staged)) {
    return Fail(RESULT_WRITE_FAILED, ERR_MEMO_WRITE);
  }
  return RESULT_OK;
}

}  // namespace tablefile
