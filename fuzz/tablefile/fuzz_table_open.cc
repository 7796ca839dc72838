// Opens arbitrary bytes as a table with a memo file, reads every record and
// every memo field, then appends, removes and closes.
//
// Input: two bytes (little-endian) giving the table file's length, the
// table file, then the memo file. The files live in memory: nothing is
// written to disk.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "tablefile/table_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t tableSize = static_cast<size_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  if (tableSize > size) tableSize = size;
  const std::string table = "t.dbf";
  const std::string memoFile = "t.dbt";
  platform::MemoryFileSystem files;
  files.Create(table, std::string(reinterpret_cast<const char*>(data), tableSize));
  files.Create(memoFile, std::string(reinterpret_cast<const char*>(data) + tableSize, size - tableSize));

  using namespace tablefile;
  TableEngine engine(files, platform::RealMemory());
  TableId id;
  if (engine.TableOpen(table.c_str(), &id) != RESULT_OK) return 0;
  uint16_t dataLength;
  uint8_t month, day, year, fieldCount;
  FieldInfo fields[TABLE_MAX_FIELDS];
  if (engine.TableDescribe(id, &dataLength, &month, &day, &year, &fieldCount, fields) != RESULT_OK) std::abort();
  MemoId memo = NO_MEMO;
  bool haveMemo = engine.MemoOpen(memoFile.c_str(), &memo) == RESULT_OK;

  uint32_t count = 0;
  if (engine.TableCount(id, &count) != RESULT_OK) std::abort();
  std::vector<uint8_t> record(dataLength + 1u);
  std::vector<char> text(MemoTextLimit);
  uint32_t readable = 0;
  for (uint32_t n = 1; n <= count && n <= 2000; ++n) {
    uint8_t deleted;
    if (engine.TableReadRecord(id, n, record.data(), &deleted) != RESULT_OK) break;
    ++readable;
    size_t offset = 0;
    for (uint8_t f = 0; f < fieldCount; ++f) {
      if (fields[f].type == 'M' && fields[f].length == MEMO_FIELD_WIDTH && haveMemo) {
        (void)engine.MemoRead(memo, reinterpret_cast<const char*>(record.data() + offset), text.data());
      }
      offset += fields[f].length;
    }
  }
  // Change the table too: an append, a memo, a removal, a mark. A fuzzed
  // table may refuse any of them; what is checked is that nothing crashes
  // and no file is left open.
  std::vector<uint8_t> blank(dataLength, ' ');
  if (count < 2000 && engine.TableAddRecord(id, count + 1, blank.data()) == RESULT_OK) (void)engine.TableFlush(id);
  if (haveMemo) {
    char field[MEMO_FIELD_WIDTH];
    (void)engine.MemoWrite(memo, "fuzz\r\nmemo", field);
  }
  if (readable > 0) {
    (void)engine.TableRemoveRecord(id, 1);
    (void)engine.TableMarkDeleted(id, 1);
  }
  (void)engine.TableClose(id);
  if (haveMemo) (void)engine.MemoClose(memo);
  if (files.openCount() != 0) std::abort();  // a file left open
  return 0;
}
