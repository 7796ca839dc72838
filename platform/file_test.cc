// The POSIX files: open without creating, read, write, seek, size, extend,
// and the errno mapping.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// googletest builds a new fixture object for each test, so one test's files are not carried into
// the next through these members. Files are set up and checked with standard streams, not with
// files_, so a mistake in the FileSystem calls cannot cancel itself out in the check.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
  }

  // The stream is a temporary that dies at the end of its statement, so the contents are flushed
  // and the file is closed before the path is returned. A file already there under that name is
  // replaced.
  std::string Make(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  // Opens the file afresh and reads to its end, zero bytes included. A file that cannot be opened
  // gives an empty string, so a comparison with "" would not tell it from an empty file.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir temp_{"file_test"};
  std::string dir_;
  FileSystem& files_ = RealFileSystem();
};

TEST_F(FileTest, OpeningAMissingFileFailsAndCreatesNothing) {
  std::string path = dir_ + "/missing.dbf";
  // Starts at a value other than FILE_NO_HANDLE, so the check after the failed open shows that the
  // call itself reset the handle.
  FileHandle handle = 42;
  EXPECT_EQ(files_.OpenReadWrite(path.c_str(), &handle), FILE_NOT_FOUND);
  EXPECT_EQ(handle, FILE_NO_HANDLE);
  EXPECT_EQ(files_.OpenReadOnly(path.c_str(), &handle), FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(path));
  // An empty name has a status of its own, apart from a missing file. A directory opened for
  // writing counts as access denied, although its path exists.
  EXPECT_EQ(files_.OpenReadWrite("", &handle), FILE_INVALID);
  EXPECT_EQ(files_.OpenReadWrite(dir_.c_str(), &handle), FILE_ACCESS_DENIED);
}

TEST_F(FileTest, ReadWriteSeekMoveThroughTheFile) {
  std::string path = Make("data.bin", "0123456789");
  FileHandle handle;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &handle), FILE_OK);
  char buffer[16] = {};
  EXPECT_TRUE(files_.Read(handle, buffer, 4).Filled(4));
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Moving by 0 from the current position is how these tests ask where a handle stands. Here the
  // read of 4 bytes has left it at 4, so the write below replaces the '4' and '5'.
  EXPECT_EQ(files_.Seek(handle, 0, SeekFrom::kCurrent).offset, 4);
  EXPECT_EQ(files_.Write(handle, "ab", 2).count, 2u);
  EXPECT_EQ(files_.Seek(handle, -1, SeekFrom::kEnd).offset, 9);
  EXPECT_TRUE(files_.Read(handle, buffer, 16).Filled(1)) << "a read near the end is short";
  EXPECT_TRUE(files_.Read(handle, buffer, 16).Filled(0)) << "a read at the end gives nothing";
  // The position is 10 after the reads, so this would land at -10. A target before the start is
  // refused, while one past the end is accepted.
  EXPECT_EQ(files_.Seek(handle, -20, SeekFrom::kCurrent).status, FILE_INVALID);
  EXPECT_EQ(files_.Seek(handle, 12, SeekFrom::kStart).offset, 12) << "past the end is allowed";
  EXPECT_EQ(files_.Size(handle).offset, 10) << "seeking past the end writes nothing";
  EXPECT_EQ(files_.Write(handle, "Z", 1).count, 1u);
  EXPECT_EQ(files_.Close(handle), FILE_OK);
  // The write at 12 leaves a gap at 10 and 11 that reads as zeros: 10 old bytes, 2 zeros and the
  // 'Z' make 13. The length is given because a string built from the literal alone would stop at
  // the first zero.
  EXPECT_EQ(Contents(path), std::string("0123ab6789\0\0Z", 13));
}

