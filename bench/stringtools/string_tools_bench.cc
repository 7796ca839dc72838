// Figures for the string tools, each beside a reference measured in the
// same run: the find pass beside std::string_view::find, the count pass
// beside a plain loop over the same bytes, the insert pass beside
// std::string::insert, and a whole txttally run through the host end beside
// starting and reaping /bin/true the same way.
//
//   build/bench/stringtools/bench_string_tools
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "host/arg_client.h"
#include "host/program_host.h"
#include "stringtools/find_tool.h"
#include "stringtools/insert_tool.h"
#include "stringtools/result_text.h"
#include "stringtools/tally_tool.h"

namespace {

using stringtools::FindOptions;
using stringtools::ResultText;
using stringtools::TextFind;
using stringtools::TextInsert;
using stringtools::TextTally;

// 4095 characters of words, with the pattern only at the very end.
std::string Subject() {
  // The repeated line is 27 characters long, so the loop stops at 152 x 27 = 4104 and the cut to
  // 4089 leaves 151 whole lines and "lorem ipsum ". The six characters of " zebra" then make 4095,
  // which with the closing NUL exactly fills the 4096-byte work buffers below; a longer subject
  // would overrun them.
  std::string text;
  while (text.size() < 4095 - 6) text += "lorem ipsum dolor sit amet\n";
  text.resize(4095 - 6);
  return text + " zebra";
}

void FindPass(benchmark::State& state) {
  const std::string subject = Subject();
  char work[4096];
  char pattern[] = "zebra";
  FindOptions options;
  // Matching case exactly keeps this comparable with the reference, since string_view::find
  // compares plain bytes.
  options.exactCase = true;
  for (auto _ : state) {
    // Each iteration starts from a fresh copy, NUL included, whatever the call does to its buffer.
    // FindReference makes the same copy, so its cost weighs on both figures.
    std::memcpy(work, subject.c_str(), subject.size() + 1);
    benchmark::DoNotOptimize(TextFind(work, pattern, 0, options));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(subject.size()));
}

void FindReference(benchmark::State& state) {
  const std::string subject = Subject();
  char work[4096];
  for (auto _ : state) {
    std::memcpy(work, subject.c_str(), subject.size() + 1);
    benchmark::DoNotOptimize(std::string_view(work, subject.size()).find("zebra"));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(subject.size()));
}

void FindPassIgnoringCase(benchmark::State& state) {
  const std::string subject = Subject();
  char work[4096];
  char pattern[8];
  for (auto _ : state) {
    std::memcpy(work, subject.c_str(), subject.size() + 1);
    // The six bytes are the upper-case pattern and its NUL, put back for every iteration. The
    // subject holds the word in lower case, so only a search that ignores case can find it.
    std::memcpy(pattern, "ZEBRA", 6);
    benchmark::DoNotOptimize(TextFind(work, pattern, 0, FindOptions{}));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(subject.size()));
}

void TallyPass(benchmark::State& state) {
  const std::string subject = Subject();
  for (auto _ : state) benchmark::DoNotOptimize(TextTally(subject.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(subject.size()));
}

void TallyReference(benchmark::State& state) {
  const std::string subject = Subject();
  for (auto _ : state) {
    size_t lines = 0;
    // Testing for the NUL at each step keeps the work like that of TextTally, which is also handed
    // no length. The count for this subject is 151, as its last line has no newline.
    for (const char* at = subject.c_str(); *at != '\0'; ++at) lines += *at == '\n';
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(subject.size()));
}

void InsertPass(benchmark::State& state) {
  const std::string subject = Subject();
  for (auto _ : state) {
    // A new result for each iteration puts its construction and destruction inside the measured
    // time, as the string copy is in InsertReference.
    ResultText result;
    TextInsert(subject.c_str(), "big", 2000, false, &result);
    benchmark::DoNotOptimize(result.text());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(subject.size()));
}

void InsertReference(benchmark::State& state) {
  const std::string subject = Subject();
  for (auto _ : state) {
    std::string result = subject;
    result.insert(2000, "big");
    // Inserting three characters gives 4098, and the cut back to 4095 drops the "bra" of "zebra".
    result.resize(4095);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(subject.size()));
}

void WholeTallyRun(benchmark::State& state) {
  const std::string subject = Subject();
  for (auto _ : state) {
    host::ProgramHost::Options options;
    options.program = std::string(PROJECT_BIN_DIR) + "/txttally";
    options.expectedName = "TXTTALLY.EXE";
    options.environment = {{"PLATFORM_BACKEND", "headless"}};
    std::string error;
    // This variable hides the namespace of the same name only for plain uses; a name before :: is
    // looked up among namespaces and types, so host::AttachOutcome still resolves.
    auto host = host::ProgramHost::Start(options, &error);
    if (!host || host->Attach(5000) != host::AttachOutcome::Accepted) {
      state.SkipWithError("txttally did not start");
      // SkipWithError only marks the run as failed, so the loop must be left by hand.
      break;
    }
    host::ArgClient client(*host);
    client.SendText(0, subject);
    host::ArgResult result;
    // Messages are drained and their contents ignored; the first outcome other than Message ends
    // the loop, and only then is the exit awaited.
    while (client.Receive(&result, 5000) == host::ReceiveOutcome::Message) {
    }
    benchmark::DoNotOptimize(host->WaitExit(5000));
  }
}

void ProgramStartReference(benchmark::State& state) {
  for (auto _ : state) {
    // The options are built inside the loop, as in WholeTallyRun, so both figures include that
    // work.
    host::ProgramHost::Options options;
    options.program = "/bin/true";
    std::string error;
    auto host = host::ProgramHost::Start(options, &error);
    if (!host) {
      state.SkipWithError("cannot start /bin/true");
      break;
    }
    benchmark::DoNotOptimize(host->WaitExit(5000));
  }
}

}  // namespace

BENCHMARK(FindPass);
BENCHMARK(FindPassIgnoringCase);
BENCHMARK(FindReference);
BENCHMARK(TallyPass);
BENCHMARK(TallyReference);
BENCHMARK(InsertPass);
BENCHMARK(InsertReference);
BENCHMARK(WholeTallyRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(ProgramStartReference)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
