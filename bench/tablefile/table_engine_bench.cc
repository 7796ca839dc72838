// The table engine beside bare file calls on the same files: a sequential
// scan, appends written back one by one, an insertion at the front of a
// large table, and the server's pack pattern. Prints the figures.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tablefile/table_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using tablefile::RESULT_OK;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Fields C 30, C 20, N 12.2, D, L: record length 72, header length 193.
constexpr uint32_t kRecord = 72;
constexpr uint32_t kHeader = 32 + 5 * 32 + 1;

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string RecordData(uint32_t i) {
  char text[80];
  std::snprintf(text, sizeof text, "%-30s%-20s%12.2f%08u%c", ("customer " + std::to_string(i)).c_str(),
                ("city " + std::to_string(i % 977)).c_str(), i * 0.25, 19000101 + i % 1000000, i % 2 ? 'T' : 'F');
  return std::string(text, kRecord - 1);
}

// Writes a table of `count` records; every `markEvery`-th record (counting
// from 1) is marked deleted when markEvery > 0.
void MakeTable(const std::string& path, uint32_t count, uint32_t markEvery = 0) {
  std::vector<uint8_t> header(kHeader, 0);
  header[0] = 0x03;
  header[1] = 124;
  header[2] = 1;
  header[3] = 1;
  Put32(&header[4], count);
  Put16(&header[8], kHeader);
  Put16(&header[10], kRecord);
  struct Field {
    const char* name;
    char type;
    uint8_t length, decimals;
  } fields[] = {{"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0}, {"AMOUNT", 'N', 12, 2}, {"SINCE", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}};
  for (int f = 0; f < 5; ++f) {
    uint8_t* d = &header[32 + 32 * f];
    std::memcpy(d, fields[f].name, std::strlen(fields[f].name));
    d[11] = static_cast<uint8_t>(fields[f].type);
    d[16] = fields[f].length;
    d[17] = fields[f].decimals;
  }
  header[kHeader - 1] = 0x0D;
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), out);
  std::string block;
  for (uint32_t i = 1; i <= count; ++i) {
    block += (markEvery && i % markEvery == 0) ? '*' : ' ';
    block += RecordData(i);
    if (block.size() > (1 << 20)) {
      std::fwrite(block.data(), 1, block.size(), out);
      block.clear();
    }
  }
  block += '\x1A';
  std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
}

void Line(const char* what, double engine, double reference, const char* unit, double engineRate, double referenceRate) {
  std::printf("%-44s engine %9.3f s  bare %9.3f s  ratio %5.2f", what, engine, reference, engine / reference);
  if (unit) std::printf("   (%.0f vs %.0f %s)", engineRate, referenceRate, unit);
  std::printf("\n");
}

void Scan(const std::string& dir) {
  const uint32_t count = 1000000;
  std::string path = dir + "/scan.dbf";
  MakeTable(path, count);
  // Bare reference: read the whole file sequentially in pieces of the
  // engine's buffer size (1024 bytes for 71 bytes of data).
  auto bare = [&] {
    int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1024);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  };
  bare();  // warm the page cache
  auto start = Clock::now();
  bare();
  double reference = Seconds(start);

  tablefile::TableEngine engine;
  tablefile::TableId id;
  if (engine.TableOpen(path.c_str(), &id) != RESULT_OK) std::abort();
  uint8_t data[kRecord];
  uint8_t deleted;
  start = Clock::now();
  for (uint32_t n = 1; n <= count; ++n) {
    if (engine.TableReadRecord(id, n, data, &deleted) != RESULT_OK) std::abort();
  }
  double took = Seconds(start);
  engine.TableClose(id);
  Line("scan of 1,000,000 records (TableReadRecord)", took, reference, "records/s", count / took, count / reference);
  // The floor of a sequential scan: the records read in 64 KiB pieces,
  // each record's data copied out and its deletion byte looked at, as a
  // scan must deliver them; the copy's length is known at run time only,
  // as it is to the engine, which serves any record length.
  double wide = 1e9;
  uint64_t marks = 0;
  for (int round = 0; round < 3; ++round) {
    start = Clock::now();
    int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(65536 / kRecord * kRecord);
    ::lseek(fd, kHeader, SEEK_SET);
    uint32_t left = count;
    volatile size_t lengthAtRunTime = kRecord - 1;
    const size_t length = lengthAtRunTime;
    while (left > 0) {
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < static_cast<ssize_t>(kRecord)) break;
      for (size_t at = 0; at + kRecord <= static_cast<size_t>(got) && left > 0; at += kRecord, --left) {
        std::memcpy(data, &buffer[at + 1], length);
        marks += buffer[at] != ' ';
      }
    }
    ::close(fd);
    wide = std::min(wide, Seconds(start));
  }
  if (marks != 0) std::printf("(marked records in the scan table?)\n");
  Line("  the same beside bare 64 KiB reads", took, wide, nullptr, 0, 0);
}