TEST_F(FileTest, EachHandleKeepsItsOwnPositionAndARefusedSeekMovesNothing) {
  std::string path = Make("two.bin", "abcdef");
  FileHandle first, second;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &first), FILE_OK);
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &second), FILE_OK);
  ASSERT_EQ(files_.Seek(first, 4, SeekFrom::kStart).offset, 4);
  // From 4 this would reach -1. The query on the next line must still give 4, so a caller can go
  // on using the handle after a refused seek.
  EXPECT_EQ(files_.Seek(first, -5, SeekFrom::kCurrent).status, FILE_INVALID);
  EXPECT_EQ(files_.Seek(first, 0, SeekFrom::kCurrent).offset, 4);
  char byte = 0;
  ASSERT_TRUE(files_.Read(second, &byte, 1).Filled(1));
  EXPECT_EQ(byte, 'a');
  ASSERT_EQ(files_.Write(first, "XY", 2).count, 2u);
  // The second handle has read one byte, so it goes on at offset 1. The first handle's write at 4
  // and 5 has not moved it.
  ASSERT_TRUE(files_.Read(second, &byte, 1).Filled(1));
  EXPECT_EQ(byte, 'b');
  // The two bytes written replaced "ef" and added nothing, so the end is still at 6 when seen
  // through the other handle.
  ASSERT_EQ(files_.Seek(second, 0, SeekFrom::kEnd).offset, 6);
  EXPECT_EQ(files_.Close(first), FILE_OK);
  EXPECT_EQ(files_.Close(second), FILE_OK);
  EXPECT_EQ(Contents(path), "abcdXY");
}

TEST_F(FileTest, ReadOnlyHandleRefusesWrites) {
  std::string path = Make("ro.bin", "abc");
  FileHandle handle;
  ASSERT_EQ(files_.OpenReadOnly(path.c_str(), &handle), FILE_OK);
  // The two refusals are checked only as failures, not for an exact status. What is fixed is that
  // the file keeps its 3 bytes afterwards.
  EXPECT_NE(files_.Write(handle, "x", 1).status, FILE_OK);
  EXPECT_LT(files_.Extend(handle, 100), 0);
  EXPECT_EQ(files_.Close(handle), FILE_OK);
  EXPECT_EQ(Contents(path), "abc");
}

TEST_F(FileTest, ExtendGrowsWithZerosNeverShrinksAndKeepsThePosition) {
  std::string path = Make("grow.bin", "abc");
  FileHandle handle;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &handle), FILE_OK);
  // Offset 1 is neither the start nor the old or new end, so an Extend that moved the position
  // would show in the query below.
  ASSERT_EQ(files_.Seek(handle, 1, SeekFrom::kStart).offset, 1);
  EXPECT_EQ(files_.Extend(handle, 10000), FILE_OK);
  EXPECT_EQ(files_.Size(handle).offset, 10000);
  EXPECT_EQ(files_.Seek(handle, 0, SeekFrom::kCurrent).offset, 1);
  // A size below the present one is a success that changes nothing, so a caller may ask for a
  // minimum size without checking the length first.
  EXPECT_EQ(files_.Extend(handle, 5), FILE_OK);
  EXPECT_EQ(files_.Size(handle).offset, 10000) << "Extend never shortens";
  EXPECT_EQ(files_.Close(handle), FILE_OK);
  std::string contents = Contents(path);
  ASSERT_EQ(contents.size(), 10000u);
  EXPECT_EQ(contents.substr(0, 3), "abc");
  // Searches from offset 3, just after "abc", to the end. Finding no other byte proves that the
  // added 9997 bytes are all zeros.
  EXPECT_EQ(contents.find_first_not_of('\0', 3), std::string::npos);
}

TEST_F(FileTest, CreateEmptyEmptiesTruncateCutsAndDeleteDeletes) {
  std::string path = Make("journal.bin", "old contents");
  FileHandle handle;
  ASSERT_EQ(files_.CreateEmpty(path.c_str(), &handle), FILE_OK);
  EXPECT_EQ(files_.Size(handle).offset, 0) << "an existing file is emptied";
  ASSERT_EQ(files_.Write(handle, "abcdef", 6).count, 6u);
  EXPECT_EQ(files_.Truncate(handle, 2), FILE_OK);
  // The file is now 2 bytes long, but the handle still stands at 6. A write without a seek would
  // therefore land past the end and leave a gap.
  EXPECT_EQ(files_.Seek(handle, 0, SeekFrom::kCurrent).offset, 6) << "the position stays";
  EXPECT_EQ(files_.Sync(handle), FILE_OK);
  // On POSIX, syncing a file does not by itself make its directory entry durable, which is why the
  // directory has its own call. The test can see only that both calls succeed.
  EXPECT_EQ(files_.SyncDirectoryOf(path.c_str()), FILE_OK);
  EXPECT_EQ(files_.Truncate(handle, -1), FILE_INVALID);
  EXPECT_EQ(files_.Close(handle), FILE_OK);
  EXPECT_EQ(Contents(path), "ab");
  EXPECT_EQ(files_.Delete(path.c_str()), FILE_OK);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(files_.Delete(path.c_str()), FILE_NOT_FOUND);
  EXPECT_EQ(files_.CreateEmpty((dir_ + "/no/such/dir").c_str(), &handle), FILE_NOT_FOUND);
  // The handle was closed above and the failed create supplies no new one, so there is no open
  // file for this call to act on.
  EXPECT_EQ(files_.Truncate(handle, 0), FILE_BAD_HANDLE);
}

