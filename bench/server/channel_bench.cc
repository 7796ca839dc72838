// The channel's figures, each beside a bare reference measured in the same
// run with the processes pinned the same way:
//   1. a CMD_COUNT round trip through the host end, without the look before
//      blocking (QLINK_SPIN_US=0), beside a bare blocking SOCK_SEQPACKET
//      ping-pong of the same packet sizes: the two processes on different
//      cores, then both on one core;
//   2. the protocol scan (CMD_READ_FIELDS + CMD_NEXT per record) beside two
//      bare round trips of the same sizes, pinned as in 1;
//   3. the same round trip and a scan of a 1,000,000-record table with the
//      look (the default), each side on two CPUs of its own, beside the bare
//      ping-pong blocking and spinning;
//   4. the round trip and the scan for a few lengths of the look;
//   5. start to attach, headless: tablink and wedgix beside a C program that
//      only attaches, the three started in turn;
//   6. the fast path, round by round on four CPUs chosen by measuring: the
//      round trip beside a bare shared-page ping-pong (bench_bare_shm, C),
//      the rings alone (bench_ring_pingpong) and the socket's, on two CPUs
//      each and on one CPU; then the scan of the whole table beside
//      python3-dbfread.
// Sections 1 to 4 measure the socket (QLINK_SHM=0).
// Each figure is the median of several runs (section 6: each ratio the
// median of the rounds' ratios).
//
//   build/benchbin/bench_channel [--records N] [--runs N] [--only 123456]
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/server/bench_summary.h"
#include "bench/server/bench_table.h"
#include "host/tablink_client.h"

using namespace host::tablink;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Runs `measure` `runs` times; the median.
double MedianOf(int runs, const std::function<double()>& measure) {
  std::vector<double> figures;
  for (int i = 0; i < runs; ++i) figures.push_back(measure());
  return Median(figures);
}

cpu_set_t CpuSet(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(static_cast<size_t>(cpu), &set);
  return set;
}

void PinSelf(const std::vector<int>& cpus) {
  cpu_set_t set = CpuSet(cpus);
  sched_setaffinity(0, sizeof set, &set);
}

// The CPUs that share a core with `cpu` (itself included).
std::set<int> CoreOf(int cpu) {
  std::set<int> siblings{cpu};
  std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list");
  std::string list;
  if (!std::getline(in, list)) return siblings;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    std::string part = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t dash = part.find('-');
    int first = std::atoi(part.c_str());
    int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
    for (int c = first; c <= last; ++c) siblings.insert(c);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return siblings;
}

// Up to `count` CPUs of the allowed ones, each on a core of its own.
std::vector<int> CpusOnOwnCores(size_t count) {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> chosen;
  std::set<int> used;
  for (int cpu = 0; cpu < CPU_SETSIZE && chosen.size() < count; ++cpu) {
    if (!CPU_ISSET(static_cast<size_t>(cpu), &allowed) || used.count(cpu) != 0) continue;
    chosen.push_back(cpu);
    for (int sibling : CoreOf(cpu)) used.insert(sibling);
  }
  return chosen;
}

// Where each side runs.
struct Pinning {
  const char* name;
  std::vector<int> host;
  std::vector<int> program;
};

// Works the CPU for `ns` nanoseconds.
void BusyFor(double ns) {
  if (ns <= 0) return;
  auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(static_cast<int64_t>(ns));
  while (std::chrono::steady_clock::now() < end) {
  }
}

// A bare ping-pong child: answers each packet with `replyLength` bytes,
// after `workNs` of work.
pid_t StartBareEcho(int fd, int otherEnd, const std::vector<int>& cpus, size_t replyLength, bool spin,
                    double workNs) {
  pid_t child = fork();
  if (child == 0) {
    close(otherEnd);
    PinSelf(cpus);
    uint8_t packet[6000];
    std::vector<uint8_t> reply(replyLength, 0);
    for (;;) {
      ssize_t got = recv(fd, packet, sizeof packet, spin ? MSG_DONTWAIT : 0);
      if (got < 0 && errno == EAGAIN) continue;
      if (got <= 0) break;
      BusyFor(workNs);
      // A scan's second request gets the second reply size.
      size_t length = got > 8 ? replyLength : (replyLength > 11 ? 11 : replyLength);
      send(fd, reply.data(), length, MSG_NOSIGNAL);
    }
    _exit(0);
  }
  return child;
}

