// The error context of failed platform calls: operation, path, errno and
// what the layer adds, while the status numbers stay as they were.
#include "platform/error_context.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/host_path.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Checks what a failed platform call tells about itself: the operation, path, errno value and
// added detail in its context, and the sentence Describe() makes of them. The fixture supplies a
// temporary directory, where Touch() makes real files, and files_, the real file system, so that
// the errors come from actual calls. The tests provoke failures through files_ or the host-name
// functions and read the context out of the returned result; calls that succeed are checked for an
// empty error. The last test builds contexts by hand and needs no fixture.
class ErrorContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
  }

  // `name` may lead through a subdirectory, which must exist already: ofstream creates files, not
  // directories. An existing file is overwritten.
  std::string Touch(const std::string& name, const std::string& text = "some bytes") {
    std::string path = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << text;
    return path;
  }

  testsupport::TempDir temp_{"error_context_test"};
  std::string dir_;
  FileSystem& files_ = RealFileSystem();
};

TEST_F(ErrorContextTest, AFailedOpenKeepsItsPathAndErrno) {
  fs::create_directory(dir_ + "/folder");
  // `status` is the layer's own number and `error` the errno kept beside it. Several errno values
  // share one status: ENOENT and ENOTDIR both come out as FILE_NOT_FOUND, so only the context
  // tells them apart. A plain O_RDONLY open of a directory succeeds on Linux, so the third row
  // pins that the layer refuses it.
  struct Case {
    const char* name;
    std::string path;
    bool readOnly;
    FileStatus status;
    int error;
  } cases[] = {
      {"a missing file", dir_ + "/missing.dbf", false, FILE_NOT_FOUND, ENOENT},
      {"a directory for reading and writing", dir_ + "/folder", false, FILE_ACCESS_DENIED, EISDIR},
      {"a directory for reading", dir_ + "/folder", true, FILE_ACCESS_DENIED, EISDIR},
      {"a file under a file", Touch("plain") + "/x", false, FILE_NOT_FOUND, ENOTDIR},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FileHandle handle = FILE_NO_HANDLE;
    const StatusResult opened = row.readOnly ? files_.OpenReadOnly(row.path.c_str(), &handle)
                                             : files_.OpenReadWrite(row.path.c_str(), &handle);
    EXPECT_EQ(opened.status, row.status);
    EXPECT_EQ(handle, FILE_NO_HANDLE);
    const ErrorContext& why = opened.error.context();
    EXPECT_EQ(why.operation, "open");
    EXPECT_EQ(why.path, row.path);
    EXPECT_EQ(why.error, row.error);
    // With no detail to add, the text is just the path, a colon and the system's message.
    EXPECT_EQ(why.Describe(), row.path + ": " + std::strerror(row.error));
  }
}

// Under root the checks must run in a forked child, where a failed EXPECT would not reach the
// parent's report. They are therefore gathered in a lambda that returns one bool, which the child
// turns into its exit code.
TEST_F(ErrorContextTest, AReadOnlyFileSaysWhichAccessIsMissing) {
  std::string path = Touch("locked.dbf");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Mode 0755 lets the user nobody search the directory in the root case. Without that right the
  // first open would fail on the way to the file, not at the file itself.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // This process created the file, so its effective uid is the owner. The text is built before the
  // fork: under root it names uid 0 even though the child opens the file as another user.
  std::string expected = "read-only for this user (mode 0444, owner uid " + std::to_string(geteuid()) + ")";
  // And a file in a directory that this user cannot search.
  fs::create_directory(dir_ + "/private");
  std::string hidden = Touch("private/table.dbf");
  // Mode 0 shuts out an ordinary owner; 0700 owned by root is enough to shut out nobody. This
  // comes after Touch, which has to get into the directory itself.
  fs::permissions(dir_ + "/private", geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);
  std::string told;  // what the last open said, for a failure's message
  auto check = [&] {
    FileHandle handle = FILE_NO_HANDLE;
    const StatusResult first = files_.OpenReadWrite(path.c_str(), &handle);
    bool readOnly = first.status == FILE_ACCESS_DENIED && first.error.context().error == EACCES &&
                    first.error.context().detail == expected;
    const StatusResult second = files_.OpenReadWrite(hidden.c_str(), &handle);
    told = first.error.context().Describe() + " / " + second.error.context().Describe();
    // Both opens fail with the same status and the same EACCES, so the detail alone tells a
    // read-only file from a closed directory.
    bool unsearchable = second.status == FILE_ACCESS_DENIED && second.error.context().error == EACCES &&
                        second.error.context().detail == "a directory on the way cannot be searched by this user";
    return readOnly && unsearchable;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(check()) << told;
    fs::permissions(dir_ + "/private", fs::perms::owner_all);  // so that it can be removed
    return;
  }
  // Permissions do not hold root back: the check runs as nobody.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the uid is no longer root, the process may not change its gid any
    // more.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit skips destructors and exit handlers, so the child neither tears down the fixture nor
    // removes the directory that the parent still uses.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  // Waiting here keeps the temporary directory in place until the child has finished with it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so this must hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the open or its context was not as expected; 2: cannot become nobody";
}