TEST_F(FileTest, ClosedHandleIsRefused) {
  std::string path = Make("c.bin", "abc");
  FileHandle handle;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &handle), FILE_OK);
  ASSERT_EQ(files_.Close(handle), FILE_OK);
  char byte;
  // No file is opened between the close and these calls. POSIX gives out closed descriptor numbers
  // again, so an open in between could make a stale number valid for another file.
  const ReadResult failed = files_.Read(handle, &byte, 1);
  EXPECT_EQ(failed.status, FILE_BAD_HANDLE);
  EXPECT_EQ(failed.count, 0u) << "a failed read brings nothing";
  EXPECT_EQ(files_.Close(handle), FILE_BAD_HANDLE);
  EXPECT_EQ(files_.Size(handle).status, FILE_BAD_HANDLE);
}

// The lock must belong to the open, not to the process: classic fcntl record locks would not
// conflict between two opens made here. A conflict must also be reported at once, since a call
// that waited would hang this single-threaded test.
TEST_F(FileTest, ALockConflictsWithEveryOtherOpenOfTheFileUntilItsClose) {
  std::string path = Make("locked.dbf", "abc");
  std::string other = Make("other.dbf", "abc");
  FileHandle first, second, third;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &first), FILE_OK);
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &second), FILE_OK);
  ASSERT_EQ(files_.OpenReadWrite(other.c_str(), &third), FILE_OK);
  // The second argument chooses the kind of lock: true is exclusive, false is shared.
  ASSERT_EQ(files_.Lock(first, true), FILE_OK);
  EXPECT_EQ(files_.Lock(second, true), FILE_LOCKED) << "another open in this process conflicts too";
  EXPECT_EQ(files_.Lock(second, false), FILE_LOCKED);
  EXPECT_EQ(files_.Lock(third, true), FILE_OK) << "another file is not affected";
  ASSERT_EQ(files_.Close(first), FILE_OK);
  // The handle that was refused before can take the lock now without being opened again, so a
  // refusal does not spoil it.
  EXPECT_EQ(files_.Lock(second, true), FILE_OK) << "the close released the lock";
  EXPECT_EQ(files_.Close(second), FILE_OK);
  EXPECT_EQ(files_.Close(third), FILE_OK);
  // Shared locks (for reading) go together, but not with an exclusive one.
  ASSERT_EQ(files_.OpenReadOnly(path.c_str(), &first), FILE_OK);
  ASSERT_EQ(files_.OpenReadOnly(path.c_str(), &second), FILE_OK);
  // Here the third handle is on the same file as the other two, not on other.dbf as above, so its
  // exclusive request meets their shared locks.
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &third), FILE_OK);
  EXPECT_EQ(files_.Lock(first, false), FILE_OK);
  EXPECT_EQ(files_.Lock(second, false), FILE_OK);
  EXPECT_EQ(files_.Lock(third, true), FILE_LOCKED);
  EXPECT_EQ(files_.Close(first), FILE_OK);
  EXPECT_EQ(files_.Close(second), FILE_OK);
  EXPECT_EQ(files_.Close(third), FILE_OK);
  EXPECT_EQ(files_.Lock(first, true), FILE_BAD_HANDLE);
  EXPECT_EQ(Contents(path), "abc");
}

