#include "runtime/java_probe.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <span>
#include <thread>

#include "text/utf8.hpp"

namespace launcher_core::runtime {
namespace {

using ProbeClock = std::chrono::steady_clock;
constexpr std::size_t kProbeReadChunk = 4096;
// How long one pipe read waits before its reader looks at the stop flag.
constexpr std::chrono::milliseconds kReaderWake{20};

// The budget both readers share: a saturating byte count and the flag that
// says it was passed.
struct ProbeBudget {
  std::size_t limit;
  std::atomic<std::uint64_t> used{0};
  std::atomic<bool> exceeded{false};

  // How many of `n` new bytes still fit.
  std::size_t admit(std::size_t n) {
    std::uint64_t old = used.load(std::memory_order_relaxed);
    std::uint64_t next = 0;
    do {
      const std::uint64_t cap = std::uint64_t{limit} + 1;
      next = n >= cap - std::min<std::uint64_t>(old, cap) ? cap : old + n;
    } while (!used.compare_exchange_weak(old, next, std::memory_order_relaxed));
    const std::size_t room = old <= limit ? limit - old : 0;
    if (room < n) exceeded.store(true, std::memory_order_relaxed);
    return std::min(n, room);
  }
};

// One output stream read to its end on a thread of its own, keeping what
// fits the budget and discarding the rest so the child never blocks on a
// full pipe.
struct ProbeReader {
  std::unique_ptr<platform::ChildPipe> pipe;
  std::string kept;
  std::optional<platform::IoError> failure;
  std::atomic<bool> done{false};

  void run(ProbeBudget& budget, const std::atomic<bool>& stop) {
    read_all(budget, stop);
    done.store(true);
  }

