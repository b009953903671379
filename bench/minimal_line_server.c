/* The floor of an owner exchange: a single-threaded server on 127.0.0.1
 * that answers the n-th line of each connection with the (n mod 2)-th of
 * the two replies it was given, one connection at a time, with blocking
 * calls and nothing else: accept, then read a line and write its reply
 * until the peer closes. The listener has TCP_NODELAY, which the accepted
 * connections inherit. It prints its port and serves until it is
 * terminated. owner_exchange_bench.py runs it beside the owner.
 *
 *   minimal_line_server <first reply> <second reply>
 * (each reply without its line feed) */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "write_all.h"

static void serve(int peer, char* replies[2], size_t sizes[2]) {
  char buffer[65536];
  size_t held = 0;
  unsigned line = 0;
  for (;;) {
    char* end = memchr(buffer, '\n', held);
    if (end == NULL) {
      if (held == sizeof buffer) return;
      ssize_t n = read(peer, buffer + held, sizeof buffer - held);
      if (n <= 0) return;
      held += (size_t)n;
      continue;
    }
    size_t used = (size_t)(end - buffer) + 1;
    memmove(buffer, buffer + used, held - used);
    held -= used;
    if (write_all(peer, replies[line % 2], sizes[line % 2]) != 0) return;
    ++line;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: minimal_line_server <first reply> <second reply>\n");
    return 2;
  }
  char* replies[2];
  size_t sizes[2];
  for (int i = 0; i < 2; ++i) {
    sizes[i] = strlen(argv[i + 1]) + 1;
    replies[i] = malloc(sizes[i]);
    if (replies[i] == NULL) return 1;
    memcpy(replies[i], argv[i + 1], sizes[i] - 1);
    replies[i][sizes[i] - 1] = '\n';
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
      bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 128) != 0 ||
      getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
    perror("minimal_line_server: listener");
    return 1;
  }
  printf("%u\n", (unsigned)ntohs(address.sin_port));
  fflush(stdout);
  for (;;) {
    int peer = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (peer < 0) continue;
    serve(peer, replies, sizes);
    close(peer);
  }
}
