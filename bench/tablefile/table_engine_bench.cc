// The table engine beside bare file calls on the same files: a sequential
// scan, appends written back one by one, a journaled insertion at the front
// of a large table beside a bare chunked move, and the one-pass pack beside
// a bare one-pass compaction of a copy of the same file and beside the same
// compaction writing the removed records the pack must journal to a fresh
// file (the journal's floor). Prints the figures (insertion: median of 5
// rounds; pack: medians of 15 rounds in rotated order, and the median and
// spread of the per-round ratios) and summary rows for the 1,000,000-record
// packs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/server/bench_summary.h"
#include "platform/file.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"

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
  for (size_t f = 0; f < 5; ++f) {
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
  if (engine.TableClose(id) != RESULT_OK) std::abort();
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
  platform::StatusResult OpenReadWrite(const char* path, platform::FileHandle* handle) override {
    return inner_.OpenReadWrite(path, handle);
  }
  platform::StatusResult OpenReadOnly(const char* path, platform::FileHandle* handle) override {
    return inner_.OpenReadOnly(path, handle);
  }
  platform::ReadResult Read(platform::FileHandle handle, void* buffer, size_t size) override {
    return inner_.Read(handle, buffer, size);
  }
  platform::WriteResult Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    if (skipHeader_ && atHeader_ && size == 7) {
      atHeader_ = false;
      platform::OffsetResult past = inner_.Seek(handle, 7, platform::SeekFrom::kCurrent);
      if (!past.ok()) return {past.status, 0, past.error};
      return {platform::FILE_OK, 7, {}};
    }
    return inner_.Write(handle, buffer, size);
  }
  platform::OffsetResult Seek(platform::FileHandle handle, int64_t offset, platform::SeekFrom from) override {
    atHeader_ = offset == 1 && from == platform::SeekFrom::kStart;
    return inner_.Seek(handle, offset, from);
  }
  platform::StatusResult Close(platform::FileHandle handle) override { return inner_.Close(handle); }
  platform::OffsetResult Size(platform::FileHandle handle) override { return inner_.Size(handle); }
  platform::StatusResult Extend(platform::FileHandle handle, int64_t length) override {
    return inner_.Extend(handle, length);
  }
  platform::StatusResult Lock(platform::FileHandle handle, bool exclusive) override {
    return inner_.Lock(handle, exclusive);
  }
  platform::StatusResult Identify(platform::FileHandle handle, platform::FileIdentity* identity) override {
    return inner_.Identify(handle, identity);
  }
  platform::StatusResult CreateEmpty(const char* path, platform::FileHandle* handle) override {
    return inner_.CreateEmpty(path, handle);
  }
  platform::StatusResult CreateNew(const char* path, platform::FileHandle* handle) override {
    return inner_.CreateNew(path, handle);
  }
  platform::StatusResult OpenPrivate(const char* path, platform::FileHandle* handle) override {
    return inner_.OpenPrivate(path, handle);
  }
  platform::StatusResult Delete(const char* path) override { return inner_.Delete(path); }
  platform::StatusResult Truncate(platform::FileHandle handle, int64_t length) override {
    return inner_.Truncate(handle, length);
  }
  platform::StatusResult Sync(platform::FileHandle handle) override { return inner_.Sync(handle); }
  platform::StatusResult SyncDirectoryOf(const char* path) override { return inner_.SyncDirectoryOf(path); }
  bool Exists(const char* path) override { return inner_.Exists(path); }
  platform::DirectoryListing List(const char* directory) override { return inner_.List(directory); }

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
  if (engine.TableClose(id) != RESULT_OK) std::abort();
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

