/* Writes all of `data` to `fd`, however many writes it takes; -1 on a
 * failed or empty write. Shared by the C floors of the exchange bench. */
#ifndef TAMCTL_BENCH_WRITE_ALL_H
#define TAMCTL_BENCH_WRITE_ALL_H

#include <stddef.h>
#include <unistd.h>

static inline int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return -1;
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

#endif
