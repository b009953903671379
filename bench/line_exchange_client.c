/* The client side of owner_exchange_bench.py: whole exchanges (connect,
 * one line and its answer, a second line and its answer, close) with two
 * servers on 127.0.0.1, in blocks, one block of each server per pair, the
 * order swapped every pair. Per pair it prints the wall nanoseconds of
 * each block and the CPU nanoseconds each server process spent meanwhile
 * (all its threads, /proc/<pid>/task/<tid>/schedstat), read between
 * blocks, outside the timed exchanges.
 *
 *   line_exchange_client <pairs> <block> <port A> <pid A> <port B> <pid B> <first line> <second line>
 * (lines without their line feed; a pair's output: "wall A  wall B  cpu A  cpu B") */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "write_all.h"

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* The CPU nanoseconds of each live thread of a process. */
struct threads {
  int count;
  long tid[256];
  long long ns[256];
};

static void read_threads(int pid, struct threads* out) {
  char path[64];
  out->count = 0;
  snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* tasks = opendir(path);
  if (tasks == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(tasks)) != NULL && out->count < 256) {
    if (entry->d_name[0] == '.') continue;
    char stat_path[300];
    snprintf(stat_path, sizeof stat_path, "/proc/%d/task/%s/schedstat", pid, entry->d_name);
    FILE* f = fopen(stat_path, "r");
    if (f == NULL) continue; /* a thread that ended meanwhile */
    long long ns = 0;
    if (fscanf(f, "%lld", &ns) == 1) {
      out->tid[out->count] = atol(entry->d_name);
      out->ns[out->count] = ns;
      ++out->count;
    }
    fclose(f);
  }
  closedir(tasks);
}

/* What the threads did between two readings: a thread that started
 * meanwhile counts whole, one that ended leaves out what it did. */
static long long cpu_between(const struct threads* before, const struct threads* after) {
  long long total = 0;
  for (int i = 0; i < after->count; ++i) {
    long long earlier = 0;
    for (int j = 0; j < before->count; ++j) {
      if (before->tid[j] == after->tid[i]) earlier = before->ns[j];
    }
    total += after->ns[i] - earlier;
  }
  return total;
}

/* Reads up to and including a line feed; the line's length, or -1. */
static ssize_t read_line(int fd, char* buffer, size_t size) {
  size_t held = 0;
  while (held < size) {
    ssize_t n = read(fd, buffer + held, size - held);
    if (n <= 0) return -1;
    held += (size_t)n;
    if (memchr(buffer + held - (size_t)n, '\n', (size_t)n) != NULL) return (ssize_t)held;
  }
  return -1;
}

static char* lines[2];
static size_t line_sizes[2];

/* One whole exchange; exits on any failure, since a failed exchange would
 * time nothing the owner does. */
static void exchange(unsigned short port) {
  static char reply[1 << 16];
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror("line_exchange_client: connect");
    exit(1);
  }
  for (int i = 0; i < 2; ++i) {
    ssize_t got;
    if (write_all(fd, lines[i], line_sizes[i]) != 0 || (got = read_line(fd, reply, sizeof reply)) < 0) {
      fprintf(stderr, "line_exchange_client: port %u closed the exchange\n", (unsigned)port);
      exit(1);
    }
    if (i == 1 && strncmp(reply, "{\"success\":true", 15) != 0) {
      fprintf(stderr, "line_exchange_client: port %u answered %.*s", (unsigned)port, (int)got, reply);
      exit(1);
    }
  }
  close(fd);
}

static long long block(unsigned short port, int count, int pid, long long* cpu) {
  static struct threads before, after;
  read_threads(pid, &before);
  long long start = now_ns();
  for (int i = 0; i < count; ++i) exchange(port);
  long long wall = now_ns() - start;
  read_threads(pid, &after);
  *cpu = cpu_between(&before, &after);
  return wall;
}

int main(int argc, char** argv) {
  if (argc != 9) {
    fprintf(stderr,
            "usage: line_exchange_client <pairs> <block> <port A> <pid A> <port B> <pid B> <first line> "
            "<second line>\n");
    return 2;
  }
  int pairs = atoi(argv[1]), count = atoi(argv[2]);
  unsigned short ports[2] = {(unsigned short)atoi(argv[3]), (unsigned short)atoi(argv[5])};
  int pids[2] = {atoi(argv[4]), atoi(argv[6])};
  for (int i = 0; i < 2; ++i) {
    line_sizes[i] = strlen(argv[7 + i]) + 1;
    lines[i] = malloc(line_sizes[i]);
    if (lines[i] == NULL) return 1;
    memcpy(lines[i], argv[7 + i], line_sizes[i] - 1);
    lines[i][line_sizes[i] - 1] = '\n';
  }
  for (int p = 0; p < pairs; ++p) {
    long long wall[2], cpu[2];
    int first = p % 2; /* neither side always goes first */
    wall[first] = block(ports[first], count, pids[first], &cpu[first]);
    wall[1 - first] = block(ports[1 - first], count, pids[1 - first], &cpu[1 - first]);
    printf("%lld %lld %lld %lld\n", wall[0], wall[1], cpu[0], cpu[1]);
  }
  return 0;
}
