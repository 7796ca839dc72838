// A table past 4 GiB, made sparse: record positions are computed at full
// width when a record is read, appended, changed and marked, and the
// header's four count bytes all carry the count past 16,777,215.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

// One field C(250): record length 251, header 32 + 32 + 1 = 65 bytes.
const std::vector<tabletest::FieldLayout> kFields = {{"TEXT", 'C', 250}};
constexpr int64_t kHeader = 65;
constexpr int64_t kRecord = 251;
// 17,111,433 records of 251 bytes end past 4 GiB (4,294,969,748 bytes).
constexpr uint32_t kRecords = 17111433;

int64_t Offset(uint64_t n) { return kHeader + static_cast<int64_t>(n - 1) * kRecord; }

std::string Data(char fill, const std::string& head) {
  std::string data(kRecord - 1, fill);
  data.replace(0, head.size(), head);
  return data;
}

class LargeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("large.dbf");
    // The header and record 1 as a small table, then the file made long by
    // a cut that leaves a hole, the last record and the marker at the end.
    tabletest::TableOptions options;
    options.countOverride = kRecords;
    options.endMarker = false;
    tabletest::WriteBytes(path_, tabletest::BuildTable(kFields, {" " + Data('a', "record 1")}, options));
    int fd = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    if (::ftruncate(fd, Offset(kRecords + 1) + 1) != 0) {
      ::close(fd);
      GTEST_SKIP() << "this file system holds no file of 4.3 GB";
    }
    PutAt(fd, Offset(kRecords), " " + Data('z', "the last record"));
    PutAt(fd, Offset(kRecords + 1), "\x1A");
    // Where a position cut to 32 bits would land for the last record.
    PutAt(fd, static_cast<int64_t>(static_cast<uint32_t>(Offset(kRecords))), "!");
    ASSERT_EQ(::close(fd), 0);
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  static void PutAt(int fd, int64_t at, const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  std::string BytesAt(int64_t at, size_t length) const {
    std::string bytes(length, '\0');
    int fd = ::open(path_.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, bytes.data(), length, at), static_cast<ssize_t>(length));
    ::close(fd);
    return bytes;
  }
  std::string ReadRecord(TableEngine& engine, TableId id, uint32_t n, uint8_t* deleted) {
    std::string data(kRecord - 1, '\0');
    EXPECT_EQ(engine.TableReadRecord(id, n, reinterpret_cast<uint8_t*>(data.data()), deleted), RESULT_OK) << n;
    return data;
  }

  tabletest::TempDir dir_;
  std::string path_;
};

TEST_F(LargeTableTest, TheLastRecordReadsAndAnAppendLandsAtTheEnd) {
  const std::string first = BytesAt(Offset(1), kRecord);
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  uint32_t count = 0;
  ASSERT_EQ(engine.TableCount(id, &count), RESULT_OK);
  EXPECT_EQ(count, kRecords) << "all four count bytes";
  uint8_t deleted = 9;
  EXPECT_EQ(ReadRecord(engine, id, kRecords, &deleted), Data('z', "the last record"));
  EXPECT_EQ(deleted, 0);

  const std::string appended = Data('n', "appended");
  ASSERT_EQ(engine.TableAddRecord(id, kRecords + 1, reinterpret_cast<const uint8_t*>(appended.data())), RESULT_OK);
  ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
  EXPECT_EQ(BytesAt(Offset(kRecords + 1), kRecord + 1), " " + appended + "\x1A");
  // The count 17,111,434 (0x0105198A) in all four bytes.
  EXPECT_EQ(BytesAt(4, 4), std::string("\x8A\x19\x05\x01", 4));

  // A change and a mark of the last records are written where they stand.
  const std::string changed = Data('c', "changed");
  ASSERT_EQ(engine.TableWriteRecord(id, kRecords, reinterpret_cast<const uint8_t*>(changed.data())), RESULT_OK);
  ASSERT_EQ(engine.TableMarkDeleted(id, kRecords + 1), RESULT_OK);
  ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
  ASSERT_EQ(engine.TableClose(id), RESULT_OK);

  EXPECT_EQ(BytesAt(Offset(kRecords), kRecord), " " + changed);
  EXPECT_EQ(BytesAt(Offset(kRecords + 1), 1), "*");
  EXPECT_EQ(BytesAt(Offset(1), kRecord), first) << "record 1 untouched";
  EXPECT_EQ(BytesAt(static_cast<uint32_t>(Offset(kRecords)), 1), "!") << "a 32-bit position was written to";
  EXPECT_EQ(BytesAt(4, 4), std::string("\x8A\x19\x05\x01", 4)) << "the close's count";

  TableEngine again;
  ASSERT_EQ(again.TableOpen(path_.c_str(), &id), RESULT_OK);
  ASSERT_EQ(again.TableCount(id, &count), RESULT_OK);
  EXPECT_EQ(count, kRecords + 1);
  EXPECT_EQ(ReadRecord(again, id, kRecords + 1, &deleted), appended);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(ReadRecord(again, id, 1, &deleted), Data('a', "record 1"));
  EXPECT_EQ(again.TableClose(id), RESULT_OK);
}

}  // namespace
}  // namespace tablefile
