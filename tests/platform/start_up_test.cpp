// What a process sets up first and what its threads report: the ignored
// SIGPIPE, the end by an interrupt signal, constant-time comparison of
// secrets, and joins that could not wait for anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/constant_time.hpp"
#include "platform/interrupt_signals.hpp"
#include "platform/named_thread.hpp"
#include "platform/process_start.hpp"

namespace {

using namespace std::string_literals;

// With SIGPIPE ignored, a write to a pipe nobody reads fails with an error
// the writer sees, instead of ending the process.
TEST(ProcessStart, ABrokenPipeIsAnErrorValueOnceSigpipeIsIgnored) {
  auto ignored = platform::ignore_broken_pipe_signal();
  ASSERT_TRUE(ignored) << ignored.error();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

// A process that caught an interrupt to say something first still ends as
// the signal ends a process, even where it had the signal ignored and
// blocked: whoever waits for it sees it killed by that signal.
TEST(InterruptSignals, EndingBySignalIsWhatTheSignalItselfDoes) {
  for (int number : platform::interrupt_signal_numbers()) {
    EXPECT_EXIT(
        {
          ::signal(number, SIG_IGN);
          sigset_t only;
          sigemptyset(&only);
          sigaddset(&only, number);
          ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
          platform::end_by_signal(number);
        },
        ::testing::KilledBySignal(number), "")
        << number;
  }
}

TEST(ConstantTime, EqualOnlyForTheSameBytes) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"0123456789abcdef", "0123456789abcdef", true},
      {"0123456789abcdef", "0123456789abcdeF", false},
      {"0123456789abcdef", "1123456789abcdef", false},
      {"0123456789abcdef", "0123456789abcde", false},
      {"abc", "abc\0"s, false},
      {"a\0b"s, "a\0c"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(platform::constant_time_equal(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// A join from the thread itself waits for nothing: it must not report the
// body as ended, nor keep the real joiner from waiting for it.
TEST(NamedThread, AJoinFromTheThreadItselfFailsAndLeavesTheRealJoin) {
  std::optional<platform::NamedThread> handle;
  std::atomic<bool> handed_over = false;
  std::optional<platform::ThreadEnd> self_join;
  std::atomic<bool> body_done = false;
  auto spawned = platform::NamedThread::spawn({"self-joiner", std::nullopt}, [&] {
    while (!handed_over) std::this_thread::yield();
    self_join = handle->join();
    body_done = true;
  });
  ASSERT_TRUE(spawned) << spawned.error();
  handle.emplace(std::move(*spawned));
  handed_over = true;
  EXPECT_EQ(handle->join(), platform::ThreadEnd::normal);
  EXPECT_TRUE(body_done);
  EXPECT_EQ(self_join, platform::ThreadEnd::failed);
  // Joined once for real: a further join has nothing to wait for.
  EXPECT_EQ(handle->join(), platform::ThreadEnd::failed);
}

}  // namespace