TEST_F(FileTest, TheIdentityNamesTheFileWhateverItsName) {
  std::string path = Make("a.dbf", "abc");
  std::string link = dir_ + "/b.dbf";
  // A hard link gives one file two directory entries. The identity must come out equal although
  // both the name and the access mode of the two opens differ.
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  std::string other = Make("c.dbf", "abc");
  FileHandle first, second, third;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &first), FILE_OK);
  ASSERT_EQ(files_.OpenReadOnly(link.c_str(), &second), FILE_OK);
  ASSERT_EQ(files_.OpenReadWrite(other.c_str(), &third), FILE_OK);
  FileIdentity a, b, c;
  ASSERT_EQ(files_.Identify(first, &a), FILE_OK);
  ASSERT_EQ(files_.Identify(second, &b), FILE_OK);
  ASSERT_EQ(files_.Identify(third, &c), FILE_OK);
  EXPECT_TRUE(a == b);
  // This file has the same contents as the first, so the identity cannot be drawn from what a file
  // holds.
  EXPECT_FALSE(a == c);
  EXPECT_EQ(files_.Close(first), FILE_OK);
  EXPECT_EQ(files_.Close(second), FILE_OK);
  EXPECT_EQ(files_.Close(third), FILE_OK);
  EXPECT_EQ(files_.Identify(first, &a), FILE_BAD_HANDLE);
}

// Small writes into the first page go through a mapping of it: what they
// write is what every reader sees at once, the file's length is kept, and
// writes that grow a small file still grow it.
TEST_F(FileTest, WritesIntoTheFirstPageAreSeenByEveryReaderAtOnce) {
  std::string path = Make("head.dbf", std::string(100, '.'));
  FileHandle writer, reader;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &writer), FILE_OK);
  ASSERT_EQ(files_.OpenReadOnly(path.c_str(), &reader), FILE_OK);
  ASSERT_EQ(files_.Seek(writer, 1, SeekFrom::kStart).offset, 1);
  ASSERT_EQ(files_.Write(writer, "HEADER7", 7).count, 7u);
  // Storing bytes through a mapping does not advance a descriptor's offset, so the position has to
  // be kept up separately: 1 plus 7 written gives 8.
  EXPECT_EQ(files_.Seek(writer, 0, SeekFrom::kCurrent).offset, 8);
  // The writer has been neither synced nor closed at this point. The dots at offsets 0 and 8 show
  // that the bytes on both sides of the write are untouched.
  EXPECT_EQ(Contents(path).substr(0, 9), ".HEADER7.") << "another open of the file sees it";
  char bytes[8] = {};
  ASSERT_TRUE(files_.Read(reader, bytes, 8).Filled(8));
  EXPECT_EQ(std::string(bytes, 8), ".HEADER7");
  // A write that ends past the file's end grows it.
  ASSERT_EQ(files_.Seek(writer, 95, SeekFrom::kStart).offset, 95);
  // Starts inside the 100 bytes and ends at 105, so part of it replaces old bytes and part is new
  // length.
  ASSERT_EQ(files_.Write(writer, "0123456789", 10).count, 10u);
  EXPECT_EQ(files_.Size(writer).offset, 105);
  ASSERT_EQ(files_.Seek(writer, 102, SeekFrom::kStart).offset, 102);
  // Offsets 102 and 103 lie past the original 100 bytes but inside the present 105. The limit must
  // follow the file's growth; the write turns the '7' and '8' into "ab".
  ASSERT_EQ(files_.Write(writer, "ab", 2).count, 2u) << "inside what the file now holds";
  EXPECT_EQ(files_.Size(writer).offset, 105);
  // A write beyond the first page.
  ASSERT_EQ(files_.Seek(writer, 5000, SeekFrom::kStart).offset, 5000);
  ASSERT_EQ(files_.Write(writer, "far", 3).count, 3u);
  ASSERT_EQ(files_.Seek(writer, 1, SeekFrom::kStart).offset, 1);
  // Returns to the start after the file has grown to 5003 bytes, to show that small writes there
  // still reach the file after a far write.
  ASSERT_EQ(files_.Write(writer, "again!!", 7).count, 7u);
  EXPECT_EQ(files_.Close(writer), FILE_OK);
  EXPECT_EQ(files_.Close(reader), FILE_OK);
  std::string contents = Contents(path);
  ASSERT_EQ(contents.size(), 5003u);
  EXPECT_EQ(contents.substr(0, 9), ".again!!.");
  EXPECT_EQ(contents.substr(95, 10), "0123456ab9");
  EXPECT_EQ(contents.substr(5000), "far");
}

