// The journal of the record moves: writing before-images, committing, and
// playing a journal back after a failure or a crash.
#include "tablefile/table_journal.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/error_context.h"
#include "platform/fault.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace tablefile {

using platform::FileHandle;
using platform::FileStatus;
using platform::FILE_OK;
using platform::SeekFrom;

namespace {

constexpr uint8_t JOURNAL_BEGIN = 1;
constexpr uint8_t JOURNAL_IMAGE = 2;
constexpr uint8_t JOURNAL_MOVE_BEGIN = 3;
constexpr uint8_t JOURNAL_STEP = 4;
constexpr uint8_t STEP_FORWARD = 1;
constexpr uint8_t STEP_UNDO = 2;
// sequence (4), forward or undo (1), step (4), forward steps done (4), offset (8)
constexpr size_t STEP_HEAD = 21;
constexpr size_t SLOT_SIZE = 9 + STEP_HEAD + JOURNAL_MAX_IMAGE;
// magic, format, identity, the table's length, direction (1), start, length,
// distance, chunk (8 each), then the removed bytes
constexpr size_t MOVE_BEGIN_FIXED = 4 + 1 + 5 + 8 + 1 + 8 + 8 + 8 + 8;
constexpr size_t RECORD_HEAD = 9;      // crc32c, payload length, type
constexpr size_t IMAGE_OFFSET = 8;     // the table offset in front of an image
constexpr uint8_t JOURNAL_MAGIC[4] = {'T', 'J', 'N', 'L'};
constexpr uint8_t JOURNAL_FORMAT = 1;
// magic, format, table bytes 0 and 8-11, the table's length
constexpr size_t BEGIN_LENGTH = 4 + 1 + 5 + 8;
constexpr size_t TABLE_ID_BYTES = 12;  // the table's bytes 0-11 identify it

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

uint64_t Get64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// The table bytes that never change while it is open: version, header
// length and record length.
void TableIdentity(const uint8_t* header, uint8_t* out) {
  out[0] = header[0];
  std::memcpy(out + 1, header + 8, 4);
}

// The first 18 bytes of a journal's first record, whatever the move: the
// magic, the format, the table's identity and its length before the move.
void PutJournalHead(uint8_t* out, const uint8_t* header, int64_t tableSize) {
  std::memcpy(out, JOURNAL_MAGIC, 4);
  out[4] = JOURNAL_FORMAT;
  TableIdentity(header, out + 5);
  Put64(out + 10, static_cast<uint64_t>(tableSize));
}

uint32_t Crc32cSoftware(uint32_t crc, const uint8_t* bytes, size_t length) {
  static const auto table = [] {
    struct Table {
      uint32_t entries[256];
    } made{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0x82F63B78u & (0u - (value & 1u)));
      made.entries[i] = value;
    }
    return made;
  }();
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = table.entries[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const uint8_t* bytes, size_t length) {
  uint64_t value = ~crc;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    value = _mm_crc32_u64(value, word);
  }
  uint32_t rest = static_cast<uint32_t>(value);
  for (; i < length; ++i) rest = _mm_crc32_u8(rest, bytes[i]);
  return ~rest;
}

// Three CRC-32C streams at once over the three thirds of `length` bytes
// (each third a multiple of 8 bytes long): the instruction's latency
// otherwise leaves two thirds of its throughput unused.
__attribute__((target("sse4.2"))) void Crc32cThreeLanes(const uint8_t* bytes, size_t third, uint32_t* lanes) {
  uint64_t a = 0xFFFFFFFFu;
  uint64_t b = 0xFFFFFFFFu;
  uint64_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < third; i += 8) {
    uint64_t x, y, z;
    std::memcpy(&x, bytes + i, 8);
    std::memcpy(&y, bytes + third + i, 8);
    std::memcpy(&z, bytes + 2 * third + i, 8);
    a = _mm_crc32_u64(a, x);
    b = _mm_crc32_u64(b, y);
    c = _mm_crc32_u64(c, z);
  }
  lanes[0] = ~static_cast<uint32_t>(a);
  lanes[1] = ~static_cast<uint32_t>(b);
  lanes[2] = ~static_cast<uint32_t>(c);
}
#endif

