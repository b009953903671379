#pragma once
#include <asio/generic/stream_protocol.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/command_context.hpp"
#include "api/handler_table.hpp"
#include "async/blocking_pool.hpp"
#include "async/shutdown_signal.hpp"
#include "discovery/ipc_info.hpp"
#include "ipc/line_reader.hpp"
#include "owner_server/authority.hpp"
#include "owner_server/operation_admission.hpp"
#include "owner_state/recorded_process.hpp"

// What every connection of the owner shares: built once by owner start-up
// and handed (std::shared_ptr<const ConnectionInputs>) to each
// connection's task.
namespace launcher_core::owner_server {

// Any connected stream socket: TCP on 127.0.0.1 for the owner, a local
// socket pair in tests and fuzzing.
using Socket = asio::generic::stream_protocol::socket;

// Every deadline and bound of a connection; the defaults are the owner's.
struct ConnectionLimits {
  // The first line, and every request line until one carries the right
  // token, must arrive within this time after accept.
  std::chrono::nanoseconds authentication = std::chrono::seconds{5};
  // Once authenticated, each request line may take this long to arrive.
  std::chrono::nanoseconds idle = std::chrono::seconds{60};
  // Every line written (proof, replies, events).
  std::chrono::nanoseconds write = std::chrono::seconds{5};
  // Every line read.
  std::size_t frame_limit = ipc::kOwnerFrameLimit;
  // The hello's nonce, in bytes.
  std::size_t nonce_min = 1;
  std::size_t nonce_max = 256;
};

// The self-update journal's bound child, read from the data root: none
// when there is no journal, it cannot be read, or it binds no child.
// Without one, every cooperative shutdown is refused.
using BoundChildLookup = std::function<std::optional<owner_state::ShutdownBinding>(const std::string& data_root)>;

struct ConnectionInputs {
  // The owner's published record: its token for the token check, and its
  // token, epoch, flavor and protocol version for the proof.
  discovery::IpcInfo ipc_info;
  // Dev and readiness-only flags, the owner state (subscriptions), the
  // services; handed to dispatch.
  std::shared_ptr<api::CommandContext> context;
  std::shared_ptr<const api::CommandHandlers> handlers = std::make_shared<const api::CommandHandlers>();
  std::shared_ptr<owner_state::AuthorityState> authority;
  std::shared_ptr<AdmissionTable> admission;
  // Ends subscriptions; announced by an accepted cooperative shutdown.
  std::shared_ptr<async::ShutdownSignal> shutdown = std::make_shared<async::ShutdownSignal>();
  // Where handlers marked `blocking_pool` run. Must outlive every
  // connection and every job posted to it.
  async::BlockingPool* blocking_pool = nullptr;
  std::string data_root;
  BoundChildLookup bound_child;
  ConnectionLimits limits;
};

}  // namespace launcher_core::owner_server
