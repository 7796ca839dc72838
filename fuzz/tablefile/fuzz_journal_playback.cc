// A hostile journal beside a table: a real move (an insertion, a removal or
// a pack) on a table of two move chunks is cut off after a write the input
// chooses, its journal changed where the input says, its checksums made
// right again when the input asks (a hand-made journal), and a fresh engine
// opens the table. Whatever the open answers, nothing may crash or read or
// write out of bounds, and the table, when it opens, can be counted and read.
//
// Input: the move (byte 0 % 3), the write it is cut off after (bytes 1-2),
// whether to make the checksums right (byte 3 & 1), then pairs of a journal
// offset (2 bytes) and a byte to xor there. The files live in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fault.h"
#include "platform/memory_files.h"
#include "tablefile/journal_format.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"

namespace {

using namespace tablefile;
using namespace tablefile::journal;

constexpr int kRecords = 30000;  // 10-byte records: two move chunks
constexpr size_t kHeader = 32 + 2 * 32 + 1;

std::string MakeTable() {
  std::string header(kHeader, '\0');
  header[0] = 0x03;
  const uint32_t count = kRecords;
  for (int i = 0; i < 4; ++i) header[4 + static_cast<size_t>(i)] = static_cast<char>(count >> (8 * i));
  header[8] = static_cast<char>(kHeader & 0xFF);
  header[9] = static_cast<char>(kHeader >> 8);
  header[10] = 10;
  const char* names[2] = {"A", "B"};
  const uint8_t lengths[2] = {4, 5};
  for (size_t f = 0; f < 2; ++f) {
    char* d = header.data() + 32 + 32 * f;
    std::memcpy(d, names[f], 1);
    d[11] = 'C';
    d[16] = static_cast<char>(lengths[f]);
  }
  header[kHeader - 1] = 0x0D;
  std::string table = header;
  for (int i = 1; i <= kRecords; ++i) {
    char record[16];
    std::snprintf(record, sizeof record, "%c%09d", i % 4 == 0 ? '*' : ' ', i);
    table.append(record, 10);
  }
  table += '\x1A';
  return table;
}

// Makes the checksums of the count blocks and of every record whose frame
// can be walked right for the bytes they now hold.
void Reseal(std::string& journal) {
  auto* bytes = reinterpret_cast<uint8_t*>(journal.data());
  const size_t size = journal.size();
  if (size < static_cast<size_t>(FIRST_AT) + RECORD_HEAD) return;
  for (size_t block = 0; block < COUNT_BLOCKS; ++block) {
    Put32(bytes + block * COUNT_SIZE, CountChecksum(bytes + block * COUNT_SIZE));
  }
  static const uint8_t noNonce[NONCE_SIZE] = {};
  const size_t firstAt = static_cast<size_t>(FIRST_AT);
  const size_t firstPayload = Get32(bytes + firstAt + 4);
  if (firstAt + RECORD_HEAD + firstPayload > size || firstPayload < FIRST_FIXED) return;
  Put32(bytes + firstAt,
        RecordChecksum(noNonce, bytes[firstAt + 8], nullptr, 0, bytes + firstAt + RECORD_HEAD, firstPayload));
  const uint8_t* nonce = bytes + firstAt + RECORD_HEAD + 5;
  const bool slots = bytes[firstAt + 8] == JOURNAL_MOVE_BEGIN;
  size_t at = firstAt + RECORD_HEAD + firstPayload;
  for (int guard = 0; guard < 4096 && at + RECORD_HEAD <= size; ++guard) {
    const size_t payload = Get32(bytes + at + 4);
    if (at + RECORD_HEAD + payload > size) break;
    const uint8_t type = bytes[at + 8];
    const uint8_t* p = bytes + at + RECORD_HEAD;
    size_t fixed = 0;
    int64_t offset = 0;
    size_t written = 0;
    if (type == JOURNAL_STEP && payload >= STEP_FIXED) {
      fixed = STEP_FIXED;
      offset = static_cast<int64_t>(Get64(p + 13));
      written = Get32(p + 21);
    } else if (type == JOURNAL_IMAGE && payload >= IMAGE_FIXED) {
      fixed = IMAGE_FIXED;
      offset = static_cast<int64_t>(Get64(p + 4));
      written = Get32(p + 12);
    } else if (type == JOURNAL_RUN && payload >= RUN_FIXED) {
      fixed = RUN_FIXED;
      offset = static_cast<int64_t>(Get64(p + 22));
      written = Get32(p + 30);
    }
    if (fixed > 0 && offset >= 0 && written <= JOURNAL_MAX_IMAGE) {
      const size_t head = fixed + 4 * PagesOf(offset, written);
      if (head <= payload) Put32(bytes + at, RecordChecksum(nonce, type, p, head, p + head, payload - head));
    }
    at = slots ? at + SLOT_SIZE : at + RECORD_HEAD + (payload == 0 ? 1 : payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const std::string original = MakeTable();
  const int op = data[0] % 3;
  const int64_t cutAfter = 1 + (data[1] | (data[2] << 8)) % 64;
  const bool reseal = (data[3] & 1) != 0;
  const std::string path = "t.dbf";
  const std::string journalPath = path + JOURNAL_SUFFIX;
  platform::MemoryFileSystem files;
  files.Create(path, original);
  {
    platform::FaultInjector faults(files, platform::RealMemory());
    TableEngine engine(faults.files(), faults.memory());
    TableId id = NO_TABLE;
    if (engine.TableOpen(path.c_str(), &id) != RESULT_OK) std::abort();
    faults.FailNth(platform::FaultCall::kWrite, cutAfter, true);
    const uint8_t added[9] = {'f', 'u', 'z', 'z', 'e', 'd', '!', '!', '!'};
    uint32_t count = 0;
    if (op == 0 && engine.TableAddRecord(id, 1, added) == RESULT_OK) (void)engine.TableFlush(id);
    if (op == 1) (void)engine.TableRemoveRecord(id, 2);
    if (op == 2) (void)engine.TablePack(id, &count);
    (void)engine.TableClose(id);
  }
  const std::string* left = files.Contents(journalPath);
  if (left == nullptr) return 0;
  std::string journal = *left;
  for (size_t i = 4; i + 2 < size && !journal.empty(); i += 3) {
    const size_t at = static_cast<size_t>(data[i] | (data[i + 1] << 8)) % journal.size();
    journal[at] = static_cast<char>(journal[at] ^ static_cast<char>(data[i + 2]));
  }
  if (reseal) Reseal(journal);
  files.Create(journalPath, journal);

  TableEngine engine(files, platform::RealMemory());
  TableId id = NO_TABLE;
  if (engine.TableOpen(path.c_str(), &id) != RESULT_OK) return 0;
  uint32_t count = 0;
  if (engine.TableCount(id, &count) != RESULT_OK) std::abort();
  uint8_t record[9];
  uint8_t deleted = 0;
  if (count > 0) (void)engine.TableReadRecord(id, count, record, &deleted);
  (void)engine.TableClose(id);
  return 0;
}