// Seconds per round of the bare ping-pong: each round sends the requests of
// `requests` (sizes) and waits for each reply.
double BareRounds(const Pinning& pinning, const std::vector<size_t>& requests, size_t bigReply, bool spin,
                  int rounds, double workNs = 0) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
  pid_t child = StartBareEcho(pair[1], pair[0], pinning.program, bigReply, spin, workNs);
  close(pair[1]);
  PinSelf(pinning.host);
  std::vector<std::vector<uint8_t>> packets;
  for (size_t size : requests) packets.emplace_back(size, 0x2B);
  uint8_t reply[6000];
  auto exchange = [&](int count) {
    for (int i = 0; i < count; ++i) {
      for (const auto& packet : packets) {
        send(pair[0], packet.data(), packet.size(), MSG_NOSIGNAL);
        for (;;) {
          ssize_t got = recv(pair[0], reply, sizeof reply, spin ? MSG_DONTWAIT : 0);
          if (got >= 0 || errno != EAGAIN) break;
        }
      }
    }
  };
  exchange(1000);
  auto start = std::chrono::steady_clock::now();
  exchange(rounds);
  double seconds = Seconds(start) / rounds;
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return seconds;
}

// Which transport the tablink runs of a figure use: sections 1 to 4 measure
// the socket (QLINK_SHM=0), section 6 the fast path.
const char* channelShm = "0";

std::unique_ptr<TablinkClient> StartTablink(const std::string& runtime, const Pinning& pinning, const char* spinUs) {
  TablinkClient::Options options;
  options.program = std::string(PROJECT_BIN_DIR) + "/tablink";
  options.environment = {{"XDG_RUNTIME_DIR", runtime},
                         {"PLATFORM_BACKEND", "headless"},
                         {"QLINK_SPIN_US", spinUs},
                         {"QLINK_SHM", channelShm}};
  setenv("QLINK_SPIN_US", spinUs, 1);  // the host end's look
  // The program inherits the CPUs this process has when it starts it.
  PinSelf(pinning.program);
  std::string error;
  auto client = TablinkClient::Start(options, &error);
  PinSelf(pinning.host);
  if (!client) std::fprintf(stderr, "bench_channel: %s\n", error.c_str());
  return client;
}

// Seconds per CMD_COUNT round trip.
double CountRoundTrip(const std::string& dir, const Pinning& pinning, const char* spinUs, int rounds) {
  auto client = StartTablink(dir, pinning, spinUs);
  if (!client) return 0;
  uint16_t slot = OpenSlot(*client, dir + "/count.dbf", "bench_channel");
  for (int i = 0; i < 1000; ++i) client->Count(slot);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) client->Count(slot);
  double seconds = Seconds(start) / rounds;
  client->Quit();
  return seconds;
}

// The user-mode CPU time the process has used, in seconds.
double UserSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int number = 3; number <= 14 && fields >> field; ++number)
    if (number == 14) return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return 0;
}

struct ScanFigure {
  double secondsPerRecord = 0;
  double serverUserPerRecord = 0;  // tablink's own work (user mode) per record
  double checksum = 0;             // the amounts read, so that the decoding is not left out
  size_t readRequest = 0, readReply = 0;  // packet sizes, for the bare reference
};

// The protocol scan: every field of every record read, then CMD_NEXT.
ScanFigure Scan(const std::string& dir, const std::string& path, const Pinning& pinning, const char* spinUs,
                uint32_t limit) {
  ScanFigure figure;
  auto client = StartTablink(dir, pinning, spinUs);
  if (!client) return figure;
  uint16_t slot = OpenSlot(*client, path, "bench_channel");
  std::vector<uint16_t> all;
  std::vector<char> types;
  for (uint16_t i = 0; i < kFieldCount; ++i) {
    all.push_back(i);
    types.push_back(kFields[i].type);
  }
  uint32_t seen = 0;
  double checksum = 0;
  const double userBefore = UserSeconds(client->host().pid());
  auto start = std::chrono::steady_clock::now();
  for (; seen < limit;) {
    auto values = client->ReadFields(slot, all);
    if (!values) break;
    if (seen == 0) figure.readReply = 2 + values->data.size();
    auto decoded = DecodeFieldValues(values->data, types);
    checksum += decoded.size() > 1 ? decoded[1].number : 0;
    ++seen;
    auto next = client->Next(slot);
    if (!next || !next->ok()) break;
  }
  figure.secondsPerRecord = Seconds(start) / std::max<uint32_t>(seen, 1);
  figure.serverUserPerRecord = (UserSeconds(client->host().pid()) - userBefore) / std::max<uint32_t>(seen, 1);
  figure.readRequest = 2 + 2 + 2 * all.size() + 2;
  figure.checksum = checksum;
  client->Quit();
  return figure;
}

