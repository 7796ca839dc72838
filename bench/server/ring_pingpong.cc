// The fast path's rings alone, a reference between the bare shared page and
// the whole round trip: the host end's ring code and the program end's pass
// a 4-byte request and a 10-byte reply back and forth, each side spinning on
// its TryReceive (with a pause, as the bare page's spin), with nothing above
// them (no command, no host end call).
//
//   bench_ring_pingpong HOST_CPUS PROGRAM_CPUS ROUNDS
//
// Prints the nanoseconds per round trip (the median of five runs).
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "extlink/qlink_rings.h"
#include "host/host_rings.h"

namespace {

void Pin(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream parts(list);
  for (std::string part; std::getline(parts, part, ',');) CPU_SET(static_cast<size_t>(std::atoi(part.c_str())), &set);
  sched_setaffinity(0, sizeof set, &set);
}

double Run(const std::string& hostCpus, const std::string& programCpus, long rounds) {
  const size_t size = host::HostRings::RegionBytes();
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return 0;
  auto* base = static_cast<uint8_t*>(mapped);
  host::HostRings::LayOut(base);
  const long total = rounds + 1000;
  pid_t child = fork();
  if (child == 0) {
    Pin(programCpus);
    extlink::ProgramRings rings;
    std::string reason;
    if (!rings.Open(base, size, &reason)) _exit(1);
    rings.MarkTaken();
    uint8_t buffer[64];
    const uint8_t reply[10] = {};
    for (long n = 0; n < total; ++n) {
      uint16_t code = 0;
      size_t delivered = 0;
      while (rings.TryReceive(&code, buffer, sizeof buffer, &delivered) == extlink::ProgramRings::Received::Nothing)
        __builtin_ia32_pause();
      if (rings.TrySend(0, reply, sizeof reply) != extlink::ProgramRings::Sent::Sent) _exit(1);
    }
    _exit(0);
  }
  Pin(hostCpus);
  std::unique_ptr<host::HostRings> rings = host::HostRings::Over(base);
  while (!rings->Taken()) {
  }
  const uint8_t request[4] = {1, 0, 0, 0};
  std::vector<uint8_t> data;
  auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < total; ++n) {
    if (n == 1000) start = std::chrono::steady_clock::now();
    if (rings->TrySend(13, request, sizeof request) != host::HostRings::Sent::Sent) break;
    uint16_t code = 0;
    while (rings->TryReceive(&code, &data) == host::HostRings::Received::Nothing) __builtin_ia32_pause();
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(rounds);
  waitpid(child, nullptr, 0);
  rings.reset();
  munmap(mapped, size);
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::vector<double> figures;
  for (int i = 0; i < 5; ++i) figures.push_back(Run(argv[1], argv[2], std::atol(argv[3])));
  std::sort(figures.begin(), figures.end());
  std::printf("%.1f\n", figures[2]);
  return 0;
}
