// A table (and its memo file) that cannot be written is opened for reading:
// the open says so, every change is refused with the reason line "open
// read-only: " and why (the file's mode and owner for a user the mode
// binds, or a read-only file system), and nothing is written. A pack in a
// folder that cannot be written names that folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"QTY", 'N', 4}, {"NOTE", 'M', 10}};
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The table t.dbf of two records, the first marked deleted, with a memo.
void MakeTable(const TempDir& dir) {
  std::vector<std::string> blocks;
  WriteBytes(dir.File("t.dbt"), MemoBytes({"kept text"}, &blocks));
  WriteBytes(dir.File("t.dbf"), TableBytes(kFields, {{{"Ann", "   1", blocks[0]}, true}, {{"Bob", "   2", "          "}}}));
}

// A script that starts tablink as nobody (the channel's descriptor goes
// through the exec), in `scripts`.
std::string AsNobody(const TempDir& scripts) {
  std::string program = scripts.File("as-nobody");
  WriteBytes(program, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                          std::to_string(kNogroup) + " --clear-groups '" + PROJECT_BIN_DIR + "/tablink'\n");
  chmod(program.c_str(), 0755);
  return program;
}

// A script that starts tablink in a mount namespace of its own where `dir`
// is mounted read-only.
std::string OnReadOnlyMount(const TempDir& scripts, const std::string& dir) {
  std::string program = scripts.File("read-only-mount");
  WriteBytes(program, "#!/bin/sh\nexec unshare -m sh -c 'mount --bind -o ro \"$1\" \"$1\" && exec \"$2\"' sh '" + dir +
                          "' '" + PROJECT_BIN_DIR + "/tablink'\n");
  chmod(program.c_str(), 0755);
  return program;
}

// A tablink started by `program` and what it wrote to standard error since
// the last look.
class Session {
 public:
  explicit Session(const std::string& program) {
    TablinkClient::Options options;
    options.program = program;
    options.environment = {{"XDG_RUNTIME_DIR", runtime_.path()}, {"PLATFORM_BACKEND", "headless"}};
    options.timeoutMs = 10000;
    std::string error;
    client_ = TablinkClient::Start(options, &error);
    EXPECT_NE(client_, nullptr) << error;
  }
  ~Session() {
    if (client_) client_->Quit();
  }
  bool ok() const { return client_ != nullptr; }
  TablinkClient* operator->() { return client_.get(); }
  std::string Fresh() {
    std::string all = client_->host().Stderr();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  // Reserves slot 0, names `path` and opens it; the open's status.
  uint16_t Open(const std::string& path) {
    auto reserved = client_->Reserve();
    auto named = client_->SetName(0, path);
    auto opened = client_->Open(0);
    if (!reserved || !named || !opened) return 0xFFFF;
    return opened->reply.status;
  }

 private:
  TempDir runtime_;
  std::unique_ptr<TablinkClient> client_;
  size_t seen_ = 0;
};

// How a table is kept from being written, and what the system says of it.
struct Setting {
  const char* name;
  std::string program;   // tablink, or a script that starts it
  std::string tableWhy;  // why t.dbf cannot be opened for writing
  std::string memoWhy;   // and t.dbt
};

std::string Owner(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return std::to_string(info.st_uid);
}

void ExpectEveryChangeRefused(const TempDir& dir, const Setting& setting) {
  SCOPED_TRACE(setting.name);
  const std::string tableBefore = ReadBytes(dir.File("t.dbf"));
  const std::string memoBefore = ReadBytes(dir.File("t.dbt"));
  Session tablink(setting.program);
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(dir.File("t.dbf")), server::STATUS_OK) << tablink.Fresh();
  EXPECT_EQ(tablink.Fresh(), "tablink: open slot 0: open read-only: " + setting.tableWhy +
                                 "; every change of this table will be refused\n"
                                 "tablink: open slot 0: memo file open read-only: " + setting.memoWhy +
                                 "; every memo write of this slot will be refused\n");
  // Reads work.
  auto read = tablink->ReadFields(0, {0, 2});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->status, server::STATUS_OK);
  std::vector<FieldValue> values = DecodeFieldValues(read->data, {'C', 'M'});
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].text, "kept text");
  EXPECT_EQ(tablink.Fresh(), "");

  const std::string table = "open read-only: " + setting.tableWhy;
  struct Change {
    const char* name;
    uint16_t code;
    std::vector<uint8_t> payload;
    std::string reason;
  } changes[] = {
      {"memo write", server::CMD_WRITE_FIELD, WriteFieldPayload(0, 2, WriteText("new memo")),
       "tablink: write slot 0: field NOTE (M, width 10): open read-only: " + setting.memoWhy + " (4420)\n"},
      {"store", server::CMD_STORE, SlotPayload(0), "tablink: store slot 0: " + table + " (710)\n"},
      {"append", server::CMD_APPEND, SlotPayload(0), "tablink: append slot 0: " + table + " (510)\n"},
      {"insert", server::CMD_INSERT, SlotPayload(0), "tablink: insert slot 0: " + table + " (510)\n"},
      {"delete", server::CMD_DELETE, SlotPayload(0), "tablink: delete slot 0: " + table + " (710)\n"},
      {"recall", server::CMD_RECALL, SlotPayload(0), "tablink: recall slot 0: " + table + " (710)\n"},
      {"pack", server::CMD_PACK, SlotPayload(0), "tablink: pack slot 0: " + table + " (1110)\n"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // From record 1 each time: a refused append leaves the slot past the end.
    auto moved = tablink->Goto(0, 1);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->status, server::STATUS_OK);
    auto reply = tablink->Call(change.code, change.payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, server::STATUS_FAILED);
    EXPECT_EQ(tablink.Fresh(), change.reason);
  }
  auto closed = tablink->Close(0);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, server::STATUS_OK);
  EXPECT_EQ(ReadBytes(dir.File("t.dbf")), tableBefore);
  EXPECT_EQ(ReadBytes(dir.File("t.dbt")), memoBefore);
}

