// What stands under a journal's name when it is not a journal of ours: a
// link, a FIFO, a directory, a device, a file of another user. The open
// and the move are refused at once with a reason that names what was
// found, and nothing is written through the name or removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/error_context.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

// A record is one leading byte plus 4 + 5 field bytes, so " aaaabbbbb" is 10 bytes long, while the
// nine bytes of "newrecord" used below fill the two fields alone.
const std::vector<tabletest::FieldLayout> kFields = {{"A", 'C', 4}, {"B", 'C', 5}};  // record length 10

// What a case's plant function reports once it has run. When skip is set the other two stay empty
// and the tests pass over the case.
struct Planted {
  std::string skip;       // why the case cannot be made here; empty when it was
  std::string target;     // a file the name leads to, which must stay as it is; empty if none
  std::string found;      // words the reason must hold
};

class JournalNameTest : public ::testing::Test {
 protected:
  // Nothing stands under the journal's name after this; each case plants its own entry there. The
  // victim's bytes let a write through a link be noticed.
  void SetUp() override {
    table_ = dir_.File("t.dbf");
    journal_ = table_ + JOURNAL_SUFFIX;
    original_ = tabletest::BuildTable(kFields, {" aaaabbbbb", " ccccddddd"});
    tabletest::WriteBytes(table_, original_);
    victim_ = dir_.File("victim.txt");
    tabletest::WriteBytes(victim_, "precious bytes");
  }

  struct Case {
    const char* name;
    std::function<Planted()> plant;
  };

  // Building the list touches no file: an entry appears only when its plant function is called.
  // The functions capture the fixture by reference, so they must not outlive the test.
  std::vector<Case> Cases() {
    return {
        {"a symbolic link to a file",
         [&] {
           std::filesystem::create_symlink(victim_, journal_);
           return Planted{"", victim_, "symbolic link"};
         }},
        {"a hard link to a file",
         [&] {
           // A hard link is a regular file under its own name, so its file type gives nothing
           // away. The victim's link count of 2 is what sets it apart.
           std::filesystem::create_hard_link(victim_, journal_);
           return Planted{"", victim_, "hard link"};
         }},
        {"a dangling symbolic link",
         [&] {
           // The target does not exist, so a creating open that followed the link would make it.
           // ExpectUntouched looks for that file.
           std::filesystem::create_symlink(dir_.File("nowhere"), journal_);
           return Planted{"", "", "symbolic link"};
         }},
        {"a symbolic link to a device",
         [&] {
           std::filesystem::create_symlink("/dev/null", journal_);
           return Planted{"", "", "symbolic link"};
         }},
        {"a FIFO",
         [&] {
           // Opening a FIFO for reading alone normally blocks until a writer comes, and none does
           // here. This is the case the time limit in the open test bears on most.
           if (::mkfifo(journal_.c_str(), 0600) != 0) return Planted{"mkfifo fails here", "", ""};
           return Planted{"", "", "FIFO"};
         }},
        {"a directory",
         [&] {
           std::filesystem::create_directory(journal_);
           return Planted{"", "", "directory"};
         }},
        {"a device",
         [&] {
           if (::mknod(journal_.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
             return Planted{"making a device node needs privileges this test does not have", "", ""};
           }
           return Planted{"", "", "device"};
         }},
        {"a file of another user",
         [&] {
           tabletest::WriteBytes(journal_, "someone else's");
           // The user is checked first, so without root no chown is tried. The file then still
           // belongs to the test's own user and would not show what the case is about.
           if (::geteuid() != 0 || ::chown(journal_.c_str(), 65534, 65534) != 0) {
             return Planted{"giving a file to another user needs root", "", ""};
           }
           return Planted{"", "", "another user"};
         }},
    };
  }

  // What the name holds now, without following it: its kind and, for a
  // regular file, its bytes.
  std::string Snapshot() {
    // symlink_status looks at the name itself, so a dangling link is seen as a link and not as a
    // missing file. With the error code, an absent name gives a kind of its own and no exception.
    std::error_code ignored;
    auto status = std::filesystem::symlink_status(journal_, ignored);
    std::string kind = std::to_string(static_cast<int>(status.type()));
    // A link's target is part of the snapshot, so a link swapped for another one shows. Bytes are
    // read from regular files only: reading a FIFO could block, and a directory has none.
    if (status.type() == std::filesystem::file_type::symlink) {
      kind += " -> " + std::filesystem::read_symlink(journal_).string();
    } else if (status.type() == std::filesystem::file_type::regular) {
      kind += " " + tabletest::ReadBytes(journal_);
    }
    return kind;
  }

  // remove_all takes away a symbolic link and not what it points to, so the victim survives
  // between cases. The dangling link's target goes too, so that a file made wrongly in one case
  // does not fail the next.
  void Clear() {
    std::error_code ignored;
    std::filesystem::remove_all(journal_, ignored);
    std::filesystem::remove(dir_.File("nowhere"), ignored);
  }

  // Compares with a snapshot taken after planting and before the engine's call under test. The
  // victim is read by its own path, so a write that went through the link shows even if the link
  // is unchanged.
  void ExpectUntouched(const Planted& planted, const std::string& before) {
    EXPECT_EQ(Snapshot(), before) << "what stands under the name is kept as it was";
    if (!planted.target.empty()) {
      EXPECT_EQ(tabletest::ReadBytes(planted.target), "precious bytes");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.File("nowhere"))) << "a dangling link's target is never made";
  }

