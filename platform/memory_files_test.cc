// The in-memory files against the operating system's: the same calls on
// both give the same results and leave the same bytes.
#include "platform/memory_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace platform {
namespace {

// Holds a memory file system next to a real temporary directory, so that one path string can name
// a file in both and the same call can be made on each.
class MemoryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
  }

  // The file as both file systems hold it at the start.
  std::string MakeBoth(const std::string& contents) {
    std::string path = dir_ + "/f.bin";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // real file before a handle is opened on it.
    std::ofstream(path, std::ios::binary) << contents;
    memory_.Create(path, contents);
    return path;
  }
  // Reads with the standard library rather than RealFileSystem(), so the check of the bytes does
  // not lean on the calls being compared. A missing file reads as an empty string.
  std::string RealContents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir temp_{"memory_files_test"};
  std::string dir_;
  MemoryFileSystem memory_;
};

// A step: one call, its result as a number (reads append what they read).
using Step = std::function<int64_t(FileSystem&, FileHandle, std::string* read)>;

// A write's or a position's result as one number for the comparison: the
// failure's status, else the count or the offset.
int64_t Number(const WriteResult& result) {
  return result.ok() ? static_cast<int64_t>(result.count) : int64_t{result.status};
}
int64_t Number(const OffsetResult& result) { return result.ok() ? result.offset : int64_t{result.status}; }

// Appends just the bytes that were delivered, so a read near the end adds fewer than `size` and a
// failed one adds nothing to `read`.
int64_t ReadSome(FileSystem& files, FileHandle handle, size_t size, std::string* read) {
  std::vector<char> buffer(size);
  const ReadResult got = files.Read(handle, buffer.data(), size);
  if (!got.ok()) return got.status;
  read->append(buffer.data(), got.count);
  return static_cast<int64_t>(got.count);
}

// Each row's steps run first on a real file and then on a memory file that start with the same ten
// bytes. The rows hold no expected values: what the real file gives is what the memory file must
// give.
TEST_F(MemoryFilesTest, EveryCallBehavesAsTheRealFilesDo) {
  struct Case {
    const char* name;
    bool readOnly;
    std::vector<Step> steps;
  };
  // From the ten bytes, the first row reads 4, then the remaining 6 of the 100 asked for, then 0.
  // In the gap row, seeking 5 past the end gives 15, and 3 bytes written there make the size 18,
  // with zeros at 10 to 14. In the seek row, -2 from the end is 8, the read gets 2 of 5 bytes, and
  // the refused seek leaves the position at 10. In the truncate row, the position stays 8 though
  // the file is cut to 4, and the final size is 12.
  const Case cases[] = {
      {"reads up to the end, then 0",
       false,
       {[](FileSystem& f, FileHandle h, std::string* r) { return ReadSome(f, h, 4, r); },
        [](FileSystem& f, FileHandle h, std::string* r) { return ReadSome(f, h, 100, r); },
        [](FileSystem& f, FileHandle h, std::string* r) { return ReadSome(f, h, 1, r); }}},
      {"a write inside the file overwrites and moves on",
       false,
       {[](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, 3, SeekFrom::kStart)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Write(h, "ab", 2)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, 0, SeekFrom::kCurrent)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Size(h)); }}},
      {"a write past the end fills the gap with zero bytes",
       false,
       {[](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, 5, SeekFrom::kEnd)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Write(h, "end", 3)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Size(h)); }}},
      {"seeks from each base, and before the start is refused",
       false,
       {[](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, -2, SeekFrom::kEnd)); },
        [](FileSystem& f, FileHandle h, std::string* r) { return ReadSome(f, h, 5, r); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, -100, SeekFrom::kCurrent)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, 0, SeekFrom::kCurrent)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, INT64_MAX, SeekFrom::kEnd)); }}},
      {"extend grows with zero bytes and never shrinks",
       false,
       {[](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Extend(h, 20)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Extend(h, 4)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Extend(h, -1)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Size(h)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, 0, SeekFrom::kCurrent)); }}},
      {"truncate cuts or zero-extends, keeps the position, and syncs",
       false,
       {[](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, 8, SeekFrom::kStart)); },
        [](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Truncate(h, 4)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Seek(h, 0, SeekFrom::kCurrent)); },
        [](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Truncate(h, 12)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Truncate(h, -1)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Sync(h)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Size(h)); }}},
      {"a read-only file cannot be truncated",
       true,
       {[](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Truncate(h, 2)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Size(h)); }}},
      {"a read-only file refuses writes and growth",
       true,
       {[](FileSystem& f, FileHandle h, std::string*) { return Number(f.Write(h, "x", 1)); },
        [](FileSystem& f, FileHandle h, std::string*) { return Number(f.Write(h, "", 0)); },
        [](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Extend(h, 4)}; },
        [](FileSystem& f, FileHandle h, std::string*) { return int64_t{f.Extend(h, 40)}; },
        [](FileSystem& f, FileHandle h, std::string* r) { return ReadSome(f, h, 3, r); }}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Every row starts afresh: the stream empties the real file before writing and Create replaces
    // the memory file, so changes by an earlier row do not leak in.
    const std::string path = MakeBoth("0123456789");
    // The order matters: index 0 is the real system, and the comparisons after the loop take its
    // results as the expected ones.
    FileSystem* systems[] = {&RealFileSystem(), &memory_};
    std::vector<int64_t> results[2];
    std::string reads[2];
    for (int which = 0; which < 2; ++which) {
      FileSystem& files = *systems[which];
      FileHandle handle = FILE_NO_HANDLE;
      ASSERT_EQ(row.readOnly ? files.OpenReadOnly(path.c_str(), &handle) : files.OpenReadWrite(path.c_str(), &handle),
                FILE_OK);
      for (const Step& step : row.steps) results[which].push_back(step(files, handle, &reads[which]));
      EXPECT_EQ(files.Close(handle), FILE_OK);
      // Nothing was opened since the first Close, so the number cannot name another file and a
      // second Close must be refused.
      EXPECT_EQ(files.Close(handle), FILE_BAD_HANDLE);
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(reads[1], reads[0]);
    ASSERT_NE(memory_.Contents(path), nullptr);
    EXPECT_EQ(*memory_.Contents(path), RealContents(path));
  }
}