// Forwards every file call; with `skipHeader`, a write of the 7 header
// bytes at offset 1 is answered without being made, which is the engine as
// it was when the header was written at close only (the reference for the
// cost of writing it with every change).
class ForwardingFiles : public platform::FileSystem {
 public:
  explicit ForwardingFiles(bool skipHeader) : skipHeader_(skipHeader) {}
  platform::FileStatus OpenReadWrite(const char* path, platform::FileHandle* handle) override {
    return inner_.OpenReadWrite(path, handle);
  }
  platform::FileStatus OpenReadOnly(const char* path, platform::FileHandle* handle) override {
    return inner_.OpenReadOnly(path, handle);
  }
  int64_t Read(platform::FileHandle handle, void* buffer, size_t size) override {
    return inner_.Read(handle, buffer, size);
  }
  int64_t Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    if (skipHeader_ && atHeader_ && size == 7) {
      atHeader_ = false;
      return inner_.Seek(handle, 7, platform::SeekFrom::kCurrent) >= 0 ? 7 : -1;
    }
    return inner_.Write(handle, buffer, size);
  }
  int64_t Seek(platform::FileHandle handle, int64_t offset, platform::SeekFrom from) override {
    atHeader_ = offset == 1 && from == platform::SeekFrom::kStart;
    return inner_.Seek(handle, offset, from);
  }
  platform::FileStatus Close(platform::FileHandle handle) override { return inner_.Close(handle); }
  int64_t Size(platform::FileHandle handle) override { return inner_.Size(handle); }
  platform::FileStatus Extend(platform::FileHandle handle, int64_t length) override {
    return inner_.Extend(handle, length);
  }
  platform::FileStatus Lock(platform::FileHandle handle, bool exclusive) override {
    return inner_.Lock(handle, exclusive);
  }
  platform::FileStatus Identify(platform::FileHandle handle, platform::FileIdentity* identity) override {
    return inner_.Identify(handle, identity);
  }

 private:
  platform::FileSystem& inner_ = platform::RealFileSystem();
  bool skipHeader_;
  bool atHeader_ = false;
};

// Seconds for `appends` records added and written back one by one.
double EngineAppends(const std::string& path, uint32_t appends, bool skipHeader) {
  MakeTable(path, 0);
  std::string data = RecordData(7);
  ForwardingFiles files(skipHeader);
  tablefile::TableEngine engine(files);
  tablefile::TableId id;
  if (engine.TableOpen(path.c_str(), &id) != RESULT_OK) std::abort();
  auto start = Clock::now();
  for (uint32_t i = 1; i <= appends; ++i) {
    if (engine.TableAddRecord(id, i, reinterpret_cast<const uint8_t*>(data.data())) != RESULT_OK) std::abort();
    if (engine.TableFlush(id) != RESULT_OK) std::abort();
  }
  double took = Seconds(start);
  engine.TableClose(id);
  return took;
}

void Appends(const std::string& dir) {
  const uint32_t appends = 100000;
  std::string enginePath = dir + "/append.dbf";
  std::string barePath = dir + "/append_bare.dbf";
  MakeTable(barePath, 0);
  std::string data = RecordData(7);
  // Bare reference: position at the end marker and write the record and a
  // new marker, once per record.
  int fd = ::open(barePath.c_str(), O_RDWR);
  std::string piece = " " + data + "\x1A";
  auto start = Clock::now();
  for (uint32_t i = 0; i < appends; ++i) {
    ::lseek(fd, kHeader + static_cast<off_t>(i) * kRecord, SEEK_SET);
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) std::abort();
  }
  double reference = Seconds(start);
  ::close(fd);

  // The engine as it is (header count written with every append) beside
  // the engine with that write left out, alternating, best of five each.
  double took = 1e9, headerAtClose = 1e9;
  for (int round = 0; round < 5; ++round) {
    took = std::min(took, EngineAppends(enginePath, appends, false));
    headerAtClose = std::min(headerAtClose, EngineAppends(enginePath, appends, true));
  }
  Line("100,000 appends, each written back", took, reference, "records/s", appends / took, appends / reference);
  std::printf("%-44s engine %9.3f s  header at close only %9.3f s  ratio %5.2f\n",
              "  the header count written with each append", took, headerAtClose, took / headerAtClose);
}

