// The power-loss recorder: which crash states it makes of a log of calls
// on real files, and that Restore puts them on disk.
#include "platform/power_loss.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using State = PowerLossFileSystem::CrashState;

// Each test starts with a two-page file of 'o' written straight to disk, so the recorder first
// sees it in Open and takes those bytes as synced. Tests change files through the recorder, then
// compare the states StatesOf collects with the exact set the model allows: a state too many fails
// as surely as one missing.
class PowerLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_.path() + "/f.bin";
    testsupport::WriteBytes(path_, std::string(2 * POWER_LOSS_PAGE_SIZE, 'o'));
  }

  FileHandle Open() {
    FileHandle handle = FILE_NO_HANDLE;
    EXPECT_EQ(power_.OpenReadWrite(path_.c_str(), &handle), FILE_OK);
    return handle;
  }

  // Only the write is logged, as there is no event kind for a seek; tests that pass a literal
  // instant count on this. A failed ASSERT here leaves this helper only, and the test carries on.
  void WriteAt(FileHandle handle, int64_t at, const std::string& bytes) {
    ASSERT_EQ(power_.Seek(handle, at, SeekFrom::kStart).offset, at);
    ASSERT_EQ(power_.Write(handle, bytes.data(), bytes.size()).count, bytes.size());
  }

  // Every distinct state of `path` over many random crashes at `instant`.
  std::set<std::string> StatesOf(const std::string& path, size_t instant, int draws = 400) {
    // The fixed seed repeats the same draws on each run, so a rarely drawn state cannot make a
    // test pass one time and fail the next.
    std::mt19937_64 random(7);
    std::set<std::string> seen;
    for (int i = 0; i < draws; ++i) {
      State state = power_.Crash(instant, &random);
      // Throws for a path the recorder has not seen, so a test must open or create the file
      // through it first.
      const auto& file = state.at(path);
      // The marker keeps a missing file apart from one that exists but is empty, which gives "".
      seen.insert(file.exists ? file.bytes : std::string("<none>"));
    }
    return seen;
  }

  testsupport::TempDir temp_;
  std::string path_;
  PowerLossFileSystem power_{RealFileSystem()};
};

TEST_F(PowerLossTest, UnsyncedPagesAreKeptOrLostEachOnItsOwn) {
  FileHandle handle = Open();
  // One write across the border of the two pages: each half is a page of its own.
  WriteAt(handle, POWER_LOSS_PAGE_SIZE - 2, "ABCD");
  const std::string old(2 * POWER_LOSS_PAGE_SIZE, 'o');
  // The write covers bytes 4094 to 4097: "AB" ends the first page and "CD" begins the second, so
  // two independent pages give four states.
  auto with = [&](bool first, bool second) {
    std::string bytes = old;
    if (first) bytes.replace(POWER_LOSS_PAGE_SIZE - 2, 2, "AB");
    if (second) bytes.replace(POWER_LOSS_PAGE_SIZE, 2, "CD");
    return bytes;
  };
  EXPECT_EQ(StatesOf(path_, power_.events()),
            (std::set<std::string>{with(false, false), with(true, false), with(false, true), with(true, true)}));
  EXPECT_EQ(power_.Crash(power_.events(), nullptr).at(path_).bytes, with(true, true));
  EXPECT_EQ(power_.SyncedOnly(power_.events()).at(path_).bytes, old);
  EXPECT_EQ(power_.Close(handle), FILE_OK);
}

TEST_F(PowerLossTest, SyncedBytesSurviveEveryCrash) {
  FileHandle handle = Open();
  WriteAt(handle, 0, "first");
  ASSERT_EQ(power_.Sync(handle), FILE_OK);
  WriteAt(handle, 0, "again");
  std::string synced(2 * POWER_LOSS_PAGE_SIZE, 'o');
  synced.replace(0, 5, "first");
  std::string later = synced;
  later.replace(0, 5, "again");
  // Losing the second write falls back to "first", never to the 'o' bytes from before the sync.
  EXPECT_EQ(StatesOf(path_, power_.events()), (std::set<std::string>{synced, later}));
  // An instant before the second write: the first write is there in every state.
  EXPECT_EQ(StatesOf(path_, 2), std::set<std::string>{synced});
  EXPECT_EQ(power_.Close(handle), FILE_OK);
}

TEST_F(PowerLossTest, LengthIsAnyOfTheLengthsSinceTheSync) {
  FileHandle handle = Open();
  ASSERT_EQ(power_.Extend(handle, 3 * POWER_LOSS_PAGE_SIZE), FILE_OK);
  std::set<size_t> lengths;
  // Unsynced, the file may have its synced length of 8192 or the extended 12288; the sync below
  // leaves only 12288.
  for (const std::string& state : StatesOf(path_, power_.events())) lengths.insert(state.size());
  EXPECT_EQ(lengths, (std::set<size_t>{2 * POWER_LOSS_PAGE_SIZE, 3 * POWER_LOSS_PAGE_SIZE}));
  ASSERT_EQ(power_.Sync(handle), FILE_OK);
  lengths.clear();
  for (const std::string& state : StatesOf(path_, power_.events())) lengths.insert(state.size());
  EXPECT_EQ(lengths, std::set<size_t>{3 * POWER_LOSS_PAGE_SIZE});
  EXPECT_EQ(power_.Close(handle), FILE_OK);
}