// Seconds from start to the accepted attach, headless (0: it did not
// attach). `quit`: the code that ends the program quietly (0: closing the
// channel does).
double StartToAttach(const std::string& program, const std::string& name, uint16_t quit, const std::string& dir) {
  host::ProgramHost::Options options;
  options.program = program;
  options.expectedName = name;
  options.captureStderr = false;
  options.environment = {{"XDG_RUNTIME_DIR", dir}, {"PLATFORM_BACKEND", "headless"}};
  std::string error;
  auto start = std::chrono::steady_clock::now();
  auto host = host::ProgramHost::Start(options, &error);
  if (!host || host->Attach(5000) != host::AttachOutcome::Accepted) {
    std::fprintf(stderr, "bench_channel: %s did not attach %s\n", program.c_str(), error.c_str());
    return 0;
  }
  double seconds = Seconds(start);
  if (quit != 0) host->Send(quit, nullptr, 0);
  host->CloseChannel();
  host->WaitExit(5000);
  return seconds;
}

std::string Figure(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 1000 ? "%.1f %s" : "%.0f %s", value, unit);
  return text;
}

// The first number `command` prints on its standard output (0: none).
double NumberPrintedBy(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double number = 0;
  if (std::fscanf(pipe, "%lf", &number) != 1) number = 0;
  pclose(pipe);
  return number;
}

// CPUs as the helpers take them: comma-separated.
std::string CpuList(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

// Seconds per round trip of the bare shared-page ping-pong (MODE spin, look
// or futex), pinned as `pinning`; the helper prints nanoseconds.
double BareSharedPage(const char* mode, const Pinning& pinning, int rounds) {
  std::string command = std::string(PROJECT_BENCH_HELPER_DIR) + "/bench_bare_shm " + mode + " " +
                        CpuList(pinning.host) + " " + CpuList(pinning.program) + " " + std::to_string(rounds);
  return NumberPrintedBy(command) * 1e-9;
}

// Four CPUs for the fast path's figures, chosen by measuring: on a virtual
// machine each CPU runs wherever the host machine's scheduler places it at
// the moment, and a cache line passed between two of its core complexes
// takes several times as long as one passed within a complex (seen here:
// about 130 against 600 ns per round trip, the same pair changing from one
// to the other within seconds). The four whose slowest pair is the fastest
// are taken, each CPU's three nearest beside it; `slowest` gets that pair's
// round trip and `median` the median over all pairs, in nanoseconds.
std::vector<int> NearCpus(const std::vector<int>& candidates, double* slowest, double* median) {
  const size_t n = candidates.size();
  std::vector<std::vector<double>> ns(n, std::vector<double>(n, 0));
  std::vector<double> all;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      ns[i][j] = ns[j][i] = BareSharedPage("spin", Pinning{"pair", {candidates[i]}, {candidates[j]}}, 2000) * 1e9;
      all.push_back(ns[i][j]);
    }
  *median = Median(all);
  std::vector<int> best;
  *slowest = 0;
  for (size_t i = 0; i < n && n >= 4; ++i) {
    std::vector<size_t> order;
    for (size_t j = 0; j < n; ++j)
      if (j != i) order.push_back(j);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ns[i][a] < ns[i][b]; });
    std::vector<size_t> set{i, order[0], order[1], order[2]};
    double worst = 0;
    for (size_t a : set)
      for (size_t b : set)
        if (a != b) worst = std::max(worst, ns[a][b]);
    if (best.empty() || worst < *slowest) {
      *slowest = worst;
      best.clear();
      for (size_t a : set) best.push_back(candidates[a]);
    }
  }
  return best;
}

// Seconds per round trip of the fast path's rings alone
// (bench_ring_pingpong), pinned as `pinning`.
double RingsAlone(const Pinning& pinning, int rounds) {
  return NumberPrintedBy(std::string(PROJECT_BENCH_HELPER_DIR) + "/bench_ring_pingpong " + CpuList(pinning.host) + " " +
                         CpuList(pinning.program) + " " + std::to_string(rounds)) *
         1e-9;
}