uint32_t RotateLeft(uint32_t value, int by) { return (value << by) | (value >> (32 - by)); }

// The checksum of a record's body: for long bodies the CRC-32C of each of
// three thirds and of the rest, folded together; for short ones the CRC-32C.
uint32_t BodyChecksum(const uint8_t* bytes, size_t length) {
  constexpr size_t LANES_FROM = 3072;
  if (length < LANES_FROM) return Crc32c(0, bytes, length);
  const size_t third = (length / 3) & ~static_cast<size_t>(7);
  uint32_t lanes[3];
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) {
    Crc32cThreeLanes(bytes, third, lanes);
  } else
#endif
  {
    for (size_t lane = 0; lane < 3; ++lane) lanes[lane] = Crc32c(0, bytes + lane * third, third);
  }
  uint32_t rest = Crc32c(0, bytes + 3 * third, length - 3 * third);
  return lanes[0] ^ RotateLeft(lanes[1], 11) ^ RotateLeft(lanes[2], 22) ^ RotateLeft(rest, 5);
}

// A record's checksum: over its type, its head and its body.
uint32_t RecordChecksum(uint8_t type, const uint8_t* head, size_t headLength, const uint8_t* body,
                        size_t bodyLength) {
  uint8_t sum[4];
  Put32(sum, BodyChecksum(body, bodyLength));
  return Crc32c(Crc32c(Crc32c(0, &type, 1), head, headLength), sum, sizeof sum);
}

// Reads exactly `length` bytes at `at`.
bool ReadAt(platform::FileSystem& files, FileHandle file, int64_t at, uint8_t* into, size_t length) {
  if (files.Seek(file, at, SeekFrom::kStart) < 0) return false;
  return files.Read(file, into, length) == static_cast<int64_t>(length);
}

// Whether the head PutJournalHead wrote names `table` as it is now:
// FILE_INVALID for another table, or a length before the move that the
// table no longer reaches (a move only ever grows the table before its
// commit). `tableSize` gets that length.
FileStatus CheckJournalHead(platform::FileSystem& files, FileHandle table, const uint8_t* head, int64_t* tableSize) {
  uint8_t header[TABLE_ID_BYTES];
  uint8_t identity[5];
  if (!ReadAt(files, table, 0, header, sizeof header)) return platform::FILE_INVALID;
  TableIdentity(header, identity);
  const int64_t current = files.Size(table);
  if (current < 0) return static_cast<FileStatus>(current);
  *tableSize = static_cast<int64_t>(Get64(head + 10));
  if (std::memcmp(identity, head + 5, 5) != 0 || *tableSize < 0 || *tableSize > current) return platform::FILE_INVALID;
  return FILE_OK;
}

FileStatus StatusOr(int64_t value, FileStatus otherwise) {
  return value < 0 ? static_cast<FileStatus>(value) : otherwise;
}

// Writes one framed record at `at` of the journal.
FileStatus WriteRecord(platform::FileSystem& files, FileHandle journal, int64_t at, uint8_t type, const uint8_t* head,
                       size_t headLength, const uint8_t* body, size_t bodyLength) {
  uint8_t frame[RECORD_HEAD + 32];
  if (headLength > 32) return platform::FILE_INVALID;
  uint32_t crc = RecordChecksum(type, head, headLength, body, bodyLength);
  Put32(frame, crc);
  Put32(frame + 4, static_cast<uint32_t>(headLength + bodyLength));
  frame[8] = type;
  if (headLength > 0) std::memcpy(frame + RECORD_HEAD, head, headLength);
  int64_t moved = files.Seek(journal, at, SeekFrom::kStart);
  if (moved < 0) return static_cast<FileStatus>(moved);
  const size_t frameLength = RECORD_HEAD + headLength;
  int64_t written = files.Write(journal, frame, frameLength);
  if (written != static_cast<int64_t>(frameLength)) return StatusOr(written, platform::FILE_NO_SPACE);
  if (bodyLength > 0) {
    written = files.Write(journal, body, bodyLength);
    if (written != static_cast<int64_t>(bodyLength)) return StatusOr(written, platform::FILE_NO_SPACE);
  }
  return FILE_OK;
}