TEST_F(PowerLossTest, ACutFileDoesNotGetItsOldBytesBackWhenItGrowsAgain) {
  FileHandle handle = Open();
  ASSERT_EQ(power_.Truncate(handle, 10), FILE_OK);
  WriteAt(handle, 20, "x");
  for (const std::string& state : StatesOf(path_, power_.events())) {
    // The lengths since the sync are 8192, 10 and 21, and only 21 has the gap between the cut and
    // the write. Byte 20 is left unchecked, since the page holding "x" may itself be lost and read
    // as zero.
    if (state.size() != 21) continue;
    EXPECT_EQ(state.substr(10, 10), std::string(10, '\0'));
  }
  // The cut may be lost as a whole: the old length with its old bytes.
  EXPECT_EQ(StatesOf(path_, 1), (std::set<std::string>{std::string(2 * POWER_LOSS_PAGE_SIZE, 'o'), std::string(10, 'o')}));
  EXPECT_EQ(power_.Close(handle), FILE_OK);
}

TEST_F(PowerLossTest, NamesMadeOrRemovedStayUncertainUntilTheDirectoryIsSynced) {
  const std::string made = temp_.path() + "/made.bin";
  FileHandle handle = FILE_NO_HANDLE;
  ASSERT_EQ(power_.CreateEmpty(made.c_str(), &handle), FILE_OK);
  WriteAt(handle, 0, "new");
  ASSERT_EQ(power_.Sync(handle), FILE_OK);  // the bytes, not the name
  EXPECT_EQ(StatesOf(made, power_.events()), (std::set<std::string>{"<none>", "new"}));
  ASSERT_EQ(power_.SyncDirectoryOf(made.c_str()), FILE_OK);
  EXPECT_EQ(StatesOf(made, power_.events()), std::set<std::string>{"new"});
  EXPECT_EQ(power_.Close(handle), FILE_OK);

  // A removal is as uncertain as a creation: until the directory sync the old name may come back,
  // with its old bytes.
  ASSERT_EQ(power_.Delete(path_.c_str()), FILE_OK);
  EXPECT_EQ(StatesOf(path_, power_.events()),
            (std::set<std::string>{"<none>", std::string(2 * POWER_LOSS_PAGE_SIZE, 'o')}));
  ASSERT_EQ(power_.SyncDirectoryOf(path_.c_str()), FILE_OK);
  EXPECT_EQ(StatesOf(path_, power_.events()), std::set<std::string>{"<none>"});
  // Another directory's sync settles nothing here.
  const std::string other = temp_.path() + "/sub";
  ASSERT_TRUE(std::filesystem::create_directory(other));
  ASSERT_EQ(power_.CreateEmpty((other + "/x").c_str(), &handle), FILE_OK);
  EXPECT_EQ(power_.Close(handle), FILE_OK);
  // This syncs the parent directory, while the entry for x is in "sub", so x may still be missing.
  ASSERT_EQ(power_.SyncDirectoryOf(made.c_str()), FILE_OK);
  EXPECT_EQ(StatesOf(other + "/x", power_.events()), (std::set<std::string>{"<none>", ""}));
}

TEST_F(PowerLossTest, RestorePutsAStateOnDisk) {
  FileHandle handle = Open();
  WriteAt(handle, 1, "written");
  const std::string made = temp_.path() + "/made.bin";
  FileHandle other = FILE_NO_HANDLE;
  ASSERT_EQ(power_.CreateEmpty(made.c_str(), &other), FILE_OK);
  EXPECT_EQ(power_.Close(other), FILE_OK);
  // Both handles are closed before Restore, which removes and remakes the files; an open handle
  // would stay with the removed one.
  EXPECT_EQ(power_.Close(handle), FILE_OK);
  const size_t events = power_.log().size();

  // The name made.bin was never made durable by a directory sync, so this state has it as not
  // existing and Restore removes it from disk.
  ASSERT_EQ(power_.Restore(power_.SyncedOnly(power_.events())), FILE_OK);
  EXPECT_EQ(testsupport::ReadBytes(path_), std::string(2 * POWER_LOSS_PAGE_SIZE, 'o'));
  EXPECT_FALSE(std::filesystem::exists(made));
  ASSERT_EQ(power_.Restore(power_.Crash(power_.events(), nullptr)), FILE_OK);
  // Seven bytes written at offset 1 leave an 'o' on either side, nine characters in all.
  EXPECT_EQ(testsupport::ReadBytes(path_).substr(0, 9), "owritteno");
  EXPECT_TRUE(std::filesystem::exists(made));
  EXPECT_EQ(power_.log().size(), events);  // restoring is not logged
}

TEST_F(PowerLossTest, ResetCountsTheFilesAsTheyAreNowAsSynced) {
  FileHandle handle = Open();
  WriteAt(handle, 0, "kept");
  power_.Reset();
  EXPECT_EQ(power_.events(), 0u);
  // The handle dates from before the Reset, so the recorder must still know its path, or the
  // lookup below would throw. "kept" had no sync of its own; Reset alone makes it the synced
  // start.
  WriteAt(handle, 0, "lost");
  EXPECT_EQ(power_.SyncedOnly(power_.events()).at(path_).bytes.substr(0, 4), "kept");
  EXPECT_EQ(power_.Close(handle), FILE_OK);
}

}  // namespace
}  // namespace platform
