// The positioned reads and writes the journal's writer and its playback
// share, the record writes both make, and the header checksum both compute:
// one of each.
#include <cstring>

#include "tablefile/journal_format.h"

namespace tablefile::journal {

using platform::FILE_OK;
using platform::FileHandle;
using platform::FileStatus;
using platform::SeekFrom;
using platform::StatusResult;

namespace {

// A write's outcome as one status: the failure's own when nothing was
// written, FILE_NO_SPACE when only part of it was (a short write).
StatusResult WrittenStatus(const platform::WriteResult& written, size_t length) {
  if (written.Wrote(length)) return FILE_OK;
  // A write that reports success yet moved no bytes, and a failure after some bytes went out, both
  // fall through to FILE_NO_SPACE; the error context goes along either way.
  if (written.count == 0 && !written.ok()) return {written.status, written.error};
  return {platform::FILE_NO_SPACE, written.error};
}

}  // namespace

// Seeks, then reads from there, so the handle's own position moves. All `length` bytes must
// arrive: a short read counts as a failure, and `into` may then be partly filled.
StatusResult ReadAt(platform::FileSystem& files, FileHandle file, int64_t at, uint8_t* into, size_t length) {
  const platform::OffsetResult moved = files.Seek(file, at, SeekFrom::kStart);
  if (!moved.ok()) return {moved.status, moved.error};
  const platform::ReadResult got = files.Read(file, into, length);
  if (got.Filled(length)) return FILE_OK;
  // A read cut short by the file's end can still have an ok status; passing that on would let the
  // caller take a half-filled buffer for a full one.
  return {got.ok() ? platform::FILE_IO_ERROR : got.status, got.error};
}

StatusResult WriteAt(platform::FileSystem& files, FileHandle file, int64_t at, const uint8_t* bytes, size_t length) {
  const platform::OffsetResult moved = files.Seek(file, at, SeekFrom::kStart);
  if (!moved.ok()) return {moved.status, moved.error};
  return WrittenStatus(files.Write(file, bytes, length), length);
}

// Lays out checksum (bytes 0-3), length (4-7), type (8) and head in one frame, written at `at`;
// the body follows in a second write, straight from the caller's buffer.
StatusResult WriteRecord(platform::FileSystem& files, FileHandle journal, int64_t at, const uint8_t* nonce, uint8_t type,
                       const uint8_t* head, size_t headLength, const uint8_t* body, size_t bodyLength) {
  uint8_t frame[RECORD_HEAD + MAX_HEAD];
  // Must come before the copy below, since `frame` has room for MAX_HEAD bytes of head and no
  // more.
  if (headLength > MAX_HEAD) return platform::FILE_INVALID;
  Put32(frame, RecordChecksum(nonce, type, head, headLength, body, bodyLength));
  // Counts head and body together, without the RECORD_HEAD bytes in front of them.
  Put32(frame + 4, static_cast<uint32_t>(headLength + bodyLength));
  frame[8] = type;
  if (headLength > 0) std::memcpy(frame + RECORD_HEAD, head, headLength);
  StatusResult status = WriteAt(files, journal, at, frame, RECORD_HEAD + headLength);
  if (!status.ok() || bodyLength == 0) return status;
  // No seek is needed: the write before left the position right behind the head, where the body
  // belongs.
  return WrittenStatus(files.Write(journal, body, bodyLength), bodyLength);
}

// Fills the fixed fields, which end at byte 25, then adds the page checksums from STEP_FIXED on.
// Returns the head's whole length; `head` must have room for a checksum per page.
size_t PutStepHead(uint8_t* head, uint32_t sequence, uint8_t phase, uint32_t number, uint32_t done, int64_t offset,
                   const uint8_t* data, size_t length) {
  Put32(head, sequence);
  head[4] = phase;
  Put32(head + 5, number);
  Put32(head + 9, done);
  Put64(head + 13, static_cast<uint64_t>(offset));
  Put32(head + 21, static_cast<uint32_t>(length));
  return PutPageChecksums(head, STEP_FIXED, offset, data, length);
}

// Puts one 4-byte checksum per page piece behind the first `fixed` bytes and returns where they
// end: with `fixed` 25 and three pages they go to 25, 29 and 33, and the result is 37.
size_t PutPageChecksums(uint8_t* head, size_t fixed, int64_t offset, const uint8_t* data, size_t length) {
  ForEachPage(offset, length, [&](size_t index, size_t from, size_t bytes) {
    Put32(head + fixed + 4 * index, PageChecksum(data + from, bytes));
  });
  return fixed + 4 * PagesOf(offset, length);
}

// Reads the header in pieces of up to 512 bytes (1300 bytes go as 512, 512 and 276). Bytes in the
// changing range are copied to `changing` and left out of the sum, so altering them does not alter
// the checksum. `*crc` is set only on success, while `changing` may be partly filled after a
// failure.
StatusResult ChecksumHeader(platform::FileSystem& files, FileHandle table, int64_t headerLength,
                            uint8_t (&changing)[HEADER_CHANGING], uint32_t* crc) {
  uint32_t sum = 0;
  uint8_t header[512];
  for (int64_t at = 0; at < headerLength;) {
    const size_t piece = headerLength - at < static_cast<int64_t>(sizeof header) ? static_cast<size_t>(headerLength - at)
                                                                                : sizeof header;
    if (StatusResult got = ReadAt(files, table, at, header, piece); !got.ok()) return got;
    for (size_t i = 0; i < piece; ++i) {
      const int64_t byte = at + static_cast<int64_t>(i);
      // Compares the position in the file, not the index in the piece, so a range that crosses a
      // piece boundary is still split correctly.
      if (byte >= HEADER_CHANGING_FROM && byte < HEADER_CHANGING_FROM + static_cast<int64_t>(HEADER_CHANGING)) {
        changing[byte - HEADER_CHANGING_FROM] = header[i];
      } else {
        sum = Crc32c(sum, header + i, 1);
      }
    }
    at += static_cast<int64_t>(piece);
  }
  *crc = sum;
  return FILE_OK;
}

}  // namespace tablefile::journal