// A record that reads whole at `at`: its type and payload (into `into`).
bool ReadRecord(platform::FileSystem& files, FileHandle journal, int64_t journalSize, int64_t at, uint8_t* into,
                size_t capacity, uint8_t* type, size_t* length) {
  uint8_t head[RECORD_HEAD];
  if (at < 0 || at + static_cast<int64_t>(RECORD_HEAD) > journalSize) return false;
  if (files.Seek(journal, at, SeekFrom::kStart) < 0) return false;
  if (files.Read(journal, head, RECORD_HEAD) != static_cast<int64_t>(RECORD_HEAD)) return false;
  const uint32_t payload = Get32(head + 4);
  if (payload > capacity || at + static_cast<int64_t>(RECORD_HEAD) + payload > journalSize) return false;
  if (files.Read(journal, into, payload) != static_cast<int64_t>(payload)) return false;
  *type = head[8];
  size_t headLength = 0;
  if (*type == JOURNAL_IMAGE && payload >= IMAGE_OFFSET) headLength = IMAGE_OFFSET;
  if (*type == JOURNAL_STEP && payload >= STEP_HEAD) headLength = STEP_HEAD;
  if (RecordChecksum(*type, into, headLength, into + headLength, payload - headLength) != Get32(head)) return false;
  *length = payload;
  return true;
}

// The move a JOURNAL_MOVE_BEGIN record describes.
struct Move {
  int64_t tableSize = 0;
  bool up = false;
  int64_t start = 0;
  int64_t length = 0;
  int64_t distance = 0;
  int64_t chunk = 0;
  std::vector<uint8_t> removed;
  int64_t slotBase = 0;
};

struct StepRecord {
  uint32_t sequence = 0;
  uint8_t phase = 0;
  uint32_t step = 0;
  uint32_t done = 0;  // forward steps done when the undo began
  int64_t offset = 0;
  size_t length = 0;  // of the image
  int64_t imageAt = 0;
};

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
  FileStatus emptied = files.Truncate(journal, 0);
  if (emptied != FILE_OK) return emptied;
  if (sync) return files.Sync(journal);
  return FILE_OK;
}

int64_t ChunksOf(int64_t length, int64_t chunk) { return length <= 0 ? 0 : (length + chunk - 1) / chunk; }