// Records per second python3-dbfread reads the table at (0: not there).
double DbfreadRate(const std::string& path) {
  return NumberPrintedBy("/usr/bin/python3 -c \"import sys,time,dbfread\n"
                         "t=time.time(); n=sum(1 for r in dbfread.DBF(sys.argv[1], encoding='latin-1'))\n"
                         "print(n/(time.time()-t))\" " + path + " 2>/dev/null");
}

void Line(const char* what, double figure, double reference, const char* unit, double scale) {
  std::printf("   %-44s %9.2f %s   reference %9.2f %s   ratio %.2f x\n", what, figure * scale, unit,
              reference * scale, unit, reference > 0 ? figure / reference : 0);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t records = 1000000;
  int runs = 5;
  std::string only = "123456";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--records") == 0) records = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  char pattern[] = "/tmp/bench-channel-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  WriteTable(dir + "/count.dbf", 10);
  const std::string scanPath = dir + "/scan.dbf";
  WriteTable(scanPath, records);

  std::vector<int> cpus = CpusOnOwnCores(4);
  cpu_set_t original;
  sched_getaffinity(0, sizeof original, &original);
  if (cpus.size() < 2) {
    std::printf("bench_channel: fewer than two cores available; only the one-core figures\n");
    cpus.push_back(cpus.empty() ? 0 : cpus[0]);
  }
  const Pinning different{"different cores", {cpus[0]}, {cpus[1]}};
  const Pinning oneCore{"one core", {cpus[0]}, {cpus[0]}};
  const int rounds = 50000;
  const uint32_t pinnedScan = std::min<uint32_t>(records, 100000);

  std::printf("Each figure is the median of %d runs; the machine is shared, so figures move with its load.\n\n",
              runs);
  std::printf("1. CMD_COUNT round trip, no look before blocking (4-byte request, 10-byte reply)\n");
  std::printf("2. protocol scan of %u records, CMD_READ_FIELDS + CMD_NEXT, beside two bare round trips\n\n",
              pinnedScan);
  for (const Pinning& pinning : {different, oneCore}) {
    if (only.find('1') == std::string::npos) break;
    std::printf("   -- %s (host on CPU %d, tablink on CPU %d)\n", pinning.name, pinning.host[0], pinning.program[0]);
    double bare = MedianOf(runs, [&] { return BareRounds(pinning, {4}, 10, false, rounds); });
    double count = MedianOf(runs, [&] { return CountRoundTrip(dir, pinning, "0", rounds); });
    Line("CMD_COUNT through the host end", count, bare, "us", 1e6);
    ScanFigure sizes = Scan(dir, scanPath, pinning, "0", 10);
    std::vector<double> scans, works;
    for (int i = 0; i < runs; ++i) {
      ScanFigure figure = Scan(dir, scanPath, pinning, "0", pinnedScan);
      scans.push_back(figure.secondsPerRecord);
      works.push_back(figure.serverUserPerRecord);
    }
    double scan = Median(scans), work = Median(works);
    double twoBare = MedianOf(runs, [&] {
      return BareRounds(pinning, {sizes.readRequest, 4}, sizes.readReply, false, rounds / 2);
    });
    Line("a record of the protocol scan", scan, twoBare, "us", 1e6);
    // The same two round trips with an echo that works as long as tablink
    // does (its user-mode time per record, half per request): what the
    // channel costs beyond the work itself.
    double twoBareWorking = MedianOf(runs, [&] {
      return BareRounds(pinning, {sizes.readRequest, 4}, sizes.readReply, false, rounds / 2, work * 1e9 / 2);
    });
    std::printf("   %-44s %9.2f us\n", "   tablink's own work per record", work * 1e6);
    Line("   the scan beside an echo working as long", scan, twoBareWorking, "us", 1e6);
  }

  // Each side on two CPUs of its own, so that each may look before it blocks.
  std::printf("\n3. with the look before blocking (QLINK_SPIN_US default), each side on two CPUs of its own\n");
  if (only.find('3') == std::string::npos) {
    std::printf("   (left out)\n");
  } else if (cpus.size() >= 4) {
    const Pinning pairs{"own pairs", {cpus[0], cpus[2]}, {cpus[1], cpus[3]}};
    const Pinning singles{"different cores", {cpus[0]}, {cpus[1]}};
    double bareBlocking = MedianOf(runs, [&] { return BareRounds(singles, {4}, 10, false, rounds); });
    double bareSpinning = MedianOf(runs, [&] { return BareRounds(pairs, {4}, 10, true, rounds); });
    double count = MedianOf(runs, [&] { return CountRoundTrip(dir, pairs, "50", rounds); });
    Line("CMD_COUNT, looking first", count, bareBlocking, "us", 1e6);
    Line("   the same beside a bare spinning ping-pong", count, bareSpinning, "us", 1e6);
    double scanLooking = MedianOf(std::min(runs, 3), [&] {
      return Scan(dir, scanPath, pairs, "50", records).secondsPerRecord;
    });
    double scanBlocking = MedianOf(std::min(runs, 3), [&] {
      return Scan(dir, scanPath, singles, "0", records).secondsPerRecord;
    });
    std::printf("   protocol scan of %u records, looking first   %9.0f records/s   without the look %9.0f records/s"
                "   (%.2f x)\n",
                records, 1 / scanLooking, 1 / scanBlocking, scanBlocking / scanLooking);
  } else {
    std::printf("   (needs four cores)\n");
  }
  // How long to look: the round trip and the scan for a few lengths of the
  // look (what the default of 50 us was chosen from).
  if (only.find('4') != std::string::npos && cpus.size() >= 4) {
    const Pinning pairs{"own pairs", {cpus[0], cpus[2]}, {cpus[1], cpus[3]}};
    std::printf("\n4. the length of the look (QLINK_SPIN_US), each side on two CPUs of its own\n");
    for (const char* spin : {"0", "5", "20", "50", "200"}) {
      double count = MedianOf(runs, [&] { return CountRoundTrip(dir, pairs, spin, rounds / 5); });
      double scan = MedianOf(runs, [&] { return Scan(dir, scanPath, pairs, spin, pinnedScan).secondsPerRecord; });
      std::printf("   %5s us: CMD_COUNT %7.2f us, protocol scan %9.0f records/s\n", spin, count * 1e6, 1 / scan);
    }
  }
  // The fast path: the same round trip through the rings of the shared
  // region, beside the bare shared-page ping-pong pinned the same way and
  // beside the socket's own round trip, measured round by round on four
  // CPUs chosen afresh each round (`NearCpus`), so that each figure and its
  // references see the same placement; each ratio is the median of the
  // rounds' ratios.
  if (only.find('6') != std::string::npos && cpus.size() >= 4) {
    std::printf("\n6. the fast path (shared memory rings), each side on two CPUs of its own\n");
    // Every CPU this process was given is a candidate (sections 1 to 4 left
    // it pinned to two).
    sched_setaffinity(0, sizeof original, &original);
    const std::vector<int> candidates = CpusOnOwnCores(CPU_SETSIZE);
    std::vector<double> fasts, spins, oneLines, ringsAlone, looks, sockets, ones, oneBares;
    Pinning pairs{"own pairs", {cpus[0], cpus[2]}, {cpus[1], cpus[3]}};
    for (int round = 0; round < runs; ++round) {
      double slowest = 0, median = 0;
      std::vector<int> near = NearCpus(candidates, &slowest, &median);
      if (near.size() == 4)
        pairs = Pinning{"own pairs", {near[0], near[2]}, {near[1], near[3]}};
      else
        std::printf("   (fewer than four CPUs to choose from: the first four taken)\n");
      const Pinning one{"one CPU", {pairs.host[0]}, {pairs.host[0]}};
      spins.push_back(BareSharedPage("spin", pairs, rounds));
      oneLines.push_back(BareSharedPage("spin-one-line", pairs, rounds));
      ringsAlone.push_back(RingsAlone(pairs, rounds));
      looks.push_back(BareSharedPage("look", pairs, rounds));
      channelShm = "0";
      sockets.push_back(CountRoundTrip(dir, pairs, "50", rounds));
      channelShm = "1";
      fasts.push_back(CountRoundTrip(dir, pairs, "50", rounds));
      oneBares.push_back(BareSharedPage("futex", one, rounds / 5));
      ones.push_back(CountRoundTrip(dir, one, "50", rounds / 5));
      std::printf("   round %d: host on CPUs %d,%d, tablink on %d,%d (their slowest pair %.0f ns, the median pair"
                  " %.0f ns): fast path %.2f us, the rings alone %.2f us, bare spin %.2f us (one line %.2f us),"
                  " socket %.2f us\n",
                  round + 1, pairs.host[0], pairs.host[1], pairs.program[0], pairs.program[1], slowest, median,
                  fasts.back() * 1e6, ringsAlone.back() * 1e6, spins.back() * 1e6, oneLines.back() * 1e6,
                  sockets.back() * 1e6);
    }
    const double fast = Median(fasts), bareSpin = Median(spins), socket = Median(sockets);
    const RatioSpread bySpin = Ratios(fasts, spins), bySocket = Ratios(fasts, sockets);
    auto Ratio = [](const char* what, double figure, double reference, const RatioSpread& ratios) {
      std::printf("   %-44s %9.2f us   reference %9.2f us   ratio %.2f x (rounds %.2f-%.2f)\n", what, figure * 1e6,
                  reference * 1e6, ratios.median, ratios.lowest, ratios.highest);
    };
    Ratio("CMD_COUNT on the fast path", fast, bareSpin, bySpin);
    std::printf("   %-44s %9.2f us   (both directions' words in one cache line: %.2f us)\n",
                "   the rings alone, no command above them", Median(ringsAlone) * 1e6, Median(oneLines) * 1e6);
    Ratio("   beside the bare page, look then futex", fast, Median(looks), Ratios(fasts, looks));
    Ratio("   beside the socket with the look", fast, socket, bySocket);
    Summary("CMD_COUNT round trip, fast path, with the look", Figure(fast * 1e6, "us"),
            "bare shared-page spin ping-pong " + Figure(bareSpin * 1e6, "us"), bySpin.median, "<= 3 x");
    Summary("   the same beside the socket", Figure(fast * 1e6, "us"),
            "socket round trip with the look " + Figure(socket * 1e6, "us"), bySocket.median, "<= 0.1 x");
    const double oneFast = Median(ones), oneBare = Median(oneBares);
    const RatioSpread byOneBare = Ratios(ones, oneBares);
    Ratio("CMD_COUNT on the fast path, both on one CPU", oneFast, oneBare, byOneBare);
    Summary("CMD_COUNT round trip, fast path, both on one CPU", Figure(oneFast * 1e6, "us"),
            "bare futex ping-pong on one CPU " + Figure(oneBare * 1e6, "us"), byOneBare.median, "<= 1.5 x");
    double scan = MedianOf(std::min(runs, 3), [&] { return Scan(dir, scanPath, pairs, "50", records).secondsPerRecord; });
    double python = DbfreadRate(scanPath);
    double rate = scan > 0 ? 1 / scan : 0;
    std::printf("   protocol scan: %.0f records/s beside python3-dbfread %.0f records/s (%.2f x)\n", rate, python,
                python > 0 ? rate / python : 0);
    Summary("protocol scan of " + std::to_string(records) + " records, fast path", Figure(rate, "records/s"),
            "python3-dbfread " + Figure(python, "records/s"), python > 0 ? rate / python : 0, ">= 1.0 x (aim 3 x)");
    channelShm = "0";
  }
  sched_setaffinity(0, sizeof original, &original);

  // The three programs are started in turn, start after start, so that the
  // machine's moods fall on all of them alike; each ratio is the median of
  // the ratios of starts made side by side.
  std::printf("\n5. start to attach, headless (median of %d starts of each, in turn)\n", runs * 20);
  if (only.find('5') != std::string::npos) {
    const std::string bareProgram = std::string(PROJECT_BENCH_HELPER_DIR) + "/bench_bare_attach";
    std::vector<double> bares, tablinks, wedgixes;
    for (int i = 0; i < runs * 20; ++i) {
      bares.push_back(StartToAttach(bareProgram, "BARE.EXE", 0, dir));
      tablinks.push_back(StartToAttach(std::string(PROJECT_BIN_DIR) + "/tablink", "tablink.exe", server::CMD_QUIT, dir));
      wedgixes.push_back(StartToAttach(std::string(PROJECT_BIN_DIR) + "/wedgix", "WEDGIX.EXE", 0, dir));
    }
    const double bare = Median(bares), tablinkStart = Median(tablinks), wedgixStart = Median(wedgixes);
    const double tablinkRatio = Ratios(tablinks, bares).median, wedgixRatio = Ratios(wedgixes, bares).median;
    std::printf("   %-44s %9.2f ms   reference %9.2f ms   ratio %.2f x\n", "tablink", tablinkStart * 1e3, bare * 1e3,
                tablinkRatio);
    Summary("start to attach, headless tablink", Figure(tablinkStart * 1e3, "ms"),
            "bare attach program " + Figure(bare * 1e3, "ms"), tablinkRatio, "<= 1.5 x");
    std::printf("   %-44s %9.2f ms   reference %9.2f ms   ratio %.2f x\n", "wedgix", wedgixStart * 1e3, bare * 1e3,
                wedgixRatio);
  }

  std::filesystem::remove_all(dir);
  return 0;
}
