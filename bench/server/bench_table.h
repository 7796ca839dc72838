// The table the tablink benchmarks scan and append to: five fields of the
// four types, records numbered in their texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host/tablink_client.h"

namespace {

struct BenchField {
  const char* name;
  char type;
  uint8_t width;
  uint8_t decimals;
};
const BenchField kFields[] = {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0},
                              {"CODE", 'C', 6, 0}};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

size_t DataLength() {
  size_t length = 0;
  for (const BenchField& f : kFields) length += f.width;
  return length;
}

// A table of `records` records (0 for an empty one).
void WriteTable(const std::string& path, uint32_t records) {
  const size_t headerLength = 32 + 32 * kFieldCount + 1;
  const size_t recordLength = 1 + DataLength();
  std::string header(32, '\0');
  header[0] = 0x03;
  header[1] = 124;
  header[2] = 1;
  header[3] = 1;
  std::memcpy(&header[4], &records, 4);
  uint16_t h = static_cast<uint16_t>(headerLength), r = static_cast<uint16_t>(recordLength);
  std::memcpy(&header[8], &h, 2);
  std::memcpy(&header[10], &r, 2);
  for (const BenchField& f : kFields) {
    std::string d(32, '\0');
    std::memcpy(d.data(), f.name, std::strlen(f.name));
    d[11] = f.type;
    d[16] = static_cast<char>(f.width);
    d[17] = static_cast<char>(f.decimals);
    header += d;
  }
  header += '\x0D';
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::string block;
  char record[128];
  for (uint32_t n = 1; n <= records; ++n) {
    int day = static_cast<int>(n % 28) + 1, month = static_cast<int>(n % 12) + 1;
    std::snprintf(record, sizeof record, " %-20.20s%10.2f%04d%02d%02d%c%-6.6s", ("customer " + std::to_string(n)).c_str(),
                  (n % 100000) / 100.0, 1950 + static_cast<int>(n % 70), month, day, n % 3 ? 'T' : 'F', "AB12");
    block.append(record, recordLength);
    if (block.size() > (1 << 20)) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  block += '\x1A';
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Reserves a slot and opens the table `path` in it; a failure is said on
// standard error under the name `bench`.
uint16_t OpenSlot(host::tablink::TablinkClient& client, const std::string& path, const char* bench) {
  auto slot = client.Reserve();
  client.SetName(slot->WordAt(0), path);
  auto open = client.Open(slot->WordAt(0));
  if (!open || !open->reply.ok()) std::fprintf(stderr, "%s: cannot open %s\n", bench, path.c_str());
  return slot->WordAt(0);
}

}  // namespace