// A bare move of the stretch behind the first record up by one record, last
// chunk first, in chunks of `chunkSize` bytes.
void BareMove(const std::string& path, int64_t stretch, int64_t chunkSize) {
  int fd = ::open(path.c_str(), O_RDWR);
  std::vector<char> buffer(static_cast<size_t>(chunkSize));
  int64_t end = kHeader + stretch;
  while (end > kHeader) {
    int64_t chunk = end - kHeader < chunkSize ? end - kHeader : chunkSize;
    int64_t from = end - chunk;
    if (::pread(fd, buffer.data(), static_cast<size_t>(chunk), from) != chunk) std::abort();
    if (::pwrite(fd, buffer.data(), static_cast<size_t>(chunk), from + kRecord) != chunk) std::abort();
    end = from;
  }
  ::close(fd);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Insertion(const std::string& dir) {
  const uint32_t count = 100u * 1024 * 1024 / kRecord;  // 100 MB of records
  std::string path = dir + "/insert.dbf";
  MakeTable(path, count);
  const int64_t stretch = static_cast<int64_t>(count) * kRecord + 1;
  std::string data = RecordData(0);
  std::vector<double> engine, bare8k, bareChunk;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    BareMove(path, stretch, 8192);
    bare8k.push_back(Seconds(start));
    start = Clock::now();
    BareMove(path, stretch, static_cast<int64_t>(tablefile::MOVE_CHUNK_SIZE));
    bareChunk.push_back(Seconds(start));
    MakeTable(path, count);  // the same file again
    tablefile::TableEngine tables;
    tablefile::TableId id;
    if (tables.TableOpen(path.c_str(), &id) != RESULT_OK) std::abort();
    start = Clock::now();
    if (tables.TableAddRecord(id, 1, reinterpret_cast<const uint8_t*>(data.data())) != RESULT_OK) std::abort();
    if (tables.TableFlush(id) != RESULT_OK) std::abort();
    engine.push_back(Seconds(start));
    if (tables.TableClose(id) != RESULT_OK) std::abort();
    MakeTable(path, count);
  }
  double ours = Median(engine);
  Line("insertion at record 1 of 100 MB, journaled", ours, Median(bare8k), "MB/s", stretch / ours / 1e6,
       stretch / Median(bare8k) / 1e6);
  std::printf("%-44s (bare move in %zu-byte chunks: %9.3f s, ratio %5.2f)\n", "", tablefile::MOVE_CHUNK_SIZE,
              Median(bareChunk), ours / Median(bareChunk));
}

// The end of a bare compaction: the header's count, the end marker after
// the last kept record at `end`, the cut behind it.
void EndCompaction(int fd, uint32_t kept, int64_t end) {
  uint8_t counted[4];
  Put32(counted, kept);
  if (::pwrite(fd, counted, 4, 4) != 4 || ::pwrite(fd, "\x1A", 1, end) != 1) std::abort();
  if (::ftruncate(fd, end + 1) != 0) std::abort();
}

// A bare one-pass compaction of the file at `path`: sequential reads,
// each kept record written to its final place, the header count, the end
// marker, the cut.
void BareCompaction(const std::string& path, uint32_t count) {
  int fd = ::open(path.c_str(), O_RDWR);
  const size_t perRead = 262144 / kRecord;
  std::vector<char> in(perRead * kRecord);
  std::vector<char> out(perRead * kRecord);
  int64_t write = kHeader;
  uint32_t kept = 0;
  for (uint32_t n = 0; n < count;) {
    size_t taken = count - n < perRead ? count - n : perRead;
    if (::pread(fd, in.data(), taken * kRecord, kHeader + static_cast<int64_t>(n) * kRecord) !=
        static_cast<ssize_t>(taken * kRecord)) {
      std::abort();
    }
    size_t used = 0;
    for (size_t i = 0; i < taken; ++i) {
      if (in[i * kRecord] != ' ') continue;
      std::memcpy(out.data() + used, in.data() + i * kRecord, kRecord);
      used += kRecord;
      ++kept;
    }
    if (used && ::pwrite(fd, out.data(), used, write) != static_cast<ssize_t>(used)) std::abort();
    write += static_cast<int64_t>(used);
    n += static_cast<uint32_t>(taken);
  }
  EndCompaction(fd, kept, write);
  ::close(fd);
}

