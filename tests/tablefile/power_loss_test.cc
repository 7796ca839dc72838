// Moves of records under power cuts, with TABLINK_SYNC=1: an insertion, a
// removal and a pack run once on a table of four move chunks through the
// power-loss recorder; then, at every instant of what they did and for
// several draws at each, the files are put into a state a power cut at that
// instant may leave (synced bytes kept, any subset of the pages written
// since, any length since, names made or removed without a directory sync
// there or not), and a fresh engine opens the table. It must open, without
// a journal left, and hold the table wholly as before the move or wholly as
// after it (for a pack, stale bytes behind the end marker aside: its cut of
// the file comes after its commit); after it once the move had answered OK. The seed is printed;
// set POWER_LOSS_SEED to repeat a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/error_context.h"
#include "platform/power_loss.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

const std::vector<tabletest::FieldLayout> kFields = {{"A", 'C', 4}, {"B", 'C', 5}};  // record length 10
constexpr int kRecords = 80000;
constexpr int kDrawsPerInstant = 6;

enum Op { kInsert, kRemove, kPack };

EngineResult RunOp(TableEngine& engine, const std::string& path, Op op) {
  TableId id = NO_TABLE;
  EngineResult result = engine.TableOpen(path.c_str(), &id);
  if (result != RESULT_OK) return result;
  const std::string added = "inserted!";
  uint32_t count = 0;
  switch (op) {
    case kInsert:
      result = engine.TableAddRecord(id, 1, reinterpret_cast<const uint8_t*>(added.data()));
      if (result == RESULT_OK) result = engine.TableFlush(id);
      break;
    case kRemove: result = engine.TableRemoveRecord(id, 2); break;
    case kPack: result = engine.TablePack(id, &count); break;
  }
  EngineResult closed = engine.TableClose(id);
  return result != RESULT_OK ? result : closed;
}

uint64_t Seed() {
  const char* given = std::getenv("POWER_LOSS_SEED");
  if (given != nullptr) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

TEST(PowerLossTest, EveryStateAPowerCutLeavesOpensWhollyBeforeOrAfter) {
  ASSERT_EQ(setenv("TABLINK_SYNC", "1", 1), 0);
  const uint64_t seed = Seed();
  std::printf("power-loss harness seed %llu (POWER_LOSS_SEED to repeat)\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);
  tabletest::TempDir dir;
  const std::string path = dir.File("power.dbf");
  std::vector<std::string> records;
  for (int i = 1; i <= kRecords; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%09d", i % 5 == 0 ? '*' : ' ', i);
    records.push_back(text);
  }
  const std::string before = tabletest::BuildTable(kFields, records);

  const struct {
    const char* name;
    Op op;
  } rows[] = {{"insertion at record 1", kInsert}, {"removal of record 2", kRemove}, {"pack", kPack}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // What the move makes of the table when nothing goes wrong.
    tabletest::WriteBytes(path, before);
    {
      TableEngine engine;
      ASSERT_EQ(RunOp(engine, path, row.op), RESULT_OK);
    }
    const std::string after = tabletest::ReadBytes(path);
    ASSERT_NE(after, before);

    tabletest::WriteBytes(path, before);
    platform::PowerLossFileSystem power(platform::RealFileSystem());
    EngineResult result;
    {
      TableEngine engine(power, platform::RealMemory());
      result = RunOp(engine, path, row.op);
    }
    ASSERT_EQ(result, RESULT_OK);
    size_t syncs = 0;
    for (const auto& event : power.log()) syncs += event.kind == platform::PowerLossFileSystem::EventKind::kSync;
    ASSERT_GT(syncs, 4u) << "the moves sync with TABLINK_SYNC=1";

    int states = 0;
    int beforeSeen = 0;
    int afterSeen = 0;
    for (size_t instant = 0; instant <= power.events(); ++instant) {
      for (int draw = 0; draw < kDrawsPerInstant; ++draw) {
        SCOPED_TRACE("instant " + std::to_string(instant) + " of " + std::to_string(power.events()) + ", draw " +
                     std::to_string(draw));
        platform::PowerLossFileSystem::CrashState state =
            draw == 0 ? power.SyncedOnly(instant) : power.Crash(instant, &random);
        ASSERT_EQ(power.Restore(state), platform::FILE_OK);
        ++states;
        TableEngine engine;
        TableId id = NO_TABLE;
        ASSERT_EQ(engine.TableOpen(path.c_str(), &id), RESULT_OK)
            << "error " << engine.engineError() << ": " << engine.failure().cause.Describe();
        EXPECT_EQ(engine.TableClose(id), RESULT_OK);
        EXPECT_FALSE(std::filesystem::exists(path + JOURNAL_SUFFIX)) << "the open left the journal";
        const std::string found = tabletest::ReadBytes(path);
        const bool isBefore = found == before;
        // A pack cuts the file behind its end marker once it is made: a cut
        // lost leaves stale bytes there, which nothing reads.
        const bool isAfter = found == after || (row.op == kPack && found.size() > after.size() &&
                                                found.compare(0, after.size(), after) == 0);
        EXPECT_TRUE(isBefore || isAfter) << "a half-moved table of " << found.size() << " bytes";
        // Once the move has answered OK, nothing of it is lost.
        if (instant == power.events()) {
          EXPECT_TRUE(isAfter) << "the move answered OK";
        }
        beforeSeen += isBefore;
        afterSeen += isAfter;
        if (HasFailure()) break;
      }
      if (HasFailure()) break;
    }
    std::printf("%s: %d crash states, %d before, %d after\n", row.name, states, beforeSeen, afterSeen);
    EXPECT_GT(beforeSeen, 0);
    EXPECT_GT(afterSeen, 0);
    if (HasFailure()) break;
  }
  unsetenv("TABLINK_SYNC");
}

}  // namespace
}  // namespace tablefile
