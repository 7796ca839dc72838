// The snapshot folder a host gives wedgix, the newest paint in it, and the
// copy of a picture to the user's file.
#include "host/chart_snapshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace host {
namespace {

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// $TMPDIR pointed at a test folder for as long as this lives.
class TmpdirIn {
 public:
  explicit TmpdirIn(const std::string& path) {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TmpdirIn() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ChartSnapshots, TheFolderIsMadeUnderTmpdirAndGoesWithWhatItHolds) {
  TempDir base;
  TmpdirIn tmpdir(base.path());
  std::string made;
  {
    ChartSnapshotDir dir("chart-test");
    made = dir.path();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.rfind(base.path() + "/chart-test-", 0), 0u) << made;
    WriteBytes(dir.Snapshot(1), "one");
    WriteBytes(made + "/other", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(made));
}

TEST(ChartSnapshots, TheNewestIsTheHighestNumberOfAFinishedPaint) {
  TempDir base;
  TmpdirIn tmpdir(base.path());
  ChartSnapshotDir dir("chart-test");
  EXPECT_EQ(dir.Newest(), 0);
  struct Row {
    const char* name;
    int newestAfter;
  } rows[] = {
      {"WEDGIX-2.png", 2},
      {"WEDGIX-10.png", 10},
      {"WEDGIX-3.png", 10},
      {"WEDGIX-11.png.part", 10},     // not finished
      {"WEDGIX-x12.png", 10},         // not a number
      {"OTHER-13.png", 10},           // another window class
      {"WEDGIX-1234567.png", 10},     // a number longer than any paint count
      {"WEDGIX-12.PNG", 10},          // the ending is exact
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(dir.path() + "/" + row.name, "png");
    EXPECT_EQ(dir.Newest(), row.newestAfter);
  }
  EXPECT_EQ(dir.Snapshot(10), dir.path() + "/WEDGIX-10.png");
}

TEST(ChartSnapshots, APictureIsCopiedWholeOverWhatTheFileHeld) {
  TempDir dir;
  std::string picture(200000, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
  WriteBytes(dir.File("paint.png"), picture);
  WriteBytes(dir.File("chart.png"), "an older chart");
  std::string error;
  ASSERT_TRUE(CopyPictureFile(dir.File("paint.png"), dir.File("chart.png"), &error)) << error;
  EXPECT_EQ(ReadBytes(dir.File("chart.png")), picture);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no partial file is left";
}

TEST(ChartSnapshots, AFailedCopyNamesThePathAndLeavesNothingBehind) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(CopyPictureFile(dir.File("missing.png"), dir.File("chart.png"), &error));
  EXPECT_EQ(error, dir.File("missing.png") + ": No such file or directory");
  WriteBytes(dir.File("paint.png"), "png");
  EXPECT_FALSE(CopyPictureFile(dir.File("paint.png"), dir.File("no/such/folder/chart.png"), &error));
  EXPECT_EQ(error, dir.File("no/such/folder/chart.png") + ": No such file or directory");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The partial file's name is never written through: a link planted under it
// fails the copy and its target keeps what it held.
TEST(ChartSnapshots, ALinkUnderThePartialNameIsNeverWrittenThrough) {
  TempDir dir;
  WriteBytes(dir.File("paint.png"), "png");
  WriteBytes(dir.File("precious"), "keep me");
  std::string partial = dir.File("chart.png") + ".part-" + std::to_string(getpid());
  ASSERT_EQ(symlink(dir.File("precious").c_str(), partial.c_str()), 0);
  std::string error;
  EXPECT_FALSE(CopyPictureFile(dir.File("paint.png"), dir.File("chart.png"), &error));
  EXPECT_EQ(ReadBytes(dir.File("precious")), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir.File("chart.png")));
}

}  // namespace
}  // namespace host