// The name "j" starts with contents and "k" does not exist, which covers both things CreateEmpty
// can do.
TEST_F(MemoryFilesTest, CreateEmptyEmptiesOrMakesAFileAndDeleteRemovesIt) {
  memory_.Create("j", "old");
  FileHandle handle = FILE_NO_HANDLE;
  ASSERT_EQ(memory_.CreateEmpty("j", &handle), FILE_OK);
  EXPECT_EQ(memory_.Size(handle).offset, 0);
  ASSERT_EQ(memory_.Write(handle, "new", 3).count, 3u);
  EXPECT_EQ(memory_.Close(handle), FILE_OK);
  ASSERT_EQ(memory_.CreateEmpty("k", &handle), FILE_OK);
  EXPECT_EQ(memory_.Close(handle), FILE_OK);
  ASSERT_NE(memory_.Contents("j"), nullptr);
  EXPECT_EQ(*memory_.Contents("j"), "new");
  ASSERT_NE(memory_.Contents("k"), nullptr);
  EXPECT_EQ(memory_.Delete("j"), FILE_OK);
  EXPECT_EQ(memory_.Delete("j"), FILE_NOT_FOUND);
  EXPECT_EQ(memory_.Contents("j"), nullptr);
  EXPECT_EQ(memory_.CreateEmpty("", &handle), FILE_INVALID);
  EXPECT_EQ(memory_.SyncDirectoryOf("k"), FILE_OK);
}

TEST_F(MemoryFilesTest, OpeningNeverCreatesAndBadHandlesAreRefused) {
  // Starts with a stale number so that the check after the failed open shows the call itself
  // setting FILE_NO_HANDLE.
  FileHandle handle = 7;
  EXPECT_EQ(memory_.OpenReadWrite("missing", &handle), FILE_NOT_FOUND);
  EXPECT_EQ(handle, FILE_NO_HANDLE);
  EXPECT_EQ(memory_.OpenReadOnly("", &handle), FILE_INVALID);
  EXPECT_EQ(memory_.OpenReadOnly(nullptr, &handle), FILE_INVALID);
  EXPECT_EQ(memory_.Contents("missing"), nullptr);
  char byte;
  // This file system has opened nothing, so even 0 names no file. Handle numbers index handles_,
  // so one past its end and a negative one must be refused rather than looked up.
  EXPECT_EQ(memory_.Read(3, &byte, 1).status, FILE_BAD_HANDLE);
  EXPECT_EQ(memory_.Write(-1, &byte, 1).status, FILE_BAD_HANDLE);
  EXPECT_EQ(memory_.Seek(0, 0, SeekFrom::kStart).status, FILE_BAD_HANDLE);
  EXPECT_EQ(memory_.Size(0).status, FILE_BAD_HANDLE);
  EXPECT_EQ(memory_.Extend(0, 1), FILE_BAD_HANDLE);
  EXPECT_EQ(memory_.openCount(), 0u);
}