// The bare compaction that also writes the removed records lying below the
// packed end (those a pack's runs overwrite, so its journal must keep them:
// `kept` records end there) to a fresh file beside the table, chunk by
// chunk, then empties and removes that file: what those bytes cost the file
// system, without the journal's own work (checksums, count blocks, holding
// records until their run).
void BareJournaledCompaction(const std::string& path, uint32_t count, uint32_t keptAll) {
  const std::string side = path + ".side";
  int fd = ::open(path.c_str(), O_RDWR);
  int journal = ::open(side.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || journal < 0) std::abort();
  const int64_t packedEnd = kHeader + static_cast<int64_t>(keptAll) * kRecord;
  const size_t perRead = 262144 / kRecord;
  std::vector<char> in(perRead * kRecord);
  std::vector<char> out(perRead * kRecord);
  std::vector<char> saved(perRead * kRecord);
  int64_t write = kHeader;
  int64_t journalEnd = 0;
  uint32_t kept = 0;
  for (uint32_t n = 0; n < count;) {
    size_t taken = count - n < perRead ? count - n : perRead;
    const int64_t at = kHeader + static_cast<int64_t>(n) * kRecord;
    if (::pread(fd, in.data(), taken * kRecord, at) != static_cast<ssize_t>(taken * kRecord)) std::abort();
    size_t used = 0;
    size_t savedBytes = 0;
    for (size_t i = 0; i < taken; ++i) {
      if (in[i * kRecord] != ' ') {
        if (at + static_cast<int64_t>(i * kRecord) < packedEnd) {
          std::memcpy(saved.data() + savedBytes, in.data() + i * kRecord, kRecord);
          savedBytes += kRecord;
        }
        continue;
      }
      std::memcpy(out.data() + used, in.data() + i * kRecord, kRecord);
      used += kRecord;
      ++kept;
    }
    if (savedBytes && ::pwrite(journal, saved.data(), savedBytes, journalEnd) != static_cast<ssize_t>(savedBytes)) {
      std::abort();
    }
    journalEnd += static_cast<int64_t>(savedBytes);
    if (used && ::pwrite(fd, out.data(), used, write) != static_cast<ssize_t>(used)) std::abort();
    write += static_cast<int64_t>(used);
    n += static_cast<uint32_t>(taken);
  }
  if (::ftruncate(journal, 0) != 0) std::abort();
  ::close(journal);
  ::unlink(side.c_str());
  EndCompaction(fd, kept, write);
  ::close(fd);
}

// The rounds of each pack figure. Each round packs three fresh copies of
// the same table, bare, floor and engine, in an order rotated from round to
// round, so that none of them always runs first (or last) after the copies.
constexpr int kPackRounds = 15;

// The seconds of one pack of a fresh copy of `master` at `copy`: 0 the bare
// compaction, 1 the journal's floor, 2 the engine. The copy's pages are
// written back before the clock starts, so that no variant pays for the
// write-back of the copy made for it.
double PackOnce(int variant, const std::string& master, const std::string& copy, uint32_t count, uint32_t keptAll,
                uint32_t* left) {
  std::filesystem::copy_file(master, copy, std::filesystem::copy_options::overwrite_existing);
  {
    int fd = ::open(copy.c_str(), O_RDWR);
    if (fd < 0 || ::fdatasync(fd) != 0) std::abort();
    ::close(fd);
  }
  auto start = Clock::now();
  if (variant == 0) {
    BareCompaction(copy, count);
  } else if (variant == 1) {
    BareJournaledCompaction(copy, count, keptAll);
  } else {
    tablefile::TableEngine tables;
    tablefile::TableId id;
    if (tables.TableOpen(copy.c_str(), &id) != RESULT_OK) std::abort();
    start = Clock::now();
    if (tables.TablePack(id, left) != RESULT_OK) std::abort();
    const double took = Seconds(start);
    if (tables.TableClose(id) != RESULT_OK) std::abort();
    return took;
  }
  return Seconds(start);
}

// The three packs of one table: the seconds of each round per variant.
struct PackRounds {
  std::vector<double> seconds[3];
  uint64_t sizes[3] = {};
  uint32_t left = 0;
};

PackRounds RunPackRounds(const std::string& dir, uint32_t count, uint32_t markEvery) {
  const std::string master = dir + "/pack_master.dbf";
  const std::string copy = dir + "/pack.dbf";
  MakeTable(master, count, markEvery);
  PackRounds rounds;
  for (int round = 0; round < kPackRounds; ++round) {
    for (int place = 0; place < 3; ++place) {
      const int variant = (round + place) % 3;
      rounds.seconds[variant].push_back(PackOnce(variant, master, copy, count, count - count / markEvery, &rounds.left));
      rounds.sizes[variant] = std::filesystem::file_size(copy);
    }
  }
  std::filesystem::remove(master);
  std::filesystem::remove(copy);
  if (rounds.sizes[0] != rounds.sizes[1] || rounds.sizes[0] != rounds.sizes[2]) std::abort();
  return rounds;
}

