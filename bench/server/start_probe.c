/* Starts one program the way the host end does (a SOCK_SEQPACKET channel in
   QLINK_FD, a fresh fast-path region in QLINK_SHM_FD, stdin on /dev/null),
   answers its attach and ends it, so that `perf stat --no-inherit` can count
   the program's own start from execve on:

     perf stat --no-inherit -r 500 -e page-faults,task-clock \
         bench_start_probe attach|life PROGRAM [QUIT_CODE]

   The probe sets up the channel, starts the answering end (itself again, by
   posix_spawn, so that this task's pages are not copied) and then becomes
   the program by execve: the counted task is the program itself (plus the
   few calls of the probe before the execve, the same for every program).
     attach  the answering end kills the program the moment its attach
             packet arrives: what is counted is execve to the attach.
     life    the attach is accepted, QUIT_CODE (when given) is sent and the
             channel closed: what is counted is the program's whole life,
             its end included. No region is offered (the quit goes on the
             socket), as a host with QLINK_SHM=0 starts it.
   The environment is the caller's (set PLATFORM_BACKEND=headless and a
   private XDG_RUNTIME_DIR). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

/* The region's header as the host lays it out (platform/qlink_wire.h). */
enum {
  REGION_MAGIC = 0x4D534C51,
  REGION_VERSION = 1,
  REGION_HEADER_BYTES = 4096,
  REGION_RING_CAPACITY = 128 * 1024,
  REGION_BYTES = REGION_HEADER_BYTES + 2 * REGION_RING_CAPACITY,
};

static int MakeRegion(void) {
  int fd = memfd_create("qlink-region", MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, REGION_BYTES) != 0) return -1;
  uint32_t header[4] = {REGION_MAGIC, REGION_VERSION, REGION_HEADER_BYTES, REGION_RING_CAPACITY};
  if (pwrite(fd, header, sizeof header, 0) != (ssize_t)sizeof header) return -1;
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return -1;
  return fd;
}

/* The answering end: in `attach` mode kills the program at its attach, in
   `life` mode accepts it, sends `quit` (0: nothing) and closes. */
static void Answer(int fd, pid_t program, int killAtAttach, unsigned quit) {
  unsigned char packet[256];
  if (recv(fd, packet, sizeof packet, 0) < 2) _exit(1);
  if (killAtAttach) {
    kill(program, SIGKILL);
    _exit(0);
  }
  unsigned char accept[2] = {0, 0};
  send(fd, accept, sizeof accept, MSG_NOSIGNAL);
  if (quit != 0) {
    unsigned char code[2] = {(unsigned char)(quit & 0xFF), (unsigned char)(quit >> 8)};
    send(fd, code, sizeof code, MSG_NOSIGNAL);
  }
  /* Wait for the program's end of the socket to close, then go. */
  while (recv(fd, packet, sizeof packet, 0) > 0) {
  }
  _exit(0);
}

extern char** environ;

/* The answering end, started by the probe: --answer FD PID MODE QUIT. */
static int AnswerMain(char** argv) {
  Answer(atoi(argv[2]), (pid_t)atoi(argv[3]), strcmp(argv[4], "attach") == 0, (unsigned)strtoul(argv[5], NULL, 0));
  return 0;
}

static int StartAnswer(int fd, const char* self, const char* mode, unsigned quit) {
  char fdText[16], pidText[16], quitText[16];
  snprintf(fdText, sizeof fdText, "%d", fd);
  snprintf(pidText, sizeof pidText, "%d", (int)getpid());
  snprintf(quitText, sizeof quitText, "%u", quit);
  char* argv[] = {(char*)self, "--answer", fdText, pidText, (char*)mode, quitText, NULL};
  pid_t answering;
  return posix_spawn(&answering, self, NULL, NULL, argv, environ);
}

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "--answer") == 0) return AnswerMain(argv);
  if (argc < 3 || (strcmp(argv[1], "attach") != 0 && strcmp(argv[1], "life") != 0)) {
    fprintf(stderr, "usage: %s attach|life PROGRAM [QUIT_CODE]\n", argv[0]);
    return 2;
  }
  int killAtAttach = strcmp(argv[1], "attach") == 0;
  unsigned quit = argc > 3 ? (unsigned)strtoul(argv[3], NULL, 0) : 0;
  int ends[2];
  /* The answering end's socket is the only descriptor it inherits. */
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return 3;
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  int region = killAtAttach ? MakeRegion() : -2;
  if (region == -1) return 4;
  if (region >= 0) fcntl(region, F_SETFD, FD_CLOEXEC);
  if (StartAnswer(ends[0], "/proc/self/exe", argv[1], quit) != 0) return 5;
  close(ends[0]);
  fcntl(ends[1], F_SETFD, 0);
  if (region >= 0) fcntl(region, F_SETFD, 0);
  char value[32];
  snprintf(value, sizeof value, "%d", ends[1]);
  setenv("QLINK_FD", value, 1);
  if (region >= 0) {
    snprintf(value, sizeof value, "%d", region);
    setenv("QLINK_SHM_FD", value, 1);
  }
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
  char* programArgv[] = {argv[2], NULL};
  execv(argv[2], programArgv);
  return 6;
}