  tabletest::TempDir dir_;
  std::string table_;
  std::string journal_;
  std::string original_;
  std::string victim_;
};

TEST_F(JournalNameTest, AnOpenFindingSomethingElseUnderTheNameIsRefused) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Clear();
    // Written anew for each case, so that damage done in one does not carry over into the next.
    tabletest::WriteBytes(table_, original_);
    Planted planted = c.plant();
    if (!planted.skip.empty()) {
      std::printf("[ skipped case ] %s: %s\n", c.name, planted.skip.c_str());
      continue;
    }
    const std::string before = Snapshot();
    TableEngine engine;
    TableId id = NO_TABLE;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.TableOpen(table_.c_str(), &id), RESULT_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the open never waits on the name";
    EXPECT_EQ(engine.engineError(), ERR_OPEN_JOURNAL);
    const std::string reason = engine.failure().cause.Describe();
    // The reason must hold the journal's full path as well as the words for the kind of thing
    // found.
    EXPECT_NE(reason.find(journal_), std::string::npos) << reason;
    EXPECT_NE(reason.find(planted.found), std::string::npos) << reason;
    ExpectUntouched(planted, before);
    EXPECT_EQ(tabletest::ReadBytes(table_), original_);
  }
}

TEST_F(JournalNameTest, AMoveFindingSomethingUnderTheNameIsRefused) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Clear();
    tabletest::WriteBytes(table_, original_);
    TableEngine engine;
    TableId id = NO_TABLE;
    // The table must be opened before planting: with the entry already there the open itself would
    // be refused, as the test above shows.
    ASSERT_EQ(engine.TableOpen(table_.c_str(), &id), RESULT_OK);
    // Planted while the table is open, before the insertion begins its journal.
    Planted planted = c.plant();
    if (!planted.skip.empty()) {
      std::printf("[ skipped case ] %s: %s\n", c.name, planted.skip.c_str());
      EXPECT_EQ(engine.TableClose(id), RESULT_OK);
      continue;
    }
    const std::string before = Snapshot();
    const std::string added = "newrecord";
    EngineResult result = engine.TableAddRecord(id, 1, reinterpret_cast<const uint8_t*>(added.data()));
    // The refusal may come from the insertion or only from the flush. The flush is left out after
    // a failed insertion, so the error read next is that of the call that failed.
    if (result == RESULT_OK) result = engine.TableFlush(id);
    EXPECT_NE(result, RESULT_OK);
    EXPECT_EQ(engine.engineError(), ERR_JOURNAL_BEGIN);
    const std::string reason = engine.failure().cause.Describe();
    EXPECT_NE(reason.find(journal_), std::string::npos) << reason;
    ExpectUntouched(planted, before);
    (void)engine.TableClose(id);  // what it says is not under test
    EXPECT_EQ(tabletest::ReadBytes(table_), original_) << "nothing moved";
  }
}

// A journal of length zero holds nothing to undo, and playback accepts it as such. It must hinder
// neither the open nor the insertion after it.
TEST_F(JournalNameTest, AnEmptyJournalLeftByACommitIsTakenAgain) {
  tabletest::WriteBytes(journal_, "");
  ::chmod(journal_.c_str(), 0600);
  TableEngine engine;
  TableId id = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(table_.c_str(), &id), RESULT_OK);
  tabletest::WriteBytes(journal_, "");  // left again, after the open removed the first
  const std::string added = "newrecord";
  EXPECT_EQ(engine.TableAddRecord(id, 1, reinterpret_cast<const uint8_t*>(added.data())), RESULT_OK);
  EXPECT_EQ(engine.TableFlush(id), RESULT_OK);
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  EXPECT_FALSE(std::filesystem::exists(journal_));
  // One record more is 10 bytes more: the nine bytes given and the record's leading byte.
  EXPECT_EQ(tabletest::ReadBytes(table_).size(), original_.size() + 10);
}

// Notes the permission bits of each file the journal creates, as made.
class CreatedModes : public platform::ForwardingFileSystem {
 public:
  CreatedModes() : ForwardingFileSystem(platform::RealFileSystem()) {}
  std::vector<unsigned> modes;
  // The mode is read right after the creation, before the caller can change it, so a file made too
  // open and narrowed later would still be noted. Failed creations add nothing.
  platform::StatusResult CreateNew(const char* path, platform::FileHandle* handle) override {
    platform::FileStatus status = target().CreateNew(path, handle);
    struct stat info {};
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so a regular file made with 0600 is noted as 0600.
    if (status == platform::FILE_OK && ::stat(path, &info) == 0) modes.push_back(info.st_mode & 07777u);
    return status;
  }
};

TEST_F(JournalNameTest, ANewJournalIsOnlyTheUsersToRead) {
  CreatedModes files;
  TableEngine engine(files, platform::RealMemory());
  TableId id = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(table_.c_str(), &id), RESULT_OK);
  const std::string added = "newrecord";
  ASSERT_EQ(engine.TableAddRecord(id, 1, reinterpret_cast<const uint8_t*>(added.data())), RESULT_OK);
  EXPECT_EQ(engine.TableFlush(id), RESULT_OK);
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  // Comparing the whole list also checks that exactly one file was created through CreateNew. A
  // journal made with 0644 would fail here, and so would a second creation.
  EXPECT_EQ(files.modes, std::vector<unsigned>{0600u});
}

}  // namespace
}  // namespace tablefile
