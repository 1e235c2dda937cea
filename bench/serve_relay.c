/* SPDX-License-Identifier: Apache-2.0 */
/* The floor serve_bench's request path is measured against: the least a
 * request-to-frame relay does. One connection; for each request one read
 * and one write of its 7-byte recall frame to the line. No answer, no
 * queue, no pacing, no second thread.
 * Usage: serve_relay unix:PATH|tcp:PORT DEVICE
 * It prints "ready PORT" (the TCP port taken, 0 for a Unix socket) once it
 * listens, and ends when its client leaves. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int Listen(const char* where, unsigned* port) {
  int fd;
  *port = 0;
  if (strncmp(where, "unix:", 5) == 0) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, where + 5, sizeof address.sun_path - 1);
    unlink(address.sun_path);
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0) return -1;
  } else if (strncmp(where, "tcp:", 4) == 0) {
    struct sockaddr_in address;
    socklen_t size = sizeof address;
    int one = 1;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(where + 4));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) return -1;
    if (getsockname(fd, (struct sockaddr*)&address, &size) == 0) *port = ntohs(address.sin_port);
  } else {
    return -1;
  }
  return listen(fd, 1) == 0 ? fd : -1;
}

int main(int argc, char** argv) {
  char request[4096];
  unsigned port;
  int listener, line, client;
  if (argc != 3) {
    fprintf(stderr, "usage: serve_relay unix:PATH|tcp:PORT DEVICE\n");
    return 2;
  }
  listener = Listen(argv[1], &port);
  line = open(argv[2], O_WRONLY | O_NOCTTY);
  if (listener < 0 || line < 0) {
    perror("serve_relay");
    return 1;
  }
  printf("ready %u\n", port);
  fflush(stdout);
  client = accept(listener, NULL, NULL);
  if (client < 0) return 1;
  for (;;) {
    const ssize_t n = read(client, request, sizeof request - 1);
    const char* recall;
    unsigned char frame[7] = {0xEB, 0x01, 0x82, 0, 0, 0, 0};
    if (n <= 0) break;
    request[n] = '\0';
    recall = strstr(request, "recall:");
    frame[3] = (unsigned char)(recall != NULL ? atoi(recall + 7) : 0);
    frame[6] = (unsigned char)(frame[1] + frame[2] + frame[3] + frame[4] + frame[5]);
    if (write(line, frame, sizeof frame) != (ssize_t)sizeof frame) break;
  }
  return 0;
}