// Several errno values share one status, so a caller that must tell a full disk from a used-up
// quota needs more than the status.
TEST(FileStatusTest, ErrnoMapsToStatus) {
  struct Row {
    const char* name;
    int error;
    FileStatus status;
  } rows[] = {
      {"none", 0, FILE_OK},
      {"missing", ENOENT, FILE_NOT_FOUND},
      {"not a directory", ENOTDIR, FILE_NOT_FOUND},
      {"permission", EACCES, FILE_ACCESS_DENIED},
      {"read-only fs", EROFS, FILE_ACCESS_DENIED},
      {"disk full", ENOSPC, FILE_NO_SPACE},
      {"quota", EDQUOT, FILE_NO_SPACE},
      {"too many", EMFILE, FILE_TOO_MANY_OPEN},
      {"system table", ENFILE, FILE_TOO_MANY_OPEN},
      {"bad handle", EBADF, FILE_BAD_HANDLE},
      {"locked", EWOULDBLOCK, FILE_LOCKED},
      {"invalid", EINVAL, FILE_INVALID},
      {"device", EIO, FILE_IO_ERROR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(StatusFromErrno(row.error), row.status);
  }
  EXPECT_STREQ(FileStatusName(FILE_NO_SPACE), "FILE_NO_SPACE");
}

// A wrapper that changes one call (writes go out in capitals) and counts
// the closes; everything else is the forwarding base's.
class ShoutingFiles : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  int closes = 0;
  // The buffer is const and belongs to the caller, so the capitals are made in a copy. Its length
  // is the same, so the count returned still fits the caller's size.
  WriteResult Write(FileHandle handle, const void* buffer, size_t size) override {
    std::string text(static_cast<const char*>(buffer), size);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ForwardingFileSystem::Write(handle, text.data(), text.size());
  }
  StatusResult Close(FileHandle handle) override {
    // Counts the calls before forwarding them, so a close that fails is counted too.
    ++closes;
    return ForwardingFileSystem::Close(handle);
  }
};

TEST(ForwardingFileSystemTest, EveryCallNotOverriddenReachesTheTarget) {
  MemoryFileSystem memory;
  memory.Create("/t/a", "abcdef");
  ShoutingFiles files(memory);
  EXPECT_EQ(&files.target(), &memory);
  FileHandle handle = FILE_NO_HANDLE;
  ASSERT_EQ(files.OpenReadWrite("/t/a", &handle), FILE_OK);
  EXPECT_EQ(files.Seek(handle, 2, SeekFrom::kStart).offset, 2);
  EXPECT_EQ(files.Write(handle, "xy", 2).count, 2u);
  // Looks at the target directly, not through the wrapper. The capitals show that the override
  // ran, and their place at offset 2 shows that the seek was forwarded.
  EXPECT_EQ(*memory.Contents("/t/a"), "abXYef");
  EXPECT_EQ(files.Size(handle).offset, 6);
  EXPECT_EQ(files.Extend(handle, 8), FILE_OK);
  EXPECT_EQ(files.Truncate(handle, 7), FILE_OK);
  // Extend to 8 adds two zeros and Truncate to 7 removes one, leaving a single zero after the six
  // letters.
  EXPECT_EQ(*memory.Contents("/t/a"), std::string("abXYef\0", 7));
  char bytes[8] = {};
  EXPECT_EQ(files.Seek(handle, 0, SeekFrom::kStart).offset, 0);
  EXPECT_TRUE(files.Read(handle, bytes, 4).Filled(4));
  EXPECT_EQ(std::string(bytes, 4), "abXY");
  EXPECT_EQ(files.Lock(handle, true), FILE_OK);
  FileIdentity mine, theirs;
  EXPECT_EQ(files.Identify(handle, &mine), FILE_OK);
  // The handle obtained through the wrapper is used on the target as it is, so the forwarding base
  // must pass handles on unchanged.
  EXPECT_EQ(memory.Identify(handle, &theirs), FILE_OK);
  EXPECT_TRUE(mine == theirs);
  EXPECT_EQ(files.Sync(handle), FILE_OK);
  EXPECT_EQ(files.Close(handle), FILE_OK);
  EXPECT_EQ(files.closes, 1);
  EXPECT_EQ(memory.openCount(), 0u);

  ASSERT_EQ(files.CreateEmpty("/t/b", &handle), FILE_OK);
  EXPECT_EQ(files.Close(handle), FILE_OK);
  ASSERT_NE(memory.Contents("/t/b"), nullptr);
  EXPECT_EQ(files.SyncDirectoryOf("/t/b"), FILE_OK);
  EXPECT_EQ(files.Delete("/t/b"), FILE_OK);
  // Contents gives null for a missing file, and a non-null pointer for the empty one checked
  // above.
  EXPECT_EQ(memory.Contents("/t/b"), nullptr);
  EXPECT_EQ(files.OpenReadOnly("/t/b", &handle), FILE_NOT_FOUND);
  EXPECT_EQ(handle, FILE_NO_HANDLE);
  EXPECT_TRUE(files.Exists("/t/a"));
  EXPECT_TRUE(files.Exists("/t"));
  EXPECT_FALSE(files.Exists("/t/b"));
  DirectoryListing listing = files.List("/t");
  EXPECT_EQ(listing.status, FILE_OK);
  // Names come back without their directory, and the deleted file is no longer among them.
  EXPECT_EQ(listing.names, std::vector<std::string>{"a"});
}

