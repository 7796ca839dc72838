// Host file names: backslashes, case-insensitive components, ambiguity.
#include "platform/host_path.h"
#include "platform/memory_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Runs host-name resolution and opening against a real temporary directory and against files in
// memory. SetUp fills both through Touch with the same full names, so the two table-driven tests
// can send each row to both file systems and expect the same answer. The tests of relative names
// switch the process's current directory around the resolving calls and restore it before they
// check the results.
class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // This makes Data as well as Data/sub, and has to come before the Touch calls, because an
    // ofstream creates a file but not its directory.
    fs::create_directories(dir_ + "/Data/sub");
    Touch("Data/customer.dbf");
    Touch("Data/customer.dbt");
    Touch("Data/sub/Orders.DBF");
    // These two differ only in case, so a third spelling such as Twin.DBF matches both and is
    // ambiguous. The disk under the temp dir must therefore tell case apart.
    Touch("Data/twin.dbf");
    Touch("Data/TWIN.dbf");
    // A second pair that differs only in case, asked for once by an exact spelling (EXACT.DBF,
    // which wins) and once by neither (exact.dbf, ambiguous).
    Touch("Data/Exact.dbf");
    Touch("Data/EXACT.DBF");
  }

  // Made on the disk and, under the same full name, in memory_.
  void Touch(const std::string& name) {
    // Each file holds its own relative name, so a test that reads it back knows which file was
    // opened. The unnamed stream closes at the end of the statement, which puts the text on the
    // disk before any test reads it.
    std::ofstream(dir_ + "/" + name) << name;
    memory_.Create(dir_ + "/" + name, name);
  }

  // Counts files and directories at every depth, so a file created anywhere under the temp dir
  // changes the result.
  size_t EntryCount() {
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) ++count;
    return count;
  }

  testsupport::TempDir temp_{"host_path_test"};
  std::string dir_;
  MemoryFileSystem memory_;
};

TEST_F(HostPathTest, ResolvesNamesAsTheHostWritesThem) {
  struct Row {
    const char* name;
    std::string hostName;
    FileStatus status;
    std::string resolved;  // relative to the temp dir, for FILE_OK
  } rows[] = {
      {"exact name", "/Data/customer.dbf", FILE_OK, "/Data/customer.dbf"},
      {"upper-case file", "/Data/CUSTOMER.DBF", FILE_OK, "/Data/customer.dbf"},
      {"memo file", "/DATA/CUSTOMER.DBT", FILE_OK, "/Data/customer.dbt"},
      {"backslashes", "\\data\\SUB\\orders.dbf", FILE_OK, "/Data/sub/Orders.DBF"},
      {"mixed separators", "/data\\sub/ORDERS.dbf", FILE_OK, "/Data/sub/Orders.DBF"},
      {"exact wins over case variants", "/Data/EXACT.DBF", FILE_OK, "/Data/EXACT.DBF"},
      {"ambiguous", "/Data/Twin.DBF", FILE_AMBIGUOUS, ""},
      {"ambiguous, other case", "/data/exact.dbf", FILE_AMBIGUOUS, ""},
      {"missing file", "/Data/nothing.dbf", FILE_NOT_FOUND, ""},
      {"missing directory", "/nowhere/customer.dbf", FILE_NOT_FOUND, ""},
      {"file used as directory", "/Data/customer.dbf/x", FILE_NOT_FOUND, ""},
  };
  // The files in memory resolve as the same names on the disk do.
  for (FileSystem* files : {&RealFileSystem(), static_cast<FileSystem*>(&memory_)}) {
    SCOPED_TRACE(files == &memory_ ? "memory files" : "real files");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      std::string full = dir_ + row.hostName;
      const ResolvedHostName resolved = ResolveHostName(*files, full.c_str());
      EXPECT_EQ(resolved.status, row.status);
      // Rows that fail leave `resolved` empty, so the path is compared only on success.
      if (row.status == FILE_OK) {
        EXPECT_EQ(resolved.path, dir_ + row.resolved);
      }
    }
  }
}

TEST_F(HostPathTest, AFailureComesBackWithItsContextAndRecordsNothing) {
  struct Row {
    const char* name;
    std::string hostName;
    FileStatus status;
    std::string path;  // relative to the temp dir
    // 0 for an ambiguous name, where no system call has an error to report.
    int error;
    std::string detail;  // the temp dir written as DIR
  } rows[] = {
      {"ambiguous", "/Data/Twin.DBF", FILE_AMBIGUOUS, "/Data/Twin.DBF", 0,
       "two names in DIR/Data match 'Twin.DBF' when case is ignored: TWIN.dbf, twin.dbf"},
      {"missing file", "\\Data\\nothing.dbf", FILE_NOT_FOUND, "/Data/nothing.dbf", ENOENT, ""},
      {"missing directory", "/data/nowhere/x.dbf", FILE_NOT_FOUND, "/data/nowhere/x.dbf", ENOENT,
       "no directory 'nowhere' in DIR/Data, in any case"},
      {"file used as directory", "/Data/customer.dbf/x", FILE_NOT_FOUND, "/Data/customer.dbf", ENOTDIR,
       "the directory cannot be listed"},
  };
  for (FileSystem* files : {&RealFileSystem(), static_cast<FileSystem*>(&memory_)}) {
    SCOPED_TRACE(files == &memory_ ? "memory files" : "real files");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      ResolvedHostName resolved = ResolveHostName(*files, (dir_ + row.hostName).c_str());
      EXPECT_EQ(resolved.status, row.status);
      EXPECT_EQ(resolved.why.operation, "resolve");
      // For a missing file or directory this is the whole name asked for, with slashes. For a file
      // used as a directory it stops at the directory that could not be listed:
      // /Data/customer.dbf, without the /x.
      EXPECT_EQ(resolved.why.path, dir_ + row.path);
      EXPECT_EQ(resolved.why.error, row.error);
      std::string detail = row.detail;
      // The temp dir is known only at run time, so it is put in here. One replacement is enough,
      // as no row holds DIR twice.
      if (size_t at = detail.find("DIR"); at != std::string::npos) detail.replace(at, 3, dir_);
      EXPECT_EQ(resolved.why.detail, detail);
    }
  }
}

