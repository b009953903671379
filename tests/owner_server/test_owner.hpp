#pragma once
// An owner that serves connections in this process, on 127.0.0.1, over
// the real connection protocol, with handlers a test may replace. Tests
// drive it with RawClient (raw_client.hpp) as a stranger would.
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/command_context.hpp"
#include "api/handler_table.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "owner_life/live_owner.hpp"
#include "owner_server/connection_inputs.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/file_system.hpp"
#include "support/spawned_child.hpp"

namespace owner_test {

namespace lc = launcher_core;
namespace server = launcher_core::owner_server;

// The token and record every test owner publishes.
inline constexpr std::string_view kToken = "6b1d7f0c2a9e4d3b8c5a7e1f0d2c4b6a8e9f1a3c5d7e9b0a2c4e6f8a1b3d5c7e";
inline constexpr std::string_view kEpoch = "2f1e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";
inline constexpr std::string_view kFlavor = "public";

struct TestOwnerOptions {
  lc::api::DevMode dev = lc::api::DevMode::production;
  lc::api::ReadinessOnly readiness_only = lc::api::ReadinessOnly::off;
  lc::api::CommandHandlers handlers;  // stand-ins unless replaced
  server::ConnectionLimits limits;
  server::BoundChildLookup bound_child;
  std::string data_root = "/nonexistent-test-root";
  lc::api::SupervisorFactory supervisors;  // the stand-in unless given
  std::size_t completed_kept = server::AdmissionTable::kCompletedKept;
};

class TestOwner {
 public:
  explicit TestOwner(TestOwnerOptions options = {});
  TestOwner(const TestOwner&) = delete;
  TestOwner& operator=(const TestOwner&) = delete;
  // Stops accepting, stops every connection and the runtime.
  ~TestOwner();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] lc::owner_state::SharedOwnerState& state() { return *state_; }
  [[nodiscard]] launcher_core::owner_state::AuthorityState& authority() { return *inputs_->authority; }
  [[nodiscard]] server::AdmissionTable& admission() { return *inputs_->admission; }
  [[nodiscard]] lc::async::ShutdownSignal& shutdown() { return *inputs_->shutdown; }
  [[nodiscard]] lc::api::CommandContext& context() { return *inputs_->context; }
  [[nodiscard]] const server::ConnectionInputs& inputs() const { return *inputs_; }

  // Aborts the task of every connection accepted so far, as graceful
  // shutdown does.
  void abort_connections();
  // Aborts the task of the `index`-th connection accepted (from 0); the
  // accept loop drops the tasks that have ended at each accept, so count
  // among the connections still open.
  void abort_connection(std::size_t index);
  // Connections whose task has not ended.
  [[nodiscard]] std::size_t open_connections();
  // Drops the owner lock's handle, as a lost lock does: no lease is
  // granted any more.
  void drop_lock_file() { lock_file_.reset(); }

 private:
  std::unique_ptr<lc::async::Runtime> runtime_;
  std::shared_ptr<lc::owner_state::SharedOwnerState> state_;
  // Stands in for the owner lock's handle that every authority lease pins.
  std::shared_ptr<platform::FileLock> lock_file_;
  std::shared_ptr<server::ConnectionInputs> inputs_;
  std::optional<lc::async::Task<void>> accepting_;
  // The tasks of the connections the accept loop has served.
  std::shared_ptr<lc::owner_life::TaskSet> connections_ = std::make_shared<lc::owner_life::TaskSet>();
  std::uint16_t port_ = 0;
};

// For state that other threads settle a moment after the reply a test saw.
using tamctl_test::eventually;

}  // namespace owner_test
