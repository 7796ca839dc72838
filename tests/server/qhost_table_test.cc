// `qhost table` as a person or a script uses it: typed values in, decoded
// values out, statuses spelled out, --fail-fast.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

struct ScriptRun {
  int exitCode = -1;
  std::string output;
};

// Runs qhost table on a script in `dir`, with its own runtime directory.
ScriptRun RunScript(const TempDir& dir, const std::string& script, const std::string& options = "") {
  WriteBytes(dir.File("script.qhs"), script);
  TempDir runtime;
  std::string command = "cd '" + dir.path() + "' && XDG_RUNTIME_DIR='" + runtime.path() +
                        "' PLATFORM_BACKEND=headless '" + PROJECT_BIN_DIR + "/qhost' table " + options +
                        " script.qhs 2>&1";
  ScriptRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
  int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"PRICE", 'N', 6, 2}, {"DAY", 'D', 8},
                                    {"OK", 'L', 1},   {"NOTE", 'M', 10}};

void MakeTable(const TempDir& dir) {
  std::vector<std::string> blocks;
  WriteBytes(dir.File("shop.dbt"), MemoBytes({"two\r\nlines"}, &blocks));
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann", "  1.50", "19990101", "T", blocks[0]}},
                                                        {{"Bob", "  2.25", "20000229", "F", "          "}, true}}));
}

bool Has(const std::string& output, const std::string& line) { return output.find(line) != std::string::npos; }

TEST(QhostTable, ReadsShowEachValueDecodedByItsFieldType) {
  TempDir dir;
  MakeTable(dir);
  ScriptRun run = RunScript(dir, "reserve\nname 0 SHOP.DBF\nopen 0\nread 0\nnext 0\nread 0 OK NAME\nbrowse 0\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* line : {"  OK     slot 0", "  OK     record 1 of 2, active", "    NAME       = \"Ann     \"",
                           "    PRICE      = 1.50", "    DAY        = 1999-01-01", "    OK         = true",
                           "    NOTE       = \"two\n      | lines\"", "  OK     record 2, deleted",
                           "    OK         = false", "   * 2  Bob    2.25  2000-02-29  false", "  2 records, 1 marked deleted (*)",
                           "  tablink ended"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Has(run.output, line)) << run.output;
  }
}

TEST(QhostTable, WritesTakeTypedValuesIntoTheFile) {
  TempDir dir;
  MakeTable(dir);
  ScriptRun run = RunScript(dir,
                      "reserve\nname 0 shop.dbf\nopen 0\n"
                      "write 0 NAME \"Cy \\\"Q\\\"\"\nwrite 0 PRICE 12.344\nwrite 0 DAY 2024-02-29\n"
                      "write 0 OK none\nwrite 0 NOTE <<END\nfirst\nsecond\nEND\nappend 0\nclose 0\n",
                      "--fail-fast");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "  OK     new record 3")) << run.output;
  DbfView view = ReadWithDbfread(dir.File("shop.dbf"));
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.records.size(), 3u);
  EXPECT_EQ(view.records[2].values,
            (std::vector<std::string>{Hex("Cy \"Q\""), "12.34", "2024-02-29", "None", Hex("first\r\nsecond")}));
}

TEST(QhostTable, FailFastStopsAtTheFirstUnexpectedFailure) {
  struct Case {
    const char* name;
    std::string script;
    std::string options;
    int exitCode;
    bool reachesCount;
  } cases[] = {
      {"an expected failure goes on", "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\n! next 0\ncount 0\n",
       "--fail-fast", 0, true},
      {"an unexpected failure stops", "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\nnext 0\ncount 0\n",
       "--fail-fast", 1, false},
      {"a success where failure was expected stops", "reserve\nname 0 shop.dbf\nopen 0\n! goto 0 1\ncount 0\n",
       "--fail-fast", 1, false},
      {"a mistyped value stops", "reserve\nname 0 shop.dbf\nopen 0\nwrite 0 DAY 2023-02-29\ncount 0\n",
       "--fail-fast", 1, false},
      {"without the option the run goes on", "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\nnext 0\ncount 0\n", "",
       0, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    ScriptRun run = RunScript(dir, row.script, row.options);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    EXPECT_EQ(Has(run.output, "  OK     2 records"), row.reachesCount) << run.output;
  }
}

TEST(QhostTable, HelpNamesEveryCommand) {
  TempDir dir;
  std::string command = std::string("'") + PROJECT_BIN_DIR + "/qhost' table --help";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  EXPECT_EQ(pclose(pipe), 0);
  for (const char* word : {"reserve", "name SLOT FILE", "open", "next", "goto", "position", "count", "at-end",
                           "delete", "recall", "pack", "read SLOT", "write SLOT", "store", "append", "insert",
                           "close", "quit", "browse", "fields", "--fail-fast"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(Has(output, word));
  }
}

}  // namespace
}  // namespace servertest