// Undoes the move `move` of which the journal's slots tell how far it got
// (and how far an earlier undo of it got), each write a step in the slots,
// then cuts the table to its old length and empties the journal.
FileStatus UndoMove(platform::FileSystem& files, platform::Memory& memory, FileHandle journal, FileHandle table,
                    bool sync, const Move& move) {
  const int64_t journalSize = files.Size(journal);
  if (journalSize < 0) return static_cast<FileStatus>(journalSize);
  platform::LockedBlock block(memory, STEP_HEAD + JOURNAL_MAX_IMAGE);
  if (!block.ok()) return platform::FILE_IO_ERROR;
  bool found = false;
  StepRecord last;
  for (int slot = 0; slot < 2; ++slot) {
    const int64_t at = move.slotBase + slot * static_cast<int64_t>(SLOT_SIZE);
    uint8_t type = 0;
    size_t length = 0;
    if (!ReadRecord(files, journal, journalSize, at, block.data(), STEP_HEAD + JOURNAL_MAX_IMAGE, &type, &length) ||
        type != JOURNAL_STEP || length < STEP_HEAD) {
      continue;
    }
    StepRecord record;
    const uint8_t* head = block.data();
    record.sequence = Get32(head);
    record.phase = head[4];
    record.step = Get32(head + 5);
    record.done = Get32(head + 9);
    record.offset = static_cast<int64_t>(Get64(head + 13));
    record.length = length - STEP_HEAD;
    record.imageAt = at + static_cast<int64_t>(RECORD_HEAD + STEP_HEAD);
    if ((record.phase != STEP_FORWARD && record.phase != STEP_UNDO) || record.offset < 0 ||
        record.offset + static_cast<int64_t>(record.length) > move.tableSize) {
      return platform::FILE_INVALID;
    }
    if (!found || record.sequence > last.sequence) last = record;
    found = true;
  }

  // A table moved up is cut back to its old length only once every step of
  // the undo is written, so a table that no longer reaches the moved
  // stretch's new end needs no step (nor the rewind of the last one): the
  // undo was whole, or nothing had moved yet. Only the cut and the emptying
  // of the journal may be missing.
  const int64_t current = files.Size(table);
  if (current < 0) return static_cast<FileStatus>(current);
  const bool undone = move.up && current < move.start + move.length + move.distance;
  if (undone) return FinishUndo(files, journal, table, sync, move.tableSize);

  // The last step whose record is whole may have been written in part:
  // put back what it overwrote. The steps before it are done.
  uint32_t done = 0;
  uint32_t undoFrom = 0;
  uint32_t sequence = 1;
  if (found) {
    if (!ReadAt(files, journal, last.imageAt, block.data(), last.length)) return platform::FILE_IO_ERROR;
    if (files.Seek(table, last.offset, SeekFrom::kStart) < 0) return platform::FILE_IO_ERROR;
    int64_t written = files.Write(table, block.data(), last.length);
    if (written != static_cast<int64_t>(last.length)) return StatusOr(written, platform::FILE_NO_SPACE);
    if (sync) {
      FileStatus synced = files.Sync(table);
      if (synced != FILE_OK) return synced;
    }
    done = last.phase == STEP_FORWARD ? last.step : last.done;
    undoFrom = last.phase == STEP_UNDO ? last.step : 0;
    sequence = last.sequence + 1;
  }

  // One step of the undo: its record, then its write.
  uint8_t* window = block.data();  // reused: the image is no longer needed
  auto step = [&](uint32_t number, int64_t offset, const uint8_t* data, size_t length,
                  const uint8_t* before) -> FileStatus {
    uint8_t head[STEP_HEAD];
    Put32(head, sequence);
    head[4] = STEP_UNDO;
    Put32(head + 5, number);
    Put32(head + 9, done);
    Put64(head + 13, static_cast<uint64_t>(offset));
    const int64_t at = move.slotBase + static_cast<int64_t>(sequence & 1u) * static_cast<int64_t>(SLOT_SIZE);
    FileStatus status = WriteRecord(files, journal, at, JOURNAL_STEP, head, sizeof head, before, length);
    if (status == FILE_OK && sync) status = files.Sync(journal);
    if (status != FILE_OK) return status;
    ++sequence;
    if (files.Seek(table, offset, SeekFrom::kStart) < 0) return platform::FILE_IO_ERROR;
    int64_t written = files.Write(table, data, length);
    if (written != static_cast<int64_t>(length)) return StatusOr(written, platform::FILE_NO_SPACE);
    if (sync) return files.Sync(table);
    return FILE_OK;
  };

  const int64_t chunks = ChunksOf(move.length, move.chunk);
  const int64_t moved = static_cast<int64_t>(done) < chunks ? static_cast<int64_t>(done) : chunks;
  const int64_t distance = move.distance;
  uint32_t number = 0;
  if (move.up) {
    // The top `moved` chunks stand `distance` higher: move them back down,
    // first chunk first. A read takes the chunk and what its place holds.
    const int64_t end = move.start + move.length;
    int64_t low = end - moved * move.chunk;
    if (low < move.start) low = move.start;
    for (int64_t to = low; to < end; ++number) {
      const int64_t chunk = end - to < move.chunk ? end - to : move.chunk;
      if (number >= undoFrom) {
        const size_t span = static_cast<size_t>(chunk + distance);
        if (!ReadAt(files, table, to, window, span)) return platform::FILE_IO_ERROR;
        FileStatus status = step(number, to, window + distance, static_cast<size_t>(chunk), window);
        if (status != FILE_OK) return status;
      }
      to += chunk;
    }
  } else {
    // The first `moved` chunks stand `distance` lower: move them back up,
    // last chunk first, then put the removed bytes back.
    const int64_t source = move.start + distance;
    int64_t high = source + moved * move.chunk;
    if (high > source + move.length) high = source + move.length;
    for (int64_t end = high - distance; end > move.start; ++number) {
      const int64_t chunk = end - move.start < move.chunk ? end - move.start : move.chunk;
      const int64_t from = end - chunk;
      if (number >= undoFrom) {
        const size_t span = static_cast<size_t>(chunk + distance);
        if (!ReadAt(files, table, from, window, span)) return platform::FILE_IO_ERROR;
        FileStatus status = step(number, from + distance, window, static_cast<size_t>(chunk), window + distance);
        if (status != FILE_OK) return status;
      }
      end = from;
    }
    if (number >= undoFrom) {
      const size_t length = move.removed.size();
      if (!ReadAt(files, table, move.start, window, length)) return platform::FILE_IO_ERROR;
      FileStatus status = step(number, move.start, move.removed.data(), length, window);
      if (status != FILE_OK) return status;
    }
  }
  return FinishUndo(files, journal, table, sync, move.tableSize);
}

