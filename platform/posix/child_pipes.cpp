/*
 * Wraps a child's pipe ends as a readable ChildPipe and a writable ChildInput, each owning its
 * descriptor. A read waits in poll against a steady-clock deadline, and poll_timeout turns that
 * deadline into a fresh millisecond timeout on every round, so interruptions and early wake-ups
 * never stretch the total wait.
 */
#include "platform/posix/child_pipes.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform::posix {

namespace {

class PosixChildPipe final : public ChildPipe {
 public:
  explicit PosixChildPipe(UniqueFd fd) : fd_(std::move(fd)) {}

  IoResult<Read> read_some(std::span<char> buffer, std::optional<std::chrono::milliseconds> wait) override {
    // With no wait there is no deadline, and poll blocks until the pipe is readable (timeout -1).
    const auto until = wait ? std::optional(std::chrono::steady_clock::now() + *wait) : std::nullopt;
    for (;;) {
      pollfd fd{fd_.get(), POLLIN, 0};
      int ready = ::poll(&fd, 1, until ? poll_timeout(*until) : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno, "poll", "child output"));
      }
      if (ready == 0) {
        // poll may report no events a little before the deadline by this clock, so the result is
        // timed_out only once the deadline has truly passed; otherwise the loop polls again for
        // what is left.
        if (until && std::chrono::steady_clock::now() >= *until) return Read{Status::timed_out, 0};
        continue;
      }
      ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n < 0) {
        // An interrupted or would-block read goes back to poll instead of failing.
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(io_error(errno, "read", "child output"));
      }
      // A read of 0 bytes means the child's end was closed.
      if (n == 0) return Read{Status::end, 0};
      return Read{Status::data, static_cast<std::size_t>(n)};
    }
  }

 private:
  UniqueFd fd_;
};

class PosixChildInput final : public ChildInput {
 public:
  explicit PosixChildInput(UniqueFd fd) : fd_(std::move(fd)) {}

  IoResult<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno, "write", "child input"));
      }
      // A short write leaves the rest for the next call.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ChildPipe> make_child_pipe(UniqueFd fd) { return std::make_unique<PosixChildPipe>(std::move(fd)); }
std::unique_ptr<ChildInput> make_child_input(UniqueFd fd) { return std::make_unique<PosixChildInput>(std::move(fd)); }

int poll_timeout(std::chrono::steady_clock::time_point until) {
  auto left = until - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounding up means 0.4 ms left waits 1 ms rather than 0, which would return at once and spin;
  // the min keeps very long waits within int.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

}  // namespace platform::posix
