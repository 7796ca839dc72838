/* The bare references of the channel's fast path: two processes pass a
   counter back and forth through one shared page, nothing else.

     bench_bare_shm MODE HOST_CPUS PROGRAM_CPUS ROUNDS

   MODE "spin": each side spins on the page until the other's counter moves;
   "look": each side spins for 50 us, then sleeps on a futex in the page;
   "futex": each side sleeps on a futex at once (what a process pinned to one
   CPU has to do); "spin-one-line": as "spin" with both words in one cache
   line. CPUS are comma-separated lists. Prints the nanoseconds per
   round trip (the median of five runs of ROUNDS). */
#define _GNU_SOURCE
#include <linux/futex.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { SPIN, LOOK, FUTEX };

/* One word per direction, each on a cache line of its own (as the two rings
   of a channel are), and a flag per direction that says its reader sleeps;
   `both` holds the two words in one line, for MODE "spin-one-line". */
struct Line {
  _Alignas(64) _Atomic uint32_t value;
};
struct Page {
  struct Line word[2];
  struct Line sleeping[2];
  _Alignas(64) _Atomic uint32_t both[2];
};

/* Set by MODE "spin-one-line": both directions' words in one cache line,
   which then goes back and forth alone. */
static int one_line = 0;

static _Atomic uint32_t* word(struct Page* page, int i) {
  return one_line ? &page->both[i] : &page->word[i].value;
}

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void pin(const char* list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  char* copy = strdup(list);
  for (char* part = strtok(copy, ","); part != NULL; part = strtok(NULL, ",")) CPU_SET((size_t)atoi(part), &set);
  free(copy);
  sched_setaffinity(0, sizeof set, &set);
}

/* Waits until word[i] differs from `seen`. */
static void wait_for(struct Page* page, int i, uint32_t seen, int mode) {
  if (mode != FUTEX) {
    int64_t end = mode == LOOK ? now_ns() + 50000 : INT64_MAX;
    for (int n = 0;; ++n) {
      if (atomic_load_explicit(word(page, i), memory_order_acquire) != seen) return;
      __builtin_ia32_pause();
      if ((n & 63) == 0 && mode == LOOK && now_ns() >= end) break;
    }
  }
  for (;;) {
    atomic_store(&page->sleeping[i].value, 1);
    if (atomic_load(word(page, i)) != seen) break;
    syscall(SYS_futex, word(page, i), FUTEX_WAIT, seen, NULL, NULL, 0);
    if (atomic_load(word(page, i)) != seen) break;
  }
  atomic_store(&page->sleeping[i].value, 0);
}

static void post(struct Page* page, int i, uint32_t value, int mode) {
  atomic_store(word(page, i), value);
  if (mode != SPIN && atomic_load(&page->sleeping[i].value) != 0)
    syscall(SYS_futex, word(page, i), FUTEX_WAKE, 1, NULL, NULL, 0);
}

static double run(int mode, const char* host, const char* program, long rounds) {
  struct Page* page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 0;
  memset(page, 0, sizeof *page);
  pid_t child = fork();
  if (child == 0) {
    pin(program);
    for (uint32_t n = 1; n <= (uint32_t)rounds + 1000; ++n) {
      wait_for(page, 0, n - 1, mode);
      post(page, 1, n, mode);
    }
    _exit(0);
  }
  pin(host);
  int64_t start = 0;
  for (uint32_t n = 1; n <= (uint32_t)rounds + 1000; ++n) {
    if (n == 1001) start = now_ns();
    post(page, 0, n, mode);
    wait_for(page, 1, n - 1, mode);
  }
  double ns = (double)(now_ns() - start) / (double)rounds;
  waitpid(child, NULL, 0);
  munmap(page, 4096);
  return ns;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  one_line = strcmp(argv[1], "spin-one-line") == 0;
  int mode = strcmp(argv[1], "spin") == 0 || one_line ? SPIN : strcmp(argv[1], "look") == 0 ? LOOK : FUTEX;
  long rounds = atol(argv[4]);
  double figures[5];
  for (int i = 0; i < 5; ++i) figures[i] = run(mode, argv[2], argv[3], rounds);
  qsort(figures, 5, sizeof figures[0], compare);
  printf("%.1f\n", figures[2]);
  return 0;
}
