// A failed write is unrecoverable: the process ends with exit code 101.
#include "output/console.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tamctl::output {
namespace {

// The child exits 0 unless write_or_fail ends it, so only a failed write that exits with 101 and
// prints this message passes.
TEST(ConsoleDeathTest, AWriteToAFullDeviceEndsTheProcessWith101) {
  // Threadsafe style re-executes the test binary for the child instead of forking the running
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::FILE* full = std::fopen("/dev/full", "w");
        if (full == nullptr) std::_Exit(0);
        write_or_fail(full, "{\"ok\":true}\n", "stdout");
        std::_Exit(0);
      },
      testing::ExitedWithCode(101), "failed printing to stdout: No space left on device");
}

TEST(Console, AWriteThatSucceedsReturns) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  // Writing to /dev/null succeeds, so write_or_fail must return for the close to run.
  write_or_fail(sink, "line\n", "stdout");
  std::fclose(sink);
}

}  // namespace
}  // namespace tamctl::output
