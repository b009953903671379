#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/posix/child_pipes.hpp"
#include "platform/posix/child_state.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// One output pipe of a run: its descriptor until the end of the stream (or
// the settle bound), and what it said within the cap.
struct RunStream {
  posix::UniqueFd fd;
  std::size_t cap = 0;
  ChildOutput output;

  // Appends what fits under the cap; true once the stream went past it.
  bool take(const char* data, std::size_t n) {
    const std::size_t room = output.bytes.size() < cap ? cap - output.bytes.size() : 0;
    output.bytes.append(data, std::min(n, room));
    output.total += n;
    return output.total > cap;
  }
};

}  // namespace

IoResult<ChildRun> run_child(ChildSpec spec, const ChildRunLimits& limits) {
  auto spawned = Child::spawn(spec);
  if (!spawned) return std::unexpected(spawned.error());
  Child child = std::move(*spawned);
  auto& state = ChildAccess::state(child);
  state.stdin_end.reset();  // an input pipe reads as empty
  RunStream streams[2];
  streams[0].fd = std::move(state.stdout_end);
  streams[0].cap = limits.stdout_cap;
  streams[1].fd = std::move(state.stderr_end);
  streams[1].cap = limits.stderr_cap;

  // Kills the group, once; the run then only waits for the child's end.
  ChildRun run;
  auto stop = [&](RunStop why) -> IoResult<void> {
    if (run.stopped_by != RunStop::none) return {};
    run.stopped_by = why;
    return child.signal_group(ChildSignal::kill);
  };

  const auto deadline = Clock::now() + limits.deadline;
  std::optional<Clock::time_point> settle_until;
  std::vector<char> chunk(64 * 1024);
  auto pump = [&]() -> IoResult<void> {
    for (;;) {
      const bool ended = state.exit.has_value();
      if (ended && !streams[0].fd.valid() && !streams[1].fd.valid()) break;
      if (ended && Clock::now() >= *settle_until) break;

      pollfd fds[3];
      nfds_t count = 0;
      if (!ended) fds[count++] = {state.pidfd.get(), POLLIN, 0};
      for (auto& stream : streams) {
        if (stream.fd.valid()) fds[count++] = {stream.fd.get(), POLLIN, 0};
      }
      int timeout = -1;
      if (ended) {
        timeout = posix::poll_timeout(*settle_until);
      } else if (run.stopped_by == RunStop::none) {
        timeout = posix::poll_timeout(deadline);
      }
      if (::poll(fds, count, timeout) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno, "poll", spec.program));
      }

      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == state.pidfd.get() && !ended) {
          auto exit = child.wait_exit(std::chrono::milliseconds(0));
          if (!exit) return std::unexpected(exit.error());
          if (*exit) settle_until = Clock::now() + limits.settle;
          continue;
        }
        RunStream& stream = streams[0].fd.get() == fds[i].fd ? streams[0] : streams[1];
        ssize_t n = ::read(stream.fd.get(), chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          // The end of the stream, or a read failure that ends it alike: what
          // was read stands.
          stream.fd.reset();
          continue;
        }
        if (stream.take(chunk.data(), static_cast<std::size_t>(n)) &&
            limits.over_cap == ChildRunLimits::OverCap::stop) {
          if (auto stopped = stop(RunStop::output_limit); !stopped) return std::unexpected(stopped.error());
        }
      }
      if (!state.exit && run.stopped_by == RunStop::none && Clock::now() >= deadline) {
        if (auto stopped = stop(RunStop::deadline); !stopped) return std::unexpected(stopped.error());
      }
    }
    return {};
  };
  if (auto pumped = pump(); !pumped) {
    // Nothing of a failed run survives it.
    (void)child.signal_group(ChildSignal::kill);
    (void)child.reap();
    return std::unexpected(pumped.error());
  }

  // What the child left behind in its group goes with it; the child is a
  // zombie still, so its group id cannot have been reused.
  auto killed = child.signal_group(ChildSignal::kill);
  auto exit = child.reap();
  if (!killed) return std::unexpected(killed.error());
  if (!exit) return std::unexpected(exit.error());
  run.exit = *exit;
  run.out = std::move(streams[0].output);
  run.err = std::move(streams[1].output);
  return run;
}

}  // namespace platform
