// dBASE III table files built byte by byte for tests: the header, the
// field descriptors, the records and the end marker, each part open to
// being laid out wrong on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/little_endian.h"

namespace testsupport {

struct FieldLayout {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals = 0;
};

struct TableOptions {
  uint8_t version = 0x03;
  uint8_t year = 124;  // 2024
  uint8_t month = 5;
  uint8_t day = 17;
  int64_t countOverride = -1;      // header record count, when not the number of records
  std::string headerEnd = "\x0D";  // bytes after the descriptors
  bool endMarker = true;           // 0x1A after the records
  std::string trailing;            // bytes after the marker
  int recordLengthDelta = 0;       // header record length minus the true one
  int headerLengthDelta = 0;       // header length minus the true one
};

inline size_t RecordLength(const std::vector<FieldLayout>& fields) {
  size_t length = 1;
  for (const FieldLayout& field : fields) length += field.length;
  return length;
}

// A table file: each record is its deletion byte followed by its data.
inline std::string BuildTable(const std::vector<FieldLayout>& fields, const std::vector<std::string>& records,
                              const TableOptions& options = {}) {
  const size_t recordLength = RecordLength(fields);
  const size_t headerLength = 32 + 32 * fields.size() + options.headerEnd.size();
  std::string bytes(32, '\0');
  bytes[0] = static_cast<char>(options.version);
  bytes[1] = static_cast<char>(options.year);
  bytes[2] = static_cast<char>(options.month);
  bytes[3] = static_cast<char>(options.day);
  Put32(bytes, 4, options.countOverride >= 0 ? static_cast<uint32_t>(options.countOverride)
                                             : static_cast<uint32_t>(records.size()));
  Put16(bytes, 8, static_cast<uint32_t>(static_cast<int>(headerLength) + options.headerLengthDelta));
  Put16(bytes, 10, static_cast<uint32_t>(static_cast<int>(recordLength) + options.recordLengthDelta));
  for (const FieldLayout& field : fields) {
    std::string descriptor(32, '\0');
    std::memcpy(descriptor.data(), field.name.data(), field.name.size() < 10 ? field.name.size() : 10);
    descriptor[11] = field.type;
    descriptor[16] = static_cast<char>(field.length);
    descriptor[17] = static_cast<char>(field.decimals);
    bytes += descriptor;
  }
  bytes += options.headerEnd;
  for (const std::string& record : records) {
    std::string padded = record;
    padded.resize(recordLength, ' ');
    bytes += padded;
  }
  if (options.endMarker) bytes += '\x1A';
  bytes += options.trailing;
  return bytes;
}

// A record of the given fields: active unless `deleted`, each value padded
// or cut to its field's width.
inline std::string Record(const std::vector<FieldLayout>& fields, const std::vector<std::string>& values,
                          bool deleted = false) {
  std::string record(1, deleted ? '*' : ' ');
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string value = i < values.size() ? values[i] : "";
    value.resize(fields[i].length, ' ');
    record += value;
  }
  return record;
}

}  // namespace testsupport