// Each handle has its own position and write permission, but both point at one File, which lives
// on through them once the name is gone.
TEST_F(MemoryFilesTest, HandlesShareTheFileAndOutliveItsRemoval) {
  memory_.Create("a", "abc");
  FileHandle first, second;
  ASSERT_EQ(memory_.OpenReadWrite("a", &first), FILE_OK);
  ASSERT_EQ(memory_.OpenReadOnly("a", &second), FILE_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(memory_.openCount(), 2u);
  EXPECT_EQ(memory_.Write(first, "XY", 2).count, 2u);
  char buffer[4] = {};
  // The write moved only the position of `first` to 2; `second` still reads from 0 and sees the
  // new bytes, giving "XYc".
  EXPECT_TRUE(memory_.Read(second, buffer, 3).Filled(3));
  EXPECT_EQ(std::string(buffer, 3), "XYc");
  EXPECT_TRUE(memory_.Remove("a"));
  EXPECT_FALSE(memory_.Remove("a"));
  // "Z" lands at position 2, over the "c", so the size seen through the other handle stays 3.
  EXPECT_EQ(memory_.Write(first, "Z", 1).count, 1u);
  EXPECT_EQ(memory_.Size(second).offset, 3);
  EXPECT_EQ(memory_.Close(first), FILE_OK);
  EXPECT_EQ(memory_.Close(second), FILE_OK);
  EXPECT_EQ(memory_.written(), std::vector<std::string>{"a"});
  // A freed handle number is given out again.
  memory_.Create("b", "");
  FileHandle again;
  ASSERT_EQ(memory_.OpenReadOnly("b", &again), FILE_OK);
  EXPECT_EQ(again, first < second ? first : second);
  EXPECT_EQ(memory_.Close(again), FILE_OK);
}

TEST_F(MemoryFilesTest, NamesImplyTheDirectoriesThatExistsAndListSee) {
  for (const char* name : {"/Data/a.dbf", "/Data/sub/b.dbf", "/Data/sub/deeper/c.dbf"}) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + name).parent_path());
    std::ofstream(dir_ + name) << name;
    memory_.Create(dir_ + name, name);
  }
  FileSystem& real = RealFileSystem();
  struct Listed {
    const char* name;
    std::string directory;
    FileStatus status;
    // The errno value is what tells the last two rows apart, since a file used as a directory and
    // a missing one share FILE_NOT_FOUND.
    int error;
    std::vector<std::string> names;  // sorted
  } listings[] = {
      {"a directory of files and directories", "/Data", FILE_OK, 0, {"a.dbf", "sub"}},
      {"a trailing slash", "/Data/sub/", FILE_OK, 0, {"b.dbf", "deeper"}},
      {"a file is no directory", "/Data/a.dbf", FILE_NOT_FOUND, ENOTDIR, {}},
      {"no such directory", "/Dat", FILE_NOT_FOUND, ENOENT, {}},
  };
  for (const Listed& row : listings) {
    SCOPED_TRACE(row.name);
    const std::string directory = dir_ + row.directory;
    // The cast gives both elements of the braced list the same type, without which the loop's type
    // could not be deduced.
    for (FileSystem* files : {static_cast<FileSystem*>(&memory_), &real}) {
      SCOPED_TRACE(files == &real ? "real files" : "memory files");
      DirectoryListing listing = files->List(directory.c_str());
      EXPECT_EQ(listing.status, row.status);
      EXPECT_EQ(listing.error, row.error);
      std::sort(listing.names.begin(), listing.names.end());
      EXPECT_EQ(listing.names, row.names);
    }
  }
  struct There {
    const char* name;
    std::string path;
    bool exists;
  } names[] = {
      {"a file", "/Data/a.dbf", true},
      {"a directory", "/Data/sub", true},
      {"a directory with a slash", "/Data/sub/", true},
      {"the start of a name only", "/Dat", false},
      {"the start of a file name", "/Data/a", false},
      {"nothing", "/Data/nothing", false},
  };
  // Being the start of a stored name is not enough: "/Dat" begins "/Data/a.dbf", but the next
  // character is "a" and not a slash, so no such directory exists.
  for (const There& row : names) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(memory_.Exists((dir_ + row.path).c_str()), row.exists);
    EXPECT_EQ(real.Exists((dir_ + row.path).c_str()), row.exists);
  }
}

TEST_F(MemoryFilesTest, TheCurrentDirectoryHoldsTheNamesWithoutASlash) {
  memory_.Create("T.DBF", "");
  memory_.Create("d/x", "");
  memory_.Create("/abs", "");
  DirectoryListing listing = memory_.List(".");
  EXPECT_EQ(listing.status, FILE_OK);
  std::sort(listing.names.begin(), listing.names.end());
  // "d/x" counts as "d", and "/abs" is left out because its slash puts it in the root and not
  // here. The extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(listing.names, (std::vector<std::string>{"T.DBF", "d"}));
  EXPECT_TRUE(memory_.Exists("."));
  EXPECT_TRUE(memory_.Exists("d"));
  EXPECT_FALSE(memory_.Exists("x"));
  EXPECT_FALSE(memory_.Exists(""));
  EXPECT_FALSE(memory_.Exists(nullptr));
  // An empty file system still has a current directory, an empty one.
  MemoryFileSystem empty;
  EXPECT_EQ(empty.List(".").status, FILE_OK);
  EXPECT_TRUE(empty.List(".").names.empty());
}

