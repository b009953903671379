// The platform's named thread: name, stack size and failure reporting.
#include "platform/named_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

// The second name is cut to its first 15 characters. The stack check is only a lower bound,
// because the platform may round the requested size up.
TEST(NamedThread, RunsTheBodyUnderItsNameWithTheRequestedStack) {
  const struct {
    std::string name;
    std::optional<std::size_t> stack;
    std::string seen_name;
  } cases[] = {
      {"tamctl-dispatch", 16u * 1024 * 1024, "tamctl-dispatch"},
      {"a-name-longer-than-fifteen", std::nullopt, "a-name-longer-t"},
  };
  for (const auto& c : cases) {
    std::string name;
    std::size_t stack = 0;
    // The body writes through references, which are read only after join has returned.
    auto thread = NamedThread::spawn({c.name, c.stack}, [&] {
      name = current_thread_name();
      stack = current_thread_stack_size();
    });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    EXPECT_EQ(thread->join(), ThreadEnd::normal);
    EXPECT_EQ(name, c.seen_name);
    if (c.stack) {
      EXPECT_GE(stack, *c.stack);
    }
  }
}

// The thread's failure message is written to stderr, which is captured so the test can compare its
// exact text.
TEST(NamedThread, ABodyThatThrowsEndsAsAFailure) {
  testing::internal::CaptureStderr();
  auto thread = NamedThread::spawn({"thrower", std::nullopt}, [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread.has_value());
  EXPECT_EQ(thread->join(), ThreadEnd::failed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "thread 'thrower' failed: boom\n");
}

TEST(NamedThread, ADetachedThreadRunsToItsEndUnjoined) {
  std::promise<std::string> seen;
  auto done = seen.get_future();
  {
    auto thread = NamedThread::spawn({"detached", std::nullopt}, [&seen] { seen.set_value(current_thread_name()); });
    ASSERT_TRUE(thread.has_value());
    thread->detach();
    // Once the thread is detached, join has nothing to wait for and reports failed; the body still
    // runs and sets the promise.
    EXPECT_EQ(thread->join(), ThreadEnd::failed);  // nothing left to join
  }
  EXPECT_EQ(done.get(), "detached");
}

TEST(NamedThread, AnImpossibleStackIsReportedNotStarted) {
  // A stack of 2^62 bytes cannot be allocated, so spawn returns an error text instead of a thread.
  auto thread = NamedThread::spawn({"huge", std::size_t{1} << 62}, [] {});
  ASSERT_FALSE(thread.has_value());
  EXPECT_FALSE(thread.error().empty());
}

}  // namespace
}  // namespace platform
