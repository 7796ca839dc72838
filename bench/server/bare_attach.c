/* The least a program can do on its channel: take the descriptor from
   QLINK_FD, send the attach packet, wait for the answer, end. The start-up
   reference of bench_channel. */
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
  const char* text = getenv("QLINK_FD");
  if (text == NULL) return 1;
  int fd = atoi(text);
  unsigned char packet[32] = {0xFF, 0xFF};
  memcpy(packet + 2, "BARE.EXE", 9);
  if (send(fd, packet, 11, MSG_NOSIGNAL) < 0) return 2;
  unsigned char answer[16];
  if (recv(fd, answer, sizeof answer, 0) < 2) return 3;
  return answer[0] == 0 && answer[1] == 0 ? 0 : 4;
}
