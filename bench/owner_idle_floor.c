/* The floor for an idle owner's CPU: one thread that sleeps until the
 * next 500 ms boundary of its schedule (the serve loop's period) and then
 * looks at the lock file (the serve loop's look), two system calls a
 * tick, until it is terminated. owner_daemon_bench.py runs it beside an
 * idle owner over the same seconds.
 *
 *   owner_idle_floor <lock file> */
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: owner_idle_floor <lock file>\n");
    return 2;
  }
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  unsigned long seen = 0;
  for (;;) {
    next.tv_nsec += 500000000L;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      next.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    struct stat info;
    if (stat(argv[1], &info) == 0 && S_ISREG(info.st_mode)) ++seen;
  }
}