void Insertion(const std::string& dir) {
  const uint32_t count = 100u * 1024 * 1024 / kRecord;  // 100 MB of records
  std::string path = dir + "/insert.dbf";
  MakeTable(path, count);
  const int64_t stretch = static_cast<int64_t>(count) * kRecord + 1;
  // Bare reference: the same bytes moved up by one record, last 8192-byte
  // chunk first.
  auto bareMove = [&] {
    int fd = ::open(path.c_str(), O_RDWR);
    std::vector<char> buffer(8192);
    int64_t end = kHeader + stretch;
    while (end > kHeader) {
      int64_t chunk = end - kHeader < 8192 ? end - kHeader : 8192;
      int64_t from = end - chunk;
      if (::pread(fd, buffer.data(), chunk, from) != chunk) std::abort();
      if (::pwrite(fd, buffer.data(), chunk, from + kRecord) != chunk) std::abort();
      end = from;
    }
    ::close(fd);
  };
  std::string data = RecordData(0);
  double best = 1e9, bestReference = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    bareMove();
    double reference = Seconds(start);
    if (reference < bestReference) bestReference = reference;
    tablefile::TableEngine engine;
    tablefile::TableId id;
    if (engine.TableOpen(path.c_str(), &id) != RESULT_OK) std::abort();
    start = Clock::now();
    if (engine.TableAddRecord(id, 1, reinterpret_cast<const uint8_t*>(data.data())) != RESULT_OK) std::abort();
    if (engine.TableFlush(id) != RESULT_OK) std::abort();
    double took = Seconds(start);
    if (took < best) best = took;
    engine.TableClose(id);
    MakeTable(path, count);  // the same file again for the next round
  }
  Line("insertion at record 1 of a 100 MB table", best, bestReference, "MB/s",
       stretch / best / 1e6, stretch / bestReference / 1e6);
}

void Pack(const std::string& dir, uint32_t count, uint32_t markEvery, const char* what) {
  std::string path = dir + "/pack.dbf";
  MakeTable(path, count, markEvery);
  // Reference: one sequential pass over the same file with bare reads.
  auto start = Clock::now();
  {
    int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1024);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  double reference = Seconds(start);
  tablefile::TableEngine engine;
  tablefile::TableId id;
  if (engine.TableOpen(path.c_str(), &id) != RESULT_OK) std::abort();
  uint32_t visible = 0;
  engine.TableCount(id, &visible);
  uint8_t data[kRecord];
  uint8_t deleted;
  uint32_t removed = 0;
  double moved = 0;
  start = Clock::now();
  for (uint32_t n = visible; n >= 1; --n) {
    if (engine.TableReadRecord(id, n, data, &deleted) != RESULT_OK) std::abort();
    if (deleted) {
      uint32_t before = 0;
      engine.TableCount(id, &before);
      moved += static_cast<double>(before - n) * kRecord + 1;
      if (engine.TableRemoveRecord(id, n) != RESULT_OK) std::abort();
      ++removed;
    }
  }
  double took = Seconds(start);
  engine.TableClose(id);
  char label[96];
  std::snprintf(label, sizeof label, "pack, %s", what);
  std::printf("%-44s engine %9.3f s  one bare pass %7.3f s  ratio %7.1f   (%u removed, %.1f MB moved)\n", label,
              took, reference, took / reference, removed, moved / 1e6);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_table_engine.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  std::string dir = made;
  std::printf("table engine beside bare file calls (same files, same run)\n");
  Scan(dir);
  Appends(dir);
  Insertion(dir);
  Pack(dir, 100000, 10, "100,000 records, 10% marked");
  Pack(dir, 100000, 2, "100,000 records, 50% marked");
  Pack(dir, 50000, 10, "50,000 records, 10% marked");
  Pack(dir, 50000, 2, "50,000 records, 50% marked");
  std::filesystem::remove_all(dir);
  return 0;
}