TEST_F(HostPathTest, FilesInMemoryResolveWithoutTheDisk) {
  // Relative names, as a program gives them, in a current directory that
  // holds other files under the same names in other cases.
  std::string saved = fs::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // Goes to the disk and to memory_, not to the local `memory` below, so t.dbf and T.DBF show
  // which file system answered.
  Touch("t.dbf");
  MemoryFileSystem memory;
  memory.Create("T.DBF", "table");
  memory.Create("Sub/Memo.DBT", "memo");
  ResolvedHostName table = ResolveHostName(memory, "t.dbf");
  ResolvedHostName memo = ResolveHostName(memory, "SUB\\MEMO.dbt");
  ResolvedHostName onDiskOnly = ResolveHostName(memory, "data\\customer.dbf");
  ResolvedHostName onDisk = ResolveHostName(RealFileSystem(), "T.DBF");
  // Go back before checking anything: an ASSERT that failed earlier would leave the test in the
  // temp dir, and later tests would start there.
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(table.status, FILE_OK);
  EXPECT_EQ(table.path, "T.DBF");
  EXPECT_EQ(memo.status, FILE_OK);
  EXPECT_EQ(memo.path, "Sub/Memo.DBT");
  EXPECT_EQ(onDiskOnly.status, FILE_NOT_FOUND);
  // A failed name also comes back with slashes, in the case it was given: data, not Data.
  EXPECT_EQ(onDiskOnly.path, "data/customer.dbf");
  EXPECT_EQ(onDisk.status, FILE_OK);
  EXPECT_EQ(onDisk.path, "t.dbf");

  FileHandle handle = FILE_NO_HANDLE;
  ASSERT_EQ(OpenHostFileReadOnly(memory, "t.DBF", &handle), FILE_OK);
  char text[8] = {};
  // The file holds 5 bytes and the buffer 8 zeros, so the text stays null-terminated.
  EXPECT_TRUE(memory.Read(handle, text, sizeof text).Filled(5));
  EXPECT_EQ(std::string(text), "table");
  EXPECT_EQ(memory.Close(handle), FILE_OK);
}

TEST_F(HostPathTest, RelativeNamesResolveFromTheCurrentDirectory) {
  std::string saved = fs::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const ResolvedHostName resolved = ResolveHostName(RealFileSystem(), "DATA\\Customer.DBF");
  const ResolvedHostName dotted = ResolveHostName(RealFileSystem(), ".\\data\\sub\\..\\CUSTOMER.dbt");
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(resolved.status, FILE_OK);
  EXPECT_EQ(resolved.path, "Data/customer.dbf");
  EXPECT_EQ(dotted.status, FILE_OK);
  // Dot components stay in the path as written; only data and CUSTOMER.dbt take the case found on
  // the disk.
  EXPECT_EQ(dotted.path, "./Data/sub/../customer.dbt");
}

TEST_F(HostPathTest, DriveLettersAreNotMapped) {
  // substr(1) drops the leading slash of dir_, so that the rest follows "C:\" with a single
  // separator.
  std::string name = "C:\\" + dir_.substr(1) + "\\Data\\customer.dbf";
  const ResolvedHostName resolved = ResolveHostName(RealFileSystem(), name.c_str());
  EXPECT_EQ(resolved.status, FILE_NOT_FOUND);
  EXPECT_EQ(resolved.path, "C:/" + dir_.substr(1) + "/Data/customer.dbf");
}

TEST_F(HostPathTest, OpeningByHostNameNeverCreates) {
  size_t before = EntryCount();
  FileHandle handle;
  std::string missing = dir_ + "\\DATA\\NEW.DBF";
  EXPECT_EQ(OpenHostFileReadWrite(RealFileSystem(), missing.c_str(), &handle), FILE_NOT_FOUND);
  std::string ambiguous = dir_ + "/data/Twin.dbf";
  // The name is opened as given once resolving fails, so the status is the file system's own and
  // only success is ruled out.
  EXPECT_NE(OpenHostFileReadWrite(RealFileSystem(), ambiguous.c_str(), &handle), FILE_OK);
  EXPECT_EQ(EntryCount(), before);

  std::string found = dir_ + "\\DATA\\SUB\\ORDERS.DBF";
  ASSERT_EQ(OpenHostFileReadOnly(RealFileSystem(), found.c_str(), &handle), FILE_OK);
  char text[32] = {};
  // "Data/sub/Orders.DBF" is 19 characters long.
  EXPECT_TRUE(RealFileSystem().Read(handle, text, sizeof text).Filled(19));
  EXPECT_EQ(std::string(text), "Data/sub/Orders.DBF");
  EXPECT_EQ(RealFileSystem().Close(handle), FILE_OK);
}

}  // namespace
}  // namespace platform
