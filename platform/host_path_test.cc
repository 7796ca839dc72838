// Host file names: backslashes, case-insensitive components, ambiguity.
#include "platform/host_path.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    fs::create_directories(dir_ + "/Data/sub");
    Touch("Data/customer.dbf");
    Touch("Data/customer.dbt");
    Touch("Data/sub/Orders.DBF");
    Touch("Data/twin.dbf");
    Touch("Data/TWIN.dbf");
    Touch("Data/Exact.dbf");
    Touch("Data/EXACT.DBF");
  }

  void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << name; }

  size_t EntryCount() {
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) ++count;
    return count;
  }

  testsupport::TempDir temp_{"host_path_test"};
  std::string dir_;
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string full = dir_ + row.hostName;
    std::string resolved;
    EXPECT_EQ(ResolveHostPath(full.c_str(), &resolved), row.status);
    if (row.status == FILE_OK) {
      EXPECT_EQ(resolved, dir_ + row.resolved);
    }
  }
}

TEST_F(HostPathTest, RelativeNamesResolveFromTheCurrentDirectory) {
  std::string saved = fs::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::string resolved;
  FileStatus status = ResolveHostPath("DATA\\Customer.DBF", &resolved);
  std::string dotted;
  FileStatus dottedStatus = ResolveHostPath(".\\data\\sub\\..\\CUSTOMER.dbt", &dotted);
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(status, FILE_OK);
  EXPECT_EQ(resolved, "Data/customer.dbf");
  EXPECT_EQ(dottedStatus, FILE_OK);
  EXPECT_EQ(dotted, "./Data/sub/../customer.dbt");
}

TEST_F(HostPathTest, DriveLettersAreNotMapped) {
  std::string resolved;
  std::string name = "C:\\" + dir_.substr(1) + "\\Data\\customer.dbf";
  EXPECT_EQ(ResolveHostPath(name.c_str(), &resolved), FILE_NOT_FOUND);
  EXPECT_EQ(resolved, "C:/" + dir_.substr(1) + "/Data/customer.dbf");
}

TEST_F(HostPathTest, OpeningByHostNameNeverCreates) {
  size_t before = EntryCount();
  FileHandle handle;
  std::string missing = dir_ + "\\DATA\\NEW.DBF";
  EXPECT_EQ(OpenHostFileReadWrite(RealFileSystem(), missing.c_str(), &handle), FILE_NOT_FOUND);
  std::string ambiguous = dir_ + "/data/Twin.dbf";
  EXPECT_NE(OpenHostFileReadWrite(RealFileSystem(), ambiguous.c_str(), &handle), FILE_OK);
  EXPECT_EQ(EntryCount(), before);

  std::string found = dir_ + "\\DATA\\SUB\\ORDERS.DBF";
  ASSERT_EQ(OpenHostFileReadOnly(RealFileSystem(), found.c_str(), &handle), FILE_OK);
  char text[32] = {};
  EXPECT_TRUE(RealFileSystem().Read(handle, text, sizeof text).Filled(19));
  EXPECT_EQ(std::string(text), "Data/sub/Orders.DBF");
  EXPECT_EQ(RealFileSystem().Close(handle), FILE_OK);
}

}  // namespace
}  // namespace platform