TEST(ReadOnlyTables, AFileOfMode444SaysSoAtTheOpenAndAtEveryChange) {
  TempDir dir, scripts;
  MakeTable(dir);
  std::string program = std::string(PROJECT_BIN_DIR) + "/tablink";
  if (geteuid() == 0) {
    // The mode does not bind root: tablink runs as nobody.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run tablink as a user the mode binds";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    program = AsNobody(scripts);
  }
  ASSERT_EQ(chmod(dir.File("t.dbf").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.File("t.dbt").c_str(), 0444), 0);
  const std::string mode = ": Permission denied: read-only for this user (mode 0444, owner uid ";
  ExpectEveryChangeRefused(dir, {"mode 0444", program, dir.File("t.dbf") + mode + Owner(dir.File("t.dbf")) + ")",
                                 dir.File("t.dbt") + mode + Owner(dir.File("t.dbt")) + ")"});
}

TEST(ReadOnlyTables, AReadOnlyFileSystemSaysSoAtTheOpenAndAtEveryChange) {
  if (geteuid() != 0) GTEST_SKIP() << "a read-only bind mount needs root (in a mount namespace of its own)";
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a read-only mount";
  TempDir dir, scripts;
  MakeTable(dir);
  ExpectEveryChangeRefused(dir, {"read-only bind mount", OnReadOnlyMount(scripts, dir.path()),
                                 dir.File("t.dbf") + ": Read-only file system",
                                 dir.File("t.dbt") + ": Read-only file system"});
}

// The table can be written, its folder cannot: the pack cannot make its
// journal there, and says which folder.
TEST(ReadOnlyTables, APackInAFolderThatCannotBeWrittenNamesTheFolder) {
  TempDir dir, scripts;
  MakeTable(dir);
  std::string program = std::string(PROJECT_BIN_DIR) + "/tablink";
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run tablink as a user the mode binds";
    program = AsNobody(scripts);
  }
  ASSERT_EQ(chmod(dir.File("t.dbf").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.File("t.dbt").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const std::string before = ReadBytes(dir.File("t.dbf"));
  {
    Session tablink(program);
    ASSERT_TRUE(tablink.ok());
    ASSERT_EQ(tablink.Open(dir.File("t.dbf")), server::STATUS_OK);
    EXPECT_EQ(tablink.Fresh(), "") << "the table and its memo file open for writing";
    auto packed = tablink->Pack(0);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->status, server::STATUS_FAILED);
    EXPECT_EQ(packed->DoubleAt(0), 2.0);
    EXPECT_EQ(tablink.Fresh(), "tablink: pack slot 0: " + dir.File("t.dbf") + ".jnl: Permission denied: the folder " +
                                   dir.path() + " cannot be written by this user (mode 0555, owner uid " +
                                   Owner(dir.path()) + ") (1230)\n");
    // An insertion needs its journal too.
    auto moved = tablink->Goto(0, 1);
    ASSERT_TRUE(moved);
    auto inserted = tablink->Insert(0);
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->status, server::STATUS_FAILED);
    EXPECT_EQ(tablink.Fresh(), "tablink: insert slot 0: " + dir.File("t.dbf") + ".jnl: Permission denied: the folder " +
                                   dir.path() + " cannot be written by this user (mode 0555, owner uid " +
                                   Owner(dir.path()) + ") (1230)\n");
    auto closed = tablink->Close(0);
    ASSERT_TRUE(closed);
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(ReadBytes(dir.File("t.dbf")), before);
}

}  // namespace
}  // namespace servertest
