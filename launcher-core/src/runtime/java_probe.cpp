#include "runtime/java_probe.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "platform/poll_until.hpp"
#include "text/utf8.hpp"

namespace launcher_core::runtime {
namespace {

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

// When the readers stop: told to, or past the drain deadline (on the
// probe's clock) that the end of the child sets.
class ReaderStop {
 public:
  explicit ReaderStop(const platform::Clock& clock) : clock_(clock) {}

  void now() { stop_.store(true); }
  void at(std::chrono::steady_clock::time_point deadline) {
    deadline_ns_.store(deadline.time_since_epoch().count(), std::memory_order_release);
  }
  // How long the next read may wait; none: stop reading.
  [[nodiscard]] std::optional<std::chrono::milliseconds> next_wait() const {
    if (stop_.load(std::memory_order_relaxed)) return std::nullopt;
    const auto ns = deadline_ns_.load(std::memory_order_acquire);
    if (ns == 0) return kReaderWake;
    const auto left =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ns)) - clock_.now_steady();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    return std::min(kReaderWake, std::chrono::ceil<std::chrono::milliseconds>(left));
  }

 private:
  const platform::Clock& clock_;
  std::atomic<bool> stop_{false};
  std::atomic<std::chrono::steady_clock::rep> deadline_ns_{0};
};

// One output stream read to its end on a thread of its own, keeping what
// fits the budget and discarding the rest so the child never blocks on a
// full pipe.
struct ProbeReader {
  std::unique_ptr<platform::ChildPipe> pipe;
  std::string kept;
  std::optional<platform::IoError> failure;

