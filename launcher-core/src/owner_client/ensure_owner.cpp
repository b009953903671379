#include "owner_client/ensure_owner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "owner_client/discovery.hpp"
#include "protocol/core_error_json.hpp"
#include "text/shell_word.hpp"

namespace launcher_core::owner_client {

// The watch of a started owner lives in a coroutine's frame, so not in an
// anonymous namespace.
namespace start_watch {

// Where the note stands: the started owner ended before any owner answered,
// or the whole wait ran out.
enum class Moment { ended_early, timed_out };

// The last bytes of a stream, and how many came in all.
struct Tail {
  std::string kept;
  std::uint64_t total = 0;

  void add(std::string_view more) {
    total += more.size();
    if (more.size() >= kStartErrorKept) more.remove_prefix(more.size() - kStartErrorKept);
    kept.append(more);
    if (kept.size() > kStartErrorKept) kept.erase(0, kept.size() - kStartErrorKept);
  }
};

// What the client learns of the owner it started while it waits: what it
// writes on standard error, and whether and how it ended.
class Watch {
 public:
  explicit Watch(StartedOwner& owner) : owner_(owner) {}

  void look() {
    tail_.add(owner_.read_error_output());
    if (exit_) return;
    exit_ = owner_.ended();
    if (!exit_) return;
    // What it wrote just before it ended may still wait in the pipe; a
    // descendant holding the pipe open cannot keep this going.
    for (int look = 0; look < 16; ++look) {
      std::string more = owner_.read_error_output();
      if (more.empty()) break;
      tail_.add(more);
    }
  }

  [[nodiscard]] bool ended() const { return exit_.has_value(); }

  // An end after which no owner comes of this start. A clean exit is not
  // one: the start was handed over to another launcher generation, or one
  // already serves. Nor is a refusal because another process holds the
  // owner lock: that holder is the owner to wait for.
  [[nodiscard]] bool failed() const {
    if (!exit_) return false;
    if (exit_->kind == platform::ChildExit::Kind::exited && exit_->code == 0) return false;
    return !yielded_to_lock_holder();
  }

  // What became of the started owner: "the owner started for this command
  // (pid N) exited with status S", "… was killed by signal S" or "… still
  // runs and has not answered".
  [[nodiscard]] std::string fate() const {
    std::string text = fmt::format("the owner started for this command (pid {})", owner_.pid());
    if (!exit_) {
      text += " still runs and has not answered";
    } else if (exit_->kind == platform::ChildExit::Kind::exited) {
      text += fmt::format(" exited with status {}", exit_->code);
    } else {
      text += fmt::format(" was killed by signal {}", exit_->code);
    }
    return text;
  }

  // The lines after the error. An owner that ended early has its fate in
  // the error itself, so only what it wrote follows; after a wait that ran
  // out, its fate, what it wrote and how to watch a start.
  [[nodiscard]] std::string note(Moment moment, const std::string& foreground) const {
    std::string text = moment == Moment::timed_out ? fate() : std::string();
    if (tail_.total == 0) {
      if (exit_) text += text.empty() ? "it wrote nothing" : " and wrote nothing";
      text += "\n";
    } else {
      text += text.empty() ? "it wrote" : "; it wrote";
      if (tail_.total > tail_.kept.size()) {
        text += fmt::format(" (the last {} of {} bytes)", tail_.kept.size(), tail_.total);
      }
      text += ":\n";
      text += tail_.kept;
      if (!text.ends_with('\n')) text += "\n";
    }
    if (moment == Moment::timed_out) {
      text += exit_ ? fmt::format("to watch an owner start, run `{}`\n", foreground)
                    : fmt::format("to watch an owner start, stop this one (kill {}) and run `{}`\n", owner_.pid(),
                                  foreground);
    }
    return text;
  }

 private:
  // The owner's last line is its error: a LockError there says another
  // process holds the lock.
  [[nodiscard]] bool yielded_to_lock_holder() const {
    std::string_view rest = tail_.kept;
    while (rest.ends_with('\n')) rest.remove_suffix(1);
    const auto start = rest.rfind('\n');
    const std::string_view last = start == std::string_view::npos ? rest : rest.substr(start + 1);
    auto error = protocol::deserialize_core_error(last);
    return error && error->is<protocol::CoreError::LockError>();
  }

  StartedOwner& owner_;
  Tail tail_;
  std::optional<platform::ChildExit> exit_;
};

// Looks at the started owner every `poll` until it ends in failure; runs
// on after any other end, until the wait beside it is done.
asio::awaitable<void> until_failed(Watch& watch, std::chrono::nanoseconds poll) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    watch.look();
    if (watch.failed()) co_return;
    pause.expires_after(poll);
    co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

}  // namespace start_watch

namespace {

// How a user starts an owner in the foreground, where its start shows.
std::string foreground_command(const OwnerSearch& search, const OwnerCommand& owner) {
  const bool dev = std::ranges::find(owner.arguments, "--dev") != owner.arguments.end();
  return fmt::format("tamctl --root {} --daemon{}", text::shell_word(search.data_root), dev ? " --dev" : "");
}

}  // namespace

asio::awaitable<std::expected<IpcInfo, OwnerStartFailure>> ensure_owner(OwnerSearch search, OwnerCommand owner,
                                                                        OwnerStart start, OwnerStartWaits waits,
                                                                        ClientTimeouts timeouts) {
  using namespace asio::experimental::awaitable_operators;
  using start_watch::Moment;
  auto running = co_await wait_for_owner_readiness(search, waits.before_start, timeouts);
  if (running) co_return std::move(*running);

  auto started = start(owner);
  if (!started) {
    co_return std::unexpected(OwnerStartFailure{protocol::CoreError::Io{started.error().reason()}, {}});
  }
  StartedOwner& child = **started;
  start_watch::Watch watch(child);
  // Named: g++ 12 can destroy temporaries of a co_await expression twice.
  auto waiting = wait_for_owner_readiness(search, waits.after_start, timeouts);
  auto watching = start_watch::until_failed(watch, timeouts.readiness_poll);
  auto racing = std::move(waiting) || std::move(watching);
  auto first = co_await std::move(racing);
  const std::string foreground = foreground_command(search, owner);

  if (first.index() == 0) {
    auto ready = std::move(std::get<0>(first));
    if (ready) {
      child.leave_running();
      co_return std::move(*ready);
    }
    // A discovery refusal (another flavor, another protocol) says all there
    // is; only a wait that ran out gets the note.
    std::string note;
    if (ready.error().is<protocol::CoreError::IpcError>()) {
      watch.look();
      note = watch.note(Moment::timed_out, foreground);
    }
    child.leave_running();
    co_return std::unexpected(OwnerStartFailure{std::move(ready.error()), std::move(note)});
  }

  // The started owner failed before any owner answered: waiting on would
  // only run out the clock.
  const bool published = discover_owner(search.fs, search.data_root, search.flavor).has_value();
  co_return std::unexpected(OwnerStartFailure{owner_start_ended_early(search, watch.fate(), published),
                                              watch.note(Moment::ended_early, foreground)});
}

}  // namespace launcher_core::owner_client
