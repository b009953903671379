// A whole owner connection from the first byte a stranger sends: the first
// line (cooperative shutdown or hello), the proof, then any number of
// request lines through the token check, the gates, validation, admission,
// dispatch to the stand-in handlers and subscriptions, over a socket pair
// against an owner in this process, whose data root is a scratch directory.
//
// Input: one byte of owner flags (bit 0: dev mode, bit 1: readiness-only),
// then everything the client sends; the client then ends its side of the
// stream and reads every line the owner writes until the owner closes.
//
// Every line the owner writes must be one of its messages: the proof, a
// response envelope, an event, or the cooperative-shutdown reply. Readers
// reported for the seed check: "Proof" (the hello was answered with a
// proof), "Answered" (a request got an envelope after the proof),
// "Subscribed" (a subscription was acknowledged).
#include <fmt/format.h>

#include <array>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "api/command_context.hpp"
#include "async/blocking_pool.hpp"
#include "ipc/handshake_proof.hpp"
#include "json/json.hpp"
#include "owner_server/connection.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/testing/held_lock.hpp"
#include "protocol/core_event.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/frames.hpp"
#include "scratch_dir.hpp"
#include "seed_report.hpp"
#include "support/real_api_services.hpp"

namespace {

namespace api = launcher_core::api;
namespace discovery = launcher_core::discovery;
namespace owner = launcher_core::owner_state;
namespace server = launcher_core::owner_server;
namespace protocol = launcher_core::protocol;
namespace json = launcher_core::json;
using namespace std::chrono_literals;

// The owner's published record; seeds carry this token.
constexpr std::string_view kToken = "6b1d7f0c2a9e4d3b8c5a7e1f0d2c4b6a8e9f1a3c5d7e9b0a2c4e6f8a1b3d5c7e";
constexpr std::string_view kEpoch = "2f1e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";

// Its threads stay for the whole run: a thread started or ended during an
// input would be set-up work in that input, and memory that input seems
// to keep.
launcher_core::async::BlockingPool& pool() {
  static launcher_core::async::BlockingPool blocking({.max_threads = 4, .keep_alive = std::chrono::hours(24)});
  return blocking;
}

std::shared_ptr<server::ConnectionInputs> owner_for(std::uint8_t flags,
                                                    const std::shared_ptr<platform::HeldLock>& lock) {
  // A data root of its own, in memory: the settings commands write there.
  const std::string root = (fuzz_scratch::directory() / fmt::format("owner-{}", flags)).string();
  std::error_code ignored;
  std::filesystem::create_directory(root, ignored);
  api::ContextConfig config{tamctl_test::real_api_services()};
  config.root = root;
  config.dev = (flags & 1) != 0 ? api::DevMode::dev : api::DevMode::production;
  config.owner_state = std::make_shared<owner::SharedOwnerState>(owner::OwnerState(std::string(kEpoch)));
  auto context = api::CommandContext::create(std::move(config));
  context->set_readiness_only((flags & 2) != 0 ? api::ReadinessOnly::on : api::ReadinessOnly::off);
  // A few events to replay to a subscriber.
  for (std::uint64_t i = 0; i < 3; ++i)
    context->owner_state()->lock()->publish_event(protocol::CoreEvent::NewsUpdated{"alpha", i});

  auto inputs = std::make_shared<server::ConnectionInputs>();
  inputs->ipc_info =
      discovery::IpcInfo{"tcp://127.0.0.1:0", std::string(kToken), 1, 0, "public", "0.1.28", std::string(kEpoch), 1};
  inputs->admission = server::AdmissionTable::create(api::track_install_operation_hook(context->shared_operations()));
  inputs->context = std::move(context);
  inputs->authority = std::make_shared<launcher_core::owner_state::AuthorityState>(lock);
  inputs->blocking_pool = &pool();
  inputs->data_root = root;
  // The client sends everything, ends its side and reads until the owner
  // closes, so the owner never has to wait on it: each connection ends at
  // its end of stream. The limits are far beyond the -timeout scripts/fuzz
  // gives an input, so an owner that waits on a peer which has closed is
  // reported as a hang rather than quietly slowing every such input down.
  inputs->limits.authentication = 60s;
  inputs->limits.idle = 60s;
  inputs->limits.write = 60s;
  return inputs;
}

// One owner per combination of flags, built on first use and kept for
// every later input: building the context is most of the cost of a short
// input. What a connection leaves in the owner (events, operations) is
// what a long-running owner accumulates from its clients too.
const std::shared_ptr<server::ConnectionInputs>& owner_with(std::uint8_t flags) {
  static std::shared_ptr<platform::HeldLock> lock = std::make_shared<platform::HeldLock>();
  static std::array<std::shared_ptr<server::ConnectionInputs>, 4> owners;
  auto& owner = owners[flags & 3];
  if (!owner) owner = owner_for(flags & 3, lock);
  return owner;
}

// What one line the owner wrote is; aborts when it is none of its messages.
enum class Said { proof, envelope, subscribed, event, shutdown_reply };

// The messages need different fields, so at most one reader takes a
// line; the likeliest goes first.
Said classify(std::string_view line) {
  if (auto envelope = protocol::read_response<json::Value>(line)) {
    if (envelope->success && envelope->data && envelope->data->find("subscribed") != nullptr) return Said::subscribed;
    // A failure carries its error, a success its data.
    if (envelope->success != envelope->data.has_value() || envelope->success == envelope->error.has_value())
      std::abort();
    return Said::envelope;
  }
  if (auto event = protocol::deserialize_sequenced_event(line)) return Said::event;
  if (auto proof = protocol::deserialize_handshake_proof(line); proof && proof->handshake == "hs1") return Said::proof;
  if (line.starts_with(R"({"protocol":"cooperative_shutdown_v1","status":"accepted")")) return Said::shutdown_reply;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string sent(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto& inputs = owner_with(data[0]);

  // One context for every input: run() returns once the connection and
  // the client are done and nothing is left to wait for.
  static asio::io_context io;
  io.restart();
  asio::local::stream_protocol::socket owner_end(io), client_end(io);
  asio::local::connect_pair(owner_end, client_end);
  asio::co_spawn(io, server::serve_connection(server::Socket(std::move(owner_end)), inputs), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        (void)co_await asio::async_write(client_end, asio::buffer(sent),
                                         asio::experimental::as_tuple(asio::use_awaitable));
        std::error_code ignored;
        client_end.shutdown(asio::socket_base::shutdown_send, ignored);
      },
      asio::detached);
  std::string received;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char chunk[4096];
        for (;;) {
          auto [ec, n] = co_await client_end.async_read_some(asio::buffer(chunk),
                                                             asio::experimental::as_tuple(asio::use_awaitable));
          received.append(chunk, n);
          if (ec) co_return;
        }
      },
      asio::detached);
  io.run();

  // Complete lines only, each one of the owner's messages.
  if (!received.empty() && received.back() != '\n') std::abort();
  bool proved = false, answered = false, subscribed = false;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < received.size();) {
    const std::size_t end = received.find('\n', at);
    const std::string_view line(received.data() + at, end - at);
    at = end + 1;
    const Said said = classify(line);
    ++lines;
    if (said == Said::proof) {
      if (lines != 1) std::abort();  // only ever the answer to the first line
      proved = true;
    }
    if (said == Said::envelope && proved) answered = true;
    if (said == Said::subscribed) subscribed = true;
  }
  // Before a proof, the owner says at most one thing, and then nothing more.
  if (!proved && lines > 1) std::abort();
  if (proved) fuzz_seed::accepted("Proof");
  if (answered) fuzz_seed::accepted("Answered");
  if (subscribed) fuzz_seed::accepted("Subscribed");
  return 0;
}
