#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "async/shutdown_signal.hpp"
#include "owner_life/life_operations.hpp"
#include "process/exit_code.hpp"
#include "process/settled_values.hpp"
#include "protocol/core_error.hpp"

// What the two owner roles (the daemon and the upgrade child) share: how
// they end before serving, and the interrupt that starts their graceful
// shutdown.
namespace tamctl::entry {

// How an owner road ends before serving: a relaunch or a supervised
// target is an outcome with its own line and exit code 0; every other
// error is printed as JSON with exit code 1.
[[nodiscard]] process::ProcessEnd end_before_serving(const launcher_core::protocol::CoreError& error);

// How an owner writes its lines on standard error. A client that started
// it reads them while it starts and then stops reading, so a failed write
// is dropped: an owner never ends, and never blocks, because nobody reads.
void write_owner_stderr(std::string_view text);

// Listens for SIGINT and SIGTERM from before anything is published, so a
// signal sent once the discovery file exists always starts the graceful
// shutdown. A set that cannot be installed counts as an interrupt.
class InterruptListener {
 public:
  explicit InterruptListener(const asio::any_io_executor& executor);
  ~InterruptListener();
  InterruptListener(const InterruptListener&) = delete;
  InterruptListener& operator=(const InterruptListener&) = delete;

  [[nodiscard]] launcher_core::async::ShutdownSignal& interrupt() { return *interrupt_; }

 private:
  std::shared_ptr<launcher_core::async::ShutdownSignal> interrupt_ =
      std::make_shared<launcher_core::async::ShutdownSignal>();
  asio::signal_set signals_;
};

// The owner daemon's roads on `root`: the pre-election, the admission and
// serving, started again in this process for as long as the owner that
// stops asks for it (AuthorityState::start_again_requested) and no
// interrupt came; the end of the last one.
[[nodiscard]] asio::awaitable<process::ProcessEnd> run_owner_roads(
    launcher_core::async::Runtime& runtime, const process::SettledValues& settled, std::string root,
    InterruptListener& listener, const launcher_core::owner_life::LifeOperations& services);

}  // namespace tamctl::entry