// The closes counter runs on through the whole test, so each block's expected number includes the
// earlier ones. The file systems are declared before the owners and so outlive them, as the
// closing destructors need.
TEST(OwnedFileTest, ClosesOnceUnlessReleased) {
  MemoryFileSystem memory;
  memory.Create("/t/a", "abc");
  ShoutingFiles files(memory);
  auto open = [&] {
    FileHandle handle = FILE_NO_HANDLE;
    // EXPECT is used because the ASSERT macros return without a value on failure and would not
    // compile in a lambda that returns an OwnedFile.
    EXPECT_EQ(files.OpenReadWrite("/t/a", &handle), FILE_OK);
    return OwnedFile(files, handle);
  };
  {
    OwnedFile file = open();
    EXPECT_TRUE(file.ok());
    EXPECT_EQ(memory.openCount(), 1u);
  }
  EXPECT_EQ(files.closes, 1) << "the destructor closes";
  EXPECT_EQ(memory.openCount(), 0u);

  FileHandle kept = FILE_NO_HANDLE;
  {
    OwnedFile file = open();
    kept = file.Release();
    EXPECT_FALSE(file.ok());
  }
  EXPECT_EQ(files.closes, 1) << "a released handle is not closed";
  EXPECT_EQ(memory.openCount(), 1u);
  // After Release the close is the caller's task. This one goes through the wrapper and brings the
  // count to 2.
  EXPECT_EQ(files.Close(kept), FILE_OK);

  {
    OwnedFile file = open();
    EXPECT_EQ(file.Close(), FILE_OK);
    EXPECT_FALSE(file.ok());
    // A second Close succeeds without reaching the file system. The count of 3 after the block
    // shows that neither it nor the destructor closed again.
    EXPECT_EQ(file.Close(), FILE_OK) << "nothing left to close";
  }
  EXPECT_EQ(files.closes, 3) << "closed once, by Close";

  {
    OwnedFile first = open();
    OwnedFile second = open();
    EXPECT_EQ(memory.openCount(), 2u);
    // Ownership moves from second to first, so of the two open handles only the one first held is
    // closed.
    first = std::move(second);
    EXPECT_EQ(files.closes, 4) << "the handle it held before is closed";
    EXPECT_EQ(memory.openCount(), 1u);
    // By the end of the block the handle has passed from second to first to third. Three owners
    // are destroyed but only third still holds a handle, so the count rises by one, to 5.
    OwnedFile third(std::move(first));
    EXPECT_TRUE(third.ok());
  }
  EXPECT_EQ(files.closes, 5);
  EXPECT_EQ(memory.openCount(), 0u);
}

}  // namespace
}  // namespace platform