// Prints the figures of one table's packs (the seconds' medians, the
// median of the per-round ratios and their spread); gives the engine's
// median seconds.
double Pack(const std::string& dir, uint32_t count, uint32_t markEvery, const char* what) {
  const PackRounds rounds = RunPackRounds(dir, count, markEvery);
  const double engine = Median(rounds.seconds[2]);
  const double bare = Median(rounds.seconds[0]);
  const double floor = Median(rounds.seconds[1]);
  const RatioSpread overBare = Ratios(rounds.seconds[2], rounds.seconds[0]);
  const RatioSpread overFloor = Ratios(rounds.seconds[2], rounds.seconds[1]);
  char label[96];
  std::snprintf(label, sizeof label, "pack, %s", what);
  std::printf("%-44s engine %9.3f s  bare %9.3f s  ratio %5.2f (rounds %.2f-%.2f)\n", label, engine, bare,
              overBare.median, overBare.lowest, overBare.highest);
  std::printf("%-44s (%u records left; bare with the removed records below the end written to a fresh file:"
              " %.3f s, ratio %.2f (rounds %.2f-%.2f); medians of %d rounds, ratios per round)\n",
              "", rounds.left, floor, overFloor.median, overFloor.lowest, overFloor.highest, kPackRounds);
  if (count >= 1000000) {
    Summary(label, Fixed(engine, 3, "s"), "bare one-pass compaction " + Fixed(bare, 3, "s"), overBare.median,
            "at most 1.5 x");
    Summary(std::string(label) + ", beside the journal's floor", Fixed(engine, 3, "s"),
            "bare compaction writing the removed records below the end to a fresh file " + Fixed(floor, 3, "s"),
            overFloor.median, "");
  }
  return engine;
}

}  // namespace

// The header's date and count (7 bytes at offset 1) written a million
// times: by pwrite, as the engine writes it, beside a store into a shared
// mapping of the file's first page, what a mapping whose faults were caught
// (a SIGBUS handler, for a file another program cuts) would cost on its
// normal path, and beside the same pwrite with an fstat before it (the
// engine's check that the file was not cut or replaced).
void HeaderWrites(const std::string& dir) {
  const int writes = 1000000;
  const std::string path = dir + "/header.dbf";
  MakeTable(path, 10);
  int fd = ::open(path.c_str(), O_RDWR);
  uint8_t bytes[7] = {124, 12, 24, 0, 0, 0, 0};
  auto timed = [&](auto write) {
    auto start = Clock::now();
    for (int i = 0; i < writes; ++i) {
      bytes[3] = static_cast<uint8_t>(i);
      write();
    }
    return Seconds(start);
  };
  double byPwrite = 1e9, byMapping = 1e9, withCheck = 1e9;
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) std::abort();
  auto* head = static_cast<uint8_t*>(page);
  for (int round = 0; round < 3; ++round) {
    byPwrite = std::min(byPwrite, timed([&] {
      if (::pwrite(fd, bytes, sizeof bytes, 1) != static_cast<ssize_t>(sizeof bytes)) std::abort();
    }));
    byMapping = std::min(byMapping, timed([&] { std::memcpy(head + 1, bytes, sizeof bytes); }));
    withCheck = std::min(withCheck, timed([&] {
      struct stat info {};
      if (::fstat(fd, &info) != 0 || ::pwrite(fd, bytes, sizeof bytes, 1) != static_cast<ssize_t>(sizeof bytes)) std::abort();
    }));
  }
  ::munmap(page, 4096);
  ::close(fd);
  std::printf("%-44s pwrite %6.0f ns  mapped store %6.1f ns  fstat + pwrite %6.0f ns\n",
              "header count write, 1,000,000 times", byPwrite * 1e9 / writes, byMapping * 1e9 / writes,
              withCheck * 1e9 / writes);
}

// With the argument "pack", only the packs are measured.
int main(int argc, char** argv) {
  const bool packOnly = argc > 1 && std::strcmp(argv[1], "pack") == 0;
  char pattern[] = "/tmp/bench_table_engine.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  std::string dir = made;
  std::printf("table engine beside bare file calls (same files, same run)\n");
  if (!packOnly) {
    Scan(dir);
    Appends(dir);
    HeaderWrites(dir);
    Insertion(dir);
  }
  double small = Pack(dir, 100000, 10, "100,000 records, 10% marked");
  Pack(dir, 100000, 2, "100,000 records, 50% marked");
  double large = Pack(dir, 1000000, 10, "1,000,000 records, 10% marked");
  Pack(dir, 1000000, 2, "1,000,000 records, 50% marked");
  std::printf("%-44s ten times the records: %.1f times the time\n", "pack, linearity", large / small);
  std::filesystem::remove_all(dir);
  return 0;
}