struct Image {
  int64_t journalAt;  // where its bytes start in the journal
  int64_t tableAt;
  size_t length;
};


// Plays the journal `journal` back into `table` and empties the journal.
FileStatus PlayBack(platform::FileSystem& files, platform::Memory& memory, FileHandle journal, FileHandle table,
                    bool sync) {
  const int64_t journalSize = files.Size(journal);
  if (journalSize < 0) return static_cast<FileStatus>(journalSize);
  platform::LockedBlock block(memory, JOURNAL_MAX_IMAGE + IMAGE_OFFSET);
  if (!block.ok()) return platform::FILE_IO_ERROR;

  std::vector<Image> images;
  bool begun = false;
  int64_t tableSize = 0;
  int64_t at = 0;
  uint8_t head[RECORD_HEAD];
  // Whole records with a good checksum, up to the first that is not.
  while (at + static_cast<int64_t>(RECORD_HEAD) <= journalSize) {
    if (!ReadAt(files, journal, at, head, RECORD_HEAD)) return platform::FILE_IO_ERROR;
    const uint32_t length = Get32(head + 4);
    const uint8_t type = head[8];
    if (length > JOURNAL_MAX_IMAGE + IMAGE_OFFSET ||
        at + static_cast<int64_t>(RECORD_HEAD) + length > journalSize) {
      break;
    }
    if (files.Read(journal, block.data(), length) != static_cast<int64_t>(length)) return platform::FILE_IO_ERROR;
    const size_t headLength = type == JOURNAL_IMAGE && length >= IMAGE_OFFSET ? IMAGE_OFFSET : 0;
    if (RecordChecksum(type, block.data(), headLength, block.data() + headLength, length - headLength) !=
        Get32(head)) {
      break;
    }
    if (!begun && type == JOURNAL_MOVE_BEGIN) {
      const uint8_t* b = block.data();
      if (length < MOVE_BEGIN_FIXED || std::memcmp(b, JOURNAL_MAGIC, 4) != 0 || b[4] != JOURNAL_FORMAT) break;
      Move move;
      FileStatus named = CheckJournalHead(files, table, b, &move.tableSize);
      if (named != FILE_OK) return named;
      move.up = b[18] == 1;
      move.start = static_cast<int64_t>(Get64(b + 19));
      move.length = static_cast<int64_t>(Get64(b + 27));
      move.distance = static_cast<int64_t>(Get64(b + 35));
      move.chunk = static_cast<int64_t>(Get64(b + 43));
      move.removed.assign(b + MOVE_BEGIN_FIXED, b + length);
      move.slotBase = at + static_cast<int64_t>(RECORD_HEAD) + length;
      const int64_t stretchEnd = move.start + (move.up ? 0 : move.distance) + move.length;
      const bool sane = (b[18] == 1 || b[18] == 2) && move.chunk > 0 &&
                        move.chunk <= static_cast<int64_t>(MOVE_CHUNK_SIZE) && move.distance > 0 &&
                        move.chunk + move.distance <= static_cast<int64_t>(JOURNAL_MAX_IMAGE) && move.start >= 0 &&
                        move.length >= 0 && stretchEnd <= move.tableSize &&
                        static_cast<int64_t>(move.removed.size()) == (move.up ? 0 : move.distance);
      if (!sane) return platform::FILE_INVALID;
      return UndoMove(files, memory, journal, table, sync, move);
    }
    if (!begun) {
      if (type != JOURNAL_BEGIN || length != BEGIN_LENGTH || std::memcmp(block.data(), JOURNAL_MAGIC, 4) != 0 ||
          block.data()[4] != JOURNAL_FORMAT) {
        break;
      }
      FileStatus named = CheckJournalHead(files, table, block.data(), &tableSize);
      if (named != FILE_OK) return named;
      begun = true;
    } else {
      if (type != JOURNAL_IMAGE || length < IMAGE_OFFSET) break;
      const int64_t offset = static_cast<int64_t>(Get64(block.data()));
      const size_t bytes = length - IMAGE_OFFSET;
      if (offset < 0 || offset + static_cast<int64_t>(bytes) > tableSize) return platform::FILE_INVALID;
      images.push_back({at + static_cast<int64_t>(RECORD_HEAD + IMAGE_OFFSET), offset, bytes});
    }
    at += static_cast<int64_t>(RECORD_HEAD) + length;
  }

  if (begun) {
    // Last first: each image is what its bytes held before that write.
    for (auto image = images.rbegin(); image != images.rend(); ++image) {
      if (!ReadAt(files, journal, image->journalAt, block.data(), image->length)) return platform::FILE_IO_ERROR;
      int64_t moved = files.Seek(table, image->tableAt, SeekFrom::kStart);
      if (moved < 0) return static_cast<FileStatus>(moved);
      int64_t written = files.Write(table, block.data(), image->length);
      if (written != static_cast<int64_t>(image->length)) return StatusOr(written, platform::FILE_NO_SPACE);
    }
    return FinishUndo(files, journal, table, sync, tableSize);
  }
  FileStatus emptied = files.Truncate(journal, 0);
  if (emptied != FILE_OK) return emptied;
  if (sync) return files.Sync(journal);
  return FILE_OK;
}

}  // namespace