// The result of a failed call holds its context; a call that succeeds
// holds none.
TEST_F(ErrorContextTest, AFailedCallsResultCarriesItsContext) {
  FileHandle full = FILE_NO_HANDLE;
  ASSERT_EQ(files_.OpenReadWrite("/dev/full", &full), FILE_OK);
  // Write is given only a handle, so the path expected below must have been remembered since the
  // open.
  const WriteResult written = files_.Write(full, "abc", 3);
  EXPECT_EQ(written.status, FILE_NO_SPACE);
  EXPECT_EQ(written.count, 0u);
  EXPECT_EQ(written.error.context().operation, "write");
  EXPECT_EQ(written.error.context().path, "/dev/full");
  EXPECT_EQ(written.error.context().error, ENOSPC);
  EXPECT_EQ(written.error.context().Describe(), std::string("/dev/full: ") + std::strerror(ENOSPC));
  ASSERT_EQ(files_.Close(full), FILE_OK);

  std::string path = Touch("sized.dbf");
  FileHandle handle = FILE_NO_HANDLE;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &handle), FILE_OK);
  // Offset 3 lies inside the ten bytes that Touch wrote, and gives the next seek a position to
  // start from.
  const OffsetResult moved = files_.Seek(handle, 3, SeekFrom::kStart);
  EXPECT_TRUE(moved.ok());
  EXPECT_EQ(moved.offset, 3);
  EXPECT_TRUE(moved.error.empty());
  // From offset 3, moving by -4 would land at -1, before the start of the file.
  const OffsetResult refused = files_.Seek(handle, -4, SeekFrom::kCurrent);
  EXPECT_EQ(refused.status, FILE_INVALID);
  EXPECT_EQ(refused.error.context().operation, "seek");
  EXPECT_EQ(refused.error.context().path, path);
  EXPECT_EQ(refused.error.context().error, EINVAL);
  // Seeking by 0 from the current position reads that position without changing it.
  EXPECT_EQ(files_.Seek(handle, 0, SeekFrom::kCurrent).offset, 3) << "a refused seek moves nothing";
  ASSERT_EQ(files_.Close(handle), FILE_OK);

  // `handle` still holds its old number after Close; using it must give EBADF.
  const OffsetResult closed = files_.Size(handle);
  EXPECT_EQ(closed.status, FILE_BAD_HANDLE);
  EXPECT_EQ(closed.error.context().operation, "size");
  EXPECT_EQ(closed.error.context().error, EBADF);
  uint8_t byte = 0;
  const ReadResult read = files_.Read(handle, &byte, 1);
  EXPECT_EQ(read.error.context().operation, "read");
  EXPECT_EQ(read.error.context().error, EBADF);
}

TEST_F(ErrorContextTest, CallsOnAnOpenFileNameItsPath) {
  // /dev/full takes no bytes: every write fails with ENOSPC.
  FileHandle full = FILE_NO_HANDLE;
  const StatusResult opened = files_.OpenReadWrite("/dev/full", &full);
  ASSERT_EQ(opened.status, FILE_OK);
  EXPECT_TRUE(opened.error.empty());
  const WriteResult written = files_.Write(full, "abc", 3);
  EXPECT_EQ(written.status, FILE_NO_SPACE);
  EXPECT_EQ(written.error.context().operation, "write");
  EXPECT_EQ(written.error.context().path, "/dev/full");
  EXPECT_EQ(written.error.context().error, ENOSPC);
  ASSERT_EQ(files_.Close(full), FILE_OK);

  std::string path = Touch("table.dbf");
  FileHandle handle = FILE_NO_HANDLE;
  ASSERT_EQ(files_.OpenReadWrite(path.c_str(), &handle), FILE_OK);
  // An absolute negative offset is refused too, not just a relative one that ends below zero.
  const OffsetResult moved = files_.Seek(handle, -1, SeekFrom::kStart);
  EXPECT_EQ(moved.status, FILE_INVALID);
  EXPECT_EQ(moved.error.context().operation, "seek");
  EXPECT_EQ(moved.error.context().path, path);
  EXPECT_EQ(moved.error.context().error, EINVAL);
  ASSERT_EQ(files_.Close(handle), FILE_OK);

  // A closed handle no longer has a path.
  uint8_t byte = 0;
  const ReadResult read = files_.Read(handle, &byte, 1);
  EXPECT_EQ(read.status, FILE_BAD_HANDLE);
  EXPECT_EQ(read.error.context().operation, "read");
  EXPECT_EQ(read.error.context().path, "");
  EXPECT_EQ(read.error.context().error, EBADF);
}

