#pragma once
// An owner started in this process the way the daemon road starts it, on
// a fresh data root, with doubles for the system and timings a test
// shortens; its serve loop runs on a thread of its own until interrupted.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "async/runtime.hpp"
#include "owner_life/life_doubles.hpp"
#include "owner_life/live_owner.hpp"

namespace life_test {

class RunningOwner {
 public:
  // `setup` may change the doubles before the services are taken from them.
  using DoublesSetup = std::function<void(LifeDoubles&)>;
  RunningOwner(
      std::string root, life::StartConfig config = {}, DoublesSetup setup = [](LifeDoubles&) {});
  RunningOwner(const RunningOwner&) = delete;
  RunningOwner& operator=(const RunningOwner&) = delete;
  // Interrupts a loop still serving and waits for its end.
  ~RunningOwner();

  // Starts the server (or gives the start-up's error); call once.
  [[nodiscard]] std::optional<launcher_core::protocol::CoreError> start();
  // The start-up poll, the scheduler and the serve loop on their thread.
  void serve();
  // Ctrl-C, and waits until the serve loop has given the server up.
  void interrupt_and_wait();
  // Waits until the serve loop has ended on its own.
  [[nodiscard]] bool ended_within(std::chrono::milliseconds limit);

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const launcher_core::discovery::IpcInfo& record() const { return record_; }
  [[nodiscard]] std::shared_ptr<launcher_core::owner_state::AuthorityState> authority() const { return authority_; }
  [[nodiscard]] LifeDoubles& doubles() { return doubles_; }
  // The command context the handlers run with; only between start() and serve().
  [[nodiscard]] const launcher_core::api::CommandContext& context() const { return *server_->context; }

 private:
  std::string root_;
  life::StartConfig config_;
  LifeDoubles doubles_;
  life::LifeOperations services_;
  std::unique_ptr<launcher_core::async::Runtime> runtime_;
  std::unique_ptr<life::LiveOwner> server_;
  launcher_core::discovery::IpcInfo record_;
  std::shared_ptr<launcher_core::owner_state::AuthorityState> authority_;
  launcher_core::async::ShutdownSignal interrupt_;
  std::thread serving_;
  std::atomic<bool> ended_{false};
};

// Periods of milliseconds, and budgets for a shutdown's steps of 30 s: each
// step ends as soon as what it waits for is done, so a budget is reached only
// by a case about it, which sets its own short one.
[[nodiscard]] life::LifeTimings quick_timings();

}  // namespace life_test
