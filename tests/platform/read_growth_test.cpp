// A bounded read allocates as bytes arrive, not as the file's reported size
// says: a huge sparse file under a high limit must not be allocated at
// once. Its own executable, since it replaces the global operator new to
// watch the allocations of the read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/file_system.hpp"
#include "support/temp_dir.hpp"

namespace {

// While armed: the largest single allocation seen, and a file to cut to a
// few bytes at the first allocation of at least kCutAt bytes, as another
// process truncating the file in the middle of the read would.
std::atomic<bool> g_armed = false;
std::atomic<std::size_t> g_largest = 0;
std::atomic<int> g_cut_fd = -1;
constexpr std::size_t kCutAt = 4096;
constexpr off_t kCutTo = 10;

void note_allocation(std::size_t size) {
  if (!g_armed.load(std::memory_order_relaxed)) return;
  std::size_t seen = g_largest.load();
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
  if (size >= kCutAt) {
    int fd = g_cut_fd.exchange(-1);
    if (fd >= 0) (void)::ftruncate(fd, kCutTo);
  }
}

}  // namespace

void* operator new(std::size_t size) {
  note_allocation(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(BoundedRead, AllocatesAsBytesArriveNotAsTheFileClaims) {
  tamctl_test::TempDir tmp;
  const std::string path = tmp / "sparse";
  constexpr off_t kClaimed = off_t{1} << 30;  // 1 GiB, of which nothing is stored
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "0123456789", 10, 0), 10);
  ASSERT_EQ(::ftruncate(fd, kClaimed), 0);
  auto dir = platform::posix_file_system().open_directory(tmp.path());
  ASSERT_TRUE(dir);

  g_cut_fd = fd;
  g_largest = 0;
  g_armed = true;
  auto read = (*dir)->read_file("sparse", std::size_t{4} << 30);
  g_armed = false;
  ::close(fd);

  ASSERT_TRUE(read) << read.error().message();
  // The file shrank to its first ten bytes while it was read; the read has
  // them, and never held a buffer near the size first reported.
  EXPECT_EQ(read->bytes, "0123456789");
  EXPECT_LE(g_largest.load(), std::size_t{1} << 20);
}

}  // namespace