TEST_F(MemoryFilesTest, AFileCannotGrowPastTheSizeLimit) {
  MemoryFileSystem small(8);
  small.Create("f", "12345");
  FileHandle handle;
  ASSERT_EQ(small.OpenReadWrite("f", &handle), FILE_OK);
  // Growing to 9 would pass the limit of 8, and the call is refused as a whole: the size stays 5.
  EXPECT_EQ(small.Extend(handle, 9), FILE_NO_SPACE);
  EXPECT_EQ(small.Size(handle).offset, 5);
  EXPECT_EQ(small.Seek(handle, 0, SeekFrom::kEnd).offset, 5);
  // The position is 5 and the limit 8, so 3 of the 6 bytes fit: "abc" is kept and the call still
  // reports a failure.
  const WriteResult cut = small.Write(handle, "abcdef", 6);  // a short write
  EXPECT_EQ(cut.status, FILE_NO_SPACE);
  EXPECT_EQ(cut.count, 3u);
  EXPECT_EQ(cut.error.context().path, "f");
  EXPECT_EQ(cut.error.context().detail, "only 3 of 6 bytes written");
  const WriteResult none = small.Write(handle, "g", 1);
  EXPECT_EQ(none.status, FILE_NO_SPACE);
  EXPECT_EQ(none.count, 0u);
  // Seeking past the limit is allowed, as it changes no bytes; the write that follows is what
  // fails, and it must not leave a filled gap behind.
  EXPECT_EQ(small.Seek(handle, 1000000000000, SeekFrom::kStart).offset, 1000000000000);
  EXPECT_EQ(small.Write(handle, "h", 1).status, FILE_NO_SPACE);
  EXPECT_EQ(*small.Contents("f"), "12345abc");
  EXPECT_EQ(small.Close(handle), FILE_OK);
}

TEST_F(MemoryFilesTest, AFailedStatusCallTellsWhyInItsResult) {
  MemoryFileSystem small(8);
  small.Create("f", "12345");
  FileHandle handle = FILE_NO_HANDLE;
  ASSERT_EQ(small.OpenReadOnly("f", &handle), FILE_OK);
  FileHandle other = FILE_NO_HANDLE;
  struct Case {
    const char* name;
    // Each call is held back in a lambda so that it runs inside the loop, under its row's trace.
    // The captures are references, so the locals must outlive the table.
    std::function<StatusResult()> call;
    FileStatus status;
    const char* operation;
    // The path comes from the open file when the call has only a handle, and is empty when the
    // handle names no file.
    const char* path;
    // Growing and cutting a read-only file fail differently: Extend with EBADF, Truncate with
    // EINVAL. A taken name carries no errno, hence 0.
    int error;
  } cases[] = {
      {"no such file", [&] { return small.OpenReadWrite("missing", &other); }, FILE_NOT_FOUND, "open", "missing",
       ENOENT},
      {"an empty name", [&] { return small.CreateNew("", &other); }, FILE_INVALID, "create", "", EINVAL},
      {"a name that is taken", [&] { return small.CreateNew("f", &other); }, FILE_EXISTS, "create", "f", 0},
      {"a delete of nothing", [&] { return small.Delete("gone"); }, FILE_NOT_FOUND, "delete", "gone", ENOENT},
      {"an extension of a read-only file", [&] { return small.Extend(handle, 6); }, FILE_BAD_HANDLE, "extend", "f",
       EBADF},
      {"a truncation of a read-only file", [&] { return small.Truncate(handle, 1); }, FILE_INVALID, "truncate", "f",
       EINVAL},
      {"a lock on no file", [&] { return small.Lock(99, true); }, FILE_BAD_HANDLE, "lock", "", EBADF},
      {"a close of no file", [&] { return small.Close(99); }, FILE_BAD_HANDLE, "close", "", EBADF},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const StatusResult result = row.call();
    EXPECT_EQ(result.status, row.status);
    ASSERT_FALSE(result.error.empty());
    EXPECT_EQ(result.error.context().operation, row.operation);
    EXPECT_EQ(result.error.context().path, row.path);
    EXPECT_EQ(result.error.context().error, row.error);
  }
  const StatusResult closed = small.Close(handle);
  EXPECT_TRUE(closed.ok());
  EXPECT_TRUE(closed.error.empty());
}

}  // namespace
}  // namespace platform