TEST_F(ErrorContextTest, HostNamesThatDoNotResolveSayWhy) {
  fs::create_directory(dir_ + "/Data");
  Touch("Data/twin.dbf");
  // The names are created in the order twin, TWIN, but the expected message lists TWIN first, so
  // the list must not depend on creation order. The file system has to be case-sensitive for both
  // to exist.
  Touch("Data/TWIN.dbf");
  Touch("Data/only.dbf");
  // `describe` is the whole sentence. Backslashes in the host name come out as slashes, while the
  // path keeps the case that was asked for: DATA, although the directory on disk is Data. The
  // drive-letter row is looked up from the current directory, which must hold no entry named C:
  // for it to pass.
  struct Case {
    const char* name;
    std::string hostName;
    FileStatus status;
    std::string describe;
  } cases[] = {
      {"two names differ only in case", dir_ + "/data/Twin.DBF", FILE_NOT_FOUND,
       dir_ + "/data/Twin.DBF: two names in " + dir_ + "/Data match 'Twin.DBF' when case is ignored: TWIN.dbf, twin.dbf"},
      {"no such file", dir_ + "\\DATA\\gone.dbf", FILE_NOT_FOUND, dir_ + "/DATA/gone.dbf: No such file or directory"},
      {"no such directory", dir_ + "/Nowhere/only.dbf", FILE_NOT_FOUND,
       dir_ + "/Nowhere/only.dbf: No such file or directory: no directory 'Nowhere' in " + dir_ + ", in any case"},
      {"a drive letter", "C:\\DATA\\ONLY.DBF", FILE_NOT_FOUND,
       "C:/DATA/ONLY.DBF: No such file or directory: no directory 'C:' in the current directory, in any case "
       "(drive letters are not mapped)"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FileHandle handle = FILE_NO_HANDLE;
    // An ambiguous name gives FILE_NOT_FOUND when opened this way; ResolveHostName itself reports
    // FILE_AMBIGUOUS. The detail keeps the real reason.
    const StatusResult opened = OpenHostFileReadWrite(files_, row.hostName.c_str(), &handle);
    EXPECT_EQ(opened.status, row.status);
    EXPECT_EQ(opened.error.context().operation, "open");
    EXPECT_EQ(opened.error.context().Describe(), row.describe);
  }
}

TEST_F(ErrorContextTest, ANameFoundInAnyCaseHasNoFailureContext) {
  fs::create_directory(dir_ + "/Data");
  Touch("Data/only.dbf");
  FileHandle handle = FILE_NO_HANDLE;
  // Directory, file name and separators all differ from what is on disk. Failed lookups made along
  // the way must not leave a context in the successful result.
  const StatusResult opened = OpenHostFileReadWrite(files_, (dir_ + "\\DATA\\ONLY.DBF").c_str(), &handle);
  ASSERT_EQ(opened.status, FILE_OK);
  EXPECT_TRUE(opened.error.empty());
  EXPECT_EQ(files_.Close(handle), FILE_OK);
}

TEST_F(ErrorContextTest, ResolvingAloneTellsTheAmbiguityInItsResult) {
  Touch("twin.dbf");
  Touch("TWIN.dbf");
  const ResolvedHostName result = ResolveHostName(files_, (dir_ + "/Twin.dbf").c_str());
  EXPECT_EQ(result.status, FILE_AMBIGUOUS);
  EXPECT_EQ(result.why.operation, "resolve");
  // No system call failed here, so there is no errno; the detail carries the whole reason.
  EXPECT_EQ(result.why.error, 0);
  EXPECT_EQ(result.why.detail, "two names in " + dir_ + " match 'Twin.dbf' when case is ignored: TWIN.dbf, twin.dbf");
}

TEST(ErrorContextDescribe, ALockHeldElsewhereIsSaidInWords) {
  // The special wording depends on the operation as well as the errno: the same EWOULDBLOCK on a
  // read gives the system's message. With no path, errno or detail, the operation's name is all
  // that is left to report. The extra parentheses keep the commas inside the braces from splitting
  // the macro's arguments.
  EXPECT_EQ((ErrorContext{"lock", "/t.dbf", EWOULDBLOCK, ""}).Describe(), "/t.dbf: locked by another program");
  EXPECT_EQ((ErrorContext{"read", "/t.dbf", EWOULDBLOCK, ""}).Describe(), "/t.dbf: " + std::string(std::strerror(EWOULDBLOCK)));
  EXPECT_EQ((ErrorContext{"seek", "", 0, ""}).Describe(), "seek failed");
}

}  // namespace
}  // namespace platform
