// The positioned reads and writes the journal's writer and its playback
// share, and the header checksum both compute: one of each.
#include "tablefile/journal_format.h"

namespace tablefile::journal {

using platform::FILE_OK;
using platform::FileHandle;
using platform::FileStatus;
using platform::SeekFrom;

bool ReadAt(platform::FileSystem& files, FileHandle file, int64_t at, uint8_t* into, size_t length) {
  if (files.Seek(file, at, SeekFrom::kStart) < 0) return false;
  return files.Read(file, into, length).Filled(length);
}

FileStatus WriteAt(platform::FileSystem& files, FileHandle file, int64_t at, const uint8_t* bytes, size_t length) {
  int64_t moved = files.Seek(file, at, SeekFrom::kStart);
  if (moved < 0) return static_cast<FileStatus>(moved);
  int64_t written = files.Write(file, bytes, length);
  if (written < 0) return static_cast<FileStatus>(written);
  if (written != static_cast<int64_t>(length)) return platform::FILE_NO_SPACE;
  return FILE_OK;
}

bool ChecksumHeader(platform::FileSystem& files, FileHandle table, int64_t headerLength,
                    uint8_t (&changing)[HEADER_CHANGING], uint32_t* crc) {
  uint32_t sum = 0;
  uint8_t header[512];
  for (int64_t at = 0; at < headerLength;) {
    const size_t piece = headerLength - at < static_cast<int64_t>(sizeof header) ? static_cast<size_t>(headerLength - at)
                                                                                : sizeof header;
    if (!ReadAt(files, table, at, header, piece)) return false;
    for (size_t i = 0; i < piece; ++i) {
      const int64_t byte = at + static_cast<int64_t>(i);
      if (byte >= HEADER_CHANGING_FROM && byte < HEADER_CHANGING_FROM + static_cast<int64_t>(HEADER_CHANGING)) {
        changing[byte - HEADER_CHANGING_FROM] = header[i];
      } else {
        sum = Crc32c(sum, header + i, 1);
      }
    }
    at += static_cast<int64_t>(piece);
  }
  *crc = sum;
  return true;
}

}  // namespace tablefile::journal