  void read_all(ProbeBudget& budget, const ReaderStop& stop) {
    std::array<char, kProbeReadChunk> buffer{};
    while (auto wait = stop.next_wait()) {
      auto read = pipe->read_some(buffer, *wait);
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

// Both readers on threads of their own and what they share. The threads
// hold references into this object, so it stays where it was made; its end
// stops and joins them.
class ProbeReaders {
 public:
  ProbeReaders(const platform::Clock& clock, platform::Child& child, std::size_t budget)
      : budget_{budget}, stop_(clock), out_{child.take_stdout(), {}, {}}, err_{child.take_stderr(), {}, {}} {}
  ProbeReaders(const ProbeReaders&) = delete;
  ProbeReaders& operator=(const ProbeReaders&) = delete;
  ~ProbeReaders() { join(); }

  // Starts both threads; false when one cannot start (whatever started is
  // told to stop).
  bool start() {
    try {
      out_thread_ = std::thread([this] { out_.read_all(budget_, stop_); });
      err_thread_ = std::thread([this] { err_.read_all(budget_, stop_); });
      return true;
    } catch (const std::system_error&) {
      stop_.now();
      return false;
    }
  }

  // Tells the readers to stop and waits until they have.
  void join() {
    stop_.now();
    wait();
  }

  // Lets the readers read on until both pipes end or `deadline` has passed,
  // and waits until they have stopped.
  void drain_until(std::chrono::steady_clock::time_point deadline) {
    stop_.at(deadline);
    wait();
  }

  [[nodiscard]] bool over_budget() const { return budget_.exceeded.load(std::memory_order_relaxed); }
  // Standard output's read failure first, then standard error's.
  [[nodiscard]] const std::optional<platform::IoError>& failure() const {
    return out_.failure ? out_.failure : err_.failure;
  }
  // Standard output followed by standard error, as far as the budget kept.
  [[nodiscard]] std::string output() const { return text::utf8_lossy(out_.kept) + text::utf8_lossy(err_.kept); }

 private:
  void wait() {
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }

  ProbeBudget budget_;
  ReaderStop stop_;
  ProbeReader out_;
  ProbeReader err_;
  std::thread out_thread_;
  std::thread err_thread_;
};

enum class ProbeOutcome : std::uint8_t { exited, limit, timed_out, wait_failed };

// What watching the child saw: why it stopped watching, and the child's
// exit or the wait's failure when those were the reason.
struct ProbeWatch {
  ProbeOutcome outcome = ProbeOutcome::exited;
  std::optional<platform::ChildExit> exit;
  std::optional<platform::IoError> wait_error;
};

CoreError probe_failure(std::string text) { return CoreError::Io{std::move(text)}; }

// `<java> -version`: the services' environment and this process's working
// directory, standard input the null device, output and error pipes.
platform::IoResult<platform::Child> spawn_probe(const platform::Services& services, const std::string& java) {
  platform::ChildSpec spec;
  spec.program = java;
  spec.args = {"-version"};
  spec.environment = services.environment.variables();
  spec.stdin_stream = platform::ChildStream::null_device();
  spec.stdout_stream = platform::ChildStream::pipe();
  spec.stderr_stream = platform::ChildStream::pipe();
  return services.spawner.spawn(spec);
}

// Looks at the budget, the child and the deadline every `poll` until one
// of them ends the watch.
ProbeWatch watch_child(platform::Clock& clock, platform::Child& child, const ProbeReaders& readers,
                       const JavaProbeOptions& options) {
  ProbeWatch watch{ProbeOutcome::timed_out, std::nullopt, std::nullopt};
  (void)platform::poll_until(clock, options.deadline, options.poll, [&] {
    if (readers.over_budget()) {
      watch = ProbeWatch{ProbeOutcome::limit, std::nullopt, std::nullopt};
      return true;
    }
    auto waited = child.wait_exit(std::chrono::milliseconds{0});
    if (!waited) {
      watch = ProbeWatch{ProbeOutcome::wait_failed, std::nullopt, waited.error()};
      return true;
    }
    if (!*waited) return false;
    watch = ProbeWatch{ProbeOutcome::exited, **waited, std::nullopt};
    return true;
  });
  return watch;
}

// Kills the child's whole group and reaps the child, whatever the watch
// saw: nothing the child started in its group survives. The reaped exit,
// or the failure (the readers are stopped first).
RuntimeResult<platform::ChildExit> end_group(platform::Child& child, std::string_view label, ProbeReaders& readers) {
  if (auto killed = child.signal_group(platform::ChildSignal::kill); !killed) {
    (void)child.reap();
    readers.join();
    return std::unexpected(
        probe_failure(fmt::format("{} process-tree termination failed: {}", label, killed.error().message())));
  }
  auto reaped = child.reap();
  if (!reaped) {
    readers.join();
    return std::unexpected(probe_failure(fmt::format("{} reap failed: {}", label, reaped.error().message())));
  }
  return *reaped;
}

// The group is gone, so the pipes reach their end at once unless a
// process that left the group holds one: the readers get `settle` (on the
// probe's clock) to drain, then stop with what they have.
void drain_readers(const platform::Clock& clock, ProbeReaders& readers, const JavaProbeOptions& options) {
  readers.drain_until(clock.now_steady() + options.settle);
}

// The probe's answer once the readers have stopped, in the precedence the
// header gives.
RuntimeResult<JavaProbeOutput> probe_answer(std::string_view label, const JavaProbeOptions& options,
                                            const ProbeReaders& readers, const ProbeWatch& watch) {
  if (const auto& failure = readers.failure())
    return std::unexpected(probe_failure(fmt::format("{} output read failed: {}", label, failure->message())));
  ProbeOutcome outcome = watch.outcome;
  if (outcome == ProbeOutcome::exited && readers.over_budget()) outcome = ProbeOutcome::limit;
  switch (outcome) {
    case ProbeOutcome::exited:
      return JavaProbeOutput{readers.output(), *watch.exit};
    case ProbeOutcome::limit:
      return std::unexpected(probe_failure(fmt::format("{} output exceeded the {} byte limit", label, options.budget)));
    case ProbeOutcome::timed_out:
      return std::unexpected(
          probe_failure(fmt::format("{} timed out after {} seconds", label,
                                    std::chrono::duration_cast<std::chrono::seconds>(options.deadline).count())));
    case ProbeOutcome::wait_failed:
      break;
  }
  return std::unexpected(probe_failure(fmt::format("{} wait failed: {}", label, watch.wait_error->message())));
}

}  // namespace

RuntimeResult<JavaProbeOutput> run_java_probe(const platform::Services& services, const std::string& java,
                                              std::string_view label, const JavaProbeOptions& options) {
  auto spawned = spawn_probe(services, java);
  if (!spawned)
    return std::unexpected(probe_failure(fmt::format("{} failed to execute: {}", label, spawned.error().message())));
  platform::Child& child = *spawned;

  ProbeReaders readers(services.clock, child, options.budget);
  if (!readers.start()) {
    // A reader that cannot start: end the child and whatever started.
    (void)child.signal_group(platform::ChildSignal::kill);
    (void)child.reap();
    readers.join();
    return std::unexpected(probe_failure(fmt::format("{} output reader panicked", label)));
  }
  ProbeWatch watch = watch_child(services.clock, child, readers, options);
  auto reaped = end_group(child, label, readers);
  if (!reaped) return std::unexpected(std::move(reaped.error()));
  if (!watch.exit) watch.exit = *reaped;
  drain_readers(services.clock, readers, options);
  return probe_answer(label, options, readers, watch);
}

RuntimeResult<std::string> runtime_smoke(const platform::Services& services, const std::string& java,
                                         const JavaProbeOptions& options) {
  auto probe = run_java_probe(services, java, "runtime smoke", options);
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