  void read_all(ProbeBudget& budget, const std::atomic<bool>& stop) {
    std::array<char, kProbeReadChunk> buffer{};
    while (!stop.load(std::memory_order_relaxed)) {
      auto read = pipe->read_some(buffer, kReaderWake);
      if (!read) {
        failure = read.error();
        return;
      }
      if (read->status == platform::ChildPipe::Status::end) return;
      if (read->status == platform::ChildPipe::Status::timed_out) continue;
      kept.append(buffer.data(), budget.admit(read->bytes));
    }
  }
};

enum class ProbeOutcome : std::uint8_t { exited, limit, timed_out, wait_failed };

CoreError probe_failure(std::string text) { return CoreError::Io{std::move(text)}; }

}  // namespace

RuntimeResult<JavaProbeOutput> run_java_probe(const std::string& java, std::string_view label,
                                              const JavaProbeOptions& options) {
  platform::ChildSpec spec;
  spec.program = java;
  spec.args = {"-version"};
  spec.environment = platform::current_environment();
  spec.stdin_stream = platform::ChildStream::null_device();
  spec.stdout_stream = platform::ChildStream::pipe();
  spec.stderr_stream = platform::ChildStream::pipe();
  auto spawned = platform::Child::spawn(spec);
  if (!spawned)
    return std::unexpected(probe_failure(fmt::format("{} failed to execute: {}", label, spawned.error().message())));
  platform::Child& child = *spawned;

  ProbeBudget budget{options.budget};
  std::atomic<bool> stop{false};
  ProbeReader out{child.take_stdout(), {}, {}, {}};
  ProbeReader err{child.take_stderr(), {}, {}, {}};
  std::thread out_thread;
  std::thread err_thread;
  try {
    out_thread = std::thread([&] { out.run(budget, stop); });
    err_thread = std::thread([&] { err.run(budget, stop); });
  } catch (const std::system_error&) {
    // A reader that cannot start: end the child and whatever started.
    stop.store(true);
    (void)child.signal_group(platform::ChildSignal::kill);
    (void)child.reap();
    if (out_thread.joinable()) out_thread.join();
    return std::unexpected(probe_failure(fmt::format("{} output reader panicked", label)));
  }
  auto join_readers = [&] {
    stop.store(true);
    if (out_thread.joinable()) out_thread.join();
    if (err_thread.joinable()) err_thread.join();
  };

  const auto deadline = ProbeClock::now() + options.deadline;
  ProbeOutcome outcome = ProbeOutcome::exited;
  std::optional<platform::ChildExit> exit;
  std::optional<platform::IoError> wait_error;
  for (;;) {
    if (budget.exceeded.load(std::memory_order_relaxed)) {
      outcome = ProbeOutcome::limit;
      break;
    }
    auto waited = child.wait_exit(std::chrono::milliseconds{0});
    if (!waited) {
      outcome = ProbeOutcome::wait_failed;
      wait_error = waited.error();
      break;
    }
    if (*waited) {
      exit = **waited;
      break;
    }
    if (ProbeClock::now() >= deadline) {
      outcome = ProbeOutcome::timed_out;
      break;
    }
    std::this_thread::sleep_for(options.poll);
  }

  // Whatever happened, nothing the child started in its group survives.
  if (auto killed = child.signal_group(platform::ChildSignal::kill); !killed) {
    (void)child.reap();
    join_readers();
    return std::unexpected(
        probe_failure(fmt::format("{} process-tree termination failed: {}", label, killed.error().message())));
  }
  auto reaped = child.reap();
  if (!reaped) {
    join_readers();
    return std::unexpected(probe_failure(fmt::format("{} reap failed: {}", label, reaped.error().message())));
  }
  if (!exit) exit = *reaped;

  // The group is gone, so the pipes reach their end at once unless a
  // process that left the group holds one: the readers get `settle` to
  // drain, then stop with what they have.
  const auto settle_until = ProbeClock::now() + options.settle;
  while (!(out.done.load() && err.done.load()) && ProbeClock::now() < settle_until) {
    std::this_thread::sleep_for(options.poll);
  }
  join_readers();

  if (out.failure)
    return std::unexpected(probe_failure(fmt::format("{} output read failed: {}", label, out.failure->message())));
  if (err.failure)
    return std::unexpected(probe_failure(fmt::format("{} output read failed: {}", label, err.failure->message())));
  if (outcome == ProbeOutcome::exited && budget.exceeded.load()) outcome = ProbeOutcome::limit;
  switch (outcome) {
    case ProbeOutcome::exited:
      return JavaProbeOutput{text::utf8_lossy(out.kept) + text::utf8_lossy(err.kept), *exit};
    case ProbeOutcome::limit:
      return std::unexpected(probe_failure(fmt::format("{} output exceeded the {} byte limit", label, options.budget)));
    case ProbeOutcome::timed_out:
      return std::unexpected(
          probe_failure(fmt::format("{} timed out after {} seconds", label,
                                    std::chrono::duration_cast<std::chrono::seconds>(options.deadline).count())));
    case ProbeOutcome::wait_failed:
      break;
  }
  return std::unexpected(probe_failure(fmt::format("{} wait failed: {}", label, wait_error->message())));
}

RuntimeResult<std::string> runtime_smoke(const std::string& java, const JavaProbeOptions& options) {
  auto probe = run_java_probe(java, "runtime smoke", options);
  if (!probe) return std::unexpected(std::move(probe.error()));
  const platform::ChildExit& exit = probe->exit;
  if (exit.kind == platform::ChildExit::Kind::exited && exit.code == 0) return std::move(probe->output);
  const std::string status = exit.kind == platform::ChildExit::Kind::exited ? fmt::format("exit code: {}", exit.code)
                                                                            : fmt::format("signal: {}", exit.code);
  return std::unexpected(probe_failure(fmt::format("runtime smoke exited with status {}", status)));
}

std::optional<std::string> java_banner_version(std::string_view banner) {
  constexpr std::string_view kMarker = "version \"";
  const auto at = banner.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = banner.substr(at + kMarker.size());
  return std::string(rest.substr(0, rest.find('"')));
}

std::string banner_first_line(std::string_view banner) {
  if (banner.empty()) return "<empty>";
  std::string_view line = banner.substr(0, banner.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace launcher_core::runtime