uint32_t Crc32c(uint32_t crc, const uint8_t* bytes, size_t length) {
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return Crc32cHardware(crc, bytes, length);
#endif
  return Crc32cSoftware(crc, bytes, length);
}

bool JournalSyncRequested() {
  const char* value = std::getenv("TABLINK_SYNC");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

TableJournal::TableJournal(platform::FileSystem& files, platform::Memory& memory, std::string path,
                           FileHandle table, bool sync)
    : files_(files), memory_(memory), path_(std::move(path)), table_(table), sync_(sync) {}

TableJournal::~TableJournal() = default;  // the journal file, when open, closes with journal_

FileStatus TableJournal::Append(uint8_t type, const uint8_t* head, size_t headLength, const uint8_t* body,
                                size_t bodyLength) {
  FileStatus status = WriteRecord(files_, journal_.get(), journalEnd_, type, head, headLength, body, bodyLength);
  if (status != FILE_OK) return status;
  journalEnd_ += static_cast<int64_t>(RECORD_HEAD + headLength + bodyLength);
  if (sync_) return files_.Sync(journal_.get());
  return FILE_OK;
}

FileStatus TableJournal::Open(int64_t tableSize) {
  staging_ = platform::LockedBlock(memory_, JOURNAL_MAX_IMAGE);
  if (!staging_.ok()) return platform::FILE_IO_ERROR;
  FileHandle created = platform::FILE_NO_HANDLE;
  // Never through a name of any other kind: a link, a FIFO, a device.
  FileStatus status = files_.CreateNew(path_.c_str(), &created);
  if (status == platform::FILE_EXISTS) {
    // An empty journal a commit could not remove is ours to take again.
    platform::ErrorContext taken = platform::ErrorContexts().last();
    FileStatus reopened = files_.OpenPrivate(path_.c_str(), &created);
    if (reopened != FILE_OK) return reopened;
    if (files_.Size(created) != 0) {
      (void)files_.Close(created);  // refused: what was found is the failure
      platform::RecordFailure(taken.operation.c_str(), taken.path, 0, "a journal of another move is there");
      return platform::FILE_EXISTS;
    }
  } else if (status != FILE_OK) {
    return status;
  }
  journal_ = platform::OwnedFile(files_, created);
  tableSize_ = tableSize;
  journalEnd_ = 0;
  return FILE_OK;
}

FileStatus TableJournal::BeginMove(int64_t tableSize, const uint8_t* header, const MoveParams& move) {
  const size_t removed = move.removed != nullptr ? static_cast<size_t>(move.distance) : 0;
  if (move.distance <= 0 || static_cast<size_t>(move.distance) > JOURNAL_MAX_IMAGE - MOVE_CHUNK_SIZE) {
    return platform::FILE_INVALID;
  }
  FileStatus status = Open(tableSize);
  if (status != FILE_OK) return status;
  uint8_t fixed[MOVE_BEGIN_FIXED];
  PutJournalHead(fixed, header, tableSize);
  fixed[18] = move.up ? 1 : 2;
  Put64(fixed + 19, static_cast<uint64_t>(move.start));
  Put64(fixed + 27, static_cast<uint64_t>(move.length));
  Put64(fixed + 35, static_cast<uint64_t>(move.distance));
  Put64(fixed + 43, MOVE_CHUNK_SIZE);
  // The fixed part goes into the staging block with the removed bytes, so
  // that the record is written as one body.
  std::memcpy(staging_.data(), fixed, sizeof fixed);
  if (removed > 0) std::memcpy(staging_.data() + sizeof fixed, move.removed, removed);
  status = Append(JOURNAL_MOVE_BEGIN, nullptr, 0, staging_.data(), sizeof fixed + removed);
  if (status == FILE_OK && sync_) status = files_.SyncDirectoryOf(path_.c_str());
  if (status != FILE_OK) {
    platform::BenignRegion benign;
    CloseAndRemove();
    return status;
  }
  move_ = true;
  slotBase_ = journalEnd_;
  sequence_ = 1;
  step_ = 0;
  return FILE_OK;
}

FileStatus TableJournal::Begin(int64_t tableSize, const uint8_t* header) {
  FileStatus opened = Open(tableSize);
  if (opened != FILE_OK) return opened;
  uint8_t begin[BEGIN_LENGTH];
  PutJournalHead(begin, header, tableSize);
  FileStatus status = Append(JOURNAL_BEGIN, begin, 0, begin, sizeof begin);
  if (status == FILE_OK && sync_) status = files_.SyncDirectoryOf(path_.c_str());
  if (status != FILE_OK) {
    // Nothing of the table has changed: the journal is only in the way.
    platform::BenignRegion benign;
    CloseAndRemove();
  }
  return status;
}

JournalStep TableJournal::Write(int64_t offset, const uint8_t* data, size_t length, const uint8_t* before) {
  // Bytes at or past the table's old end are cut off by a playback.
  int64_t saved = tableSize_ - offset;
  if (saved > static_cast<int64_t>(length)) saved = static_cast<int64_t>(length);
  if (saved < 0) saved = 0;
  if (move_) {
    // Every step has its record, saved bytes or not: the undo counts them.
    if (saved > 0 && before == nullptr) {
      if (static_cast<size_t>(saved) > staging_.size()) return JournalStep::kJournalFailed;
      if (!ReadAt(files_, table_, offset, staging_.data(), static_cast<size_t>(saved))) return JournalStep::kTableFailed;
      before = staging_.data();
    }
    uint8_t head[STEP_HEAD];
    Put32(head, sequence_);
    head[4] = STEP_FORWARD;
    Put32(head + 5, step_);
    Put32(head + 9, 0);
    Put64(head + 13, static_cast<uint64_t>(offset));
    const int64_t at = slotBase_ + static_cast<int64_t>(sequence_ & 1u) * static_cast<int64_t>(SLOT_SIZE);
    FileStatus status =
        WriteRecord(files_, journal_.get(), at, JOURNAL_STEP, head, sizeof head, before, static_cast<size_t>(saved));
    if (status == FILE_OK && sync_) status = files_.Sync(journal_.get());
    if (status != FILE_OK) return JournalStep::kJournalFailed;
    ++sequence_;
    ++step_;
    if (files_.Seek(table_, offset, SeekFrom::kStart) < 0) return JournalStep::kTableFailed;
    if (files_.Write(table_, data, length) != static_cast<int64_t>(length)) return JournalStep::kTableFailed;
    // A slot is taken again two steps on: its step must be on the device.
    if (sync_ && files_.Sync(table_) != FILE_OK) return JournalStep::kTableFailed;
    return JournalStep::kOk;
  }
  if (saved > 0) {
    if (before == nullptr) {
      if (static_cast<size_t>(saved) > staging_.size()) return JournalStep::kJournalFailed;
      if (!ReadAt(files_, table_, offset, staging_.data(), static_cast<size_t>(saved))) {
        return JournalStep::kTableFailed;
      }
      before = staging_.data();
    }
    uint8_t where[IMAGE_OFFSET];
    Put64(where, static_cast<uint64_t>(offset));
    if (Append(JOURNAL_IMAGE, where, sizeof where, before, static_cast<size_t>(saved)) != FILE_OK) {
      return JournalStep::kJournalFailed;
    }
  }
  if (files_.Seek(table_, offset, SeekFrom::kStart) < 0) return JournalStep::kTableFailed;
  if (files_.Write(table_, data, length) != static_cast<int64_t>(length)) return JournalStep::kTableFailed;
  return JournalStep::kOk;
}

FileStatus TableJournal::Commit() {
  if (sync_) {
    FileStatus synced = files_.Sync(table_);
    if (synced != FILE_OK) return synced;
  }
  // The commit point: an empty journal undoes nothing.
  FileStatus emptied = files_.Truncate(journal_.get(), 0);
  if (emptied != FILE_OK) return emptied;
  // The move is made and can no longer be undone. A failed sync of the
  // empty journal only means a power loss might still play the old one back.
  platform::BenignRegion benign;
  if (sync_) (void)files_.Sync(journal_.get());
  CloseAndRemove();  // an empty journal left behind is harmless
  return FILE_OK;
}

FileStatus TableJournal::Rollback() {
  if (!journal_.ok()) return FILE_OK;
  FileStatus status = PlayBack(files_, memory_, journal_.get(), table_, sync_);
  if (status != FILE_OK) {
    // The undo failed already; the journal stays for the next try.
    (void)journal_.Close();  // the failed playback is what is reported
    return status;
  }
  platform::BenignRegion benign;  // the journal is empty now
  CloseAndRemove();
  return FILE_OK;
}

void TableJournal::CloseAndRemove() {
  // The journal is empty or played back: one left behind is harmless.
  (void)journal_.Close();
  (void)files_.Delete(path_.c_str());
  if (sync_) (void)files_.SyncDirectoryOf(path_.c_str());
}

FileStatus PlayBackJournal(platform::FileSystem& files, platform::Memory& memory, const std::string& journalPath,
                           FileHandle table, bool sync) {
  FileHandle journal = platform::FILE_NO_HANDLE;
  FileStatus opened = files.OpenPrivate(journalPath.c_str(), &journal);
  if (opened == platform::FILE_NOT_FOUND) return FILE_OK;
  if (opened != FILE_OK) return opened;
  FileStatus status = PlayBack(files, memory, journal, table, sync);
  (void)files.Close(journal);  // the playback's own status is the result
  if (status == FILE_OK) {
    platform::BenignRegion benign;  // emptied: nothing left to undo
    if (files.Delete(journalPath.c_str()) == FILE_OK && sync) (void)files.SyncDirectoryOf(journalPath.c_str());
  }
  return status;
}

}  // namespace tablefile
