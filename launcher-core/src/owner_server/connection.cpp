#include "owner_server/connection.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "ipc/handshake_proof.hpp"
#include "log/log.hpp"
#include "owner_server/internal/connection_steps.hpp"
#include "owner_server/internal/request_steps.hpp"
#include "platform/constant_time.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/frames.hpp"
#include "text/white_space.hpp"

// No braced temporary appears inside a co_await expression: g++ 12
// destroys such temporaries twice. Errors are built as named values first.
namespace launcher_core::owner_server {

namespace internal {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "launcher_core::owner::server";

// One read under a deadline: a frame, the end of the stream, the reader's
// failure, or the deadline passed.
struct TimedOut {};
struct EndOfStream {};
using FrameRead = std::variant<std::string, EndOfStream, protocol::CoreError, TimedOut>;

class Connection {
 public:
  Connection(const asio::any_io_executor& executor, Socket socket, std::shared_ptr<const ConnectionInputs> inputs)
      : socket_(std::move(socket)), inputs_(std::move(inputs)), io_(executor, socket_, *inputs_), reader_(socket_) {}

  asio::awaitable<void> run() {
    auto first = co_await read_frame(authentication_due());
    if (co_await internal::stop_requested()) co_return;
    auto* frame = std::get_if<std::string>(&first);
    // A silent peer, an over-long or broken first line, or a blank one:
    // nothing is said to someone who has not even said hello.
    if (frame == nullptr || text::is_blank(*frame)) co_return;

    auto shutdown_request = protocol::deserialize_cooperative_shutdown_request(*frame);
    if (shutdown_request && shutdown_request->protocol == protocol::kCooperativeShutdownProtocol) {
      co_await internal::serve_cooperative_shutdown(io_, *shutdown_request);
      co_return;
    }
    if (!co_await handshake(*frame)) co_return;
    co_await request_loop();
  }

 private:
  const ConnectionLimits& limits() const { return inputs_->limits; }

  // Every read before the first authenticated request is due by then: one
  // due time, so the connection's timer is armed once for all of them.
  Clock::time_point authentication_due() const { return started_ + limits().authentication; }

  asio::awaitable<FrameRead> read_frame(Clock::time_point due) {
    auto read = co_await io_.deadline().within(due, reader_.read_bounded_frame(limits().frame_limit));
    if (!read) co_return TimedOut{};
    if (!*read) co_return std::move(read->error());
    if (!**read) co_return EndOfStream{};
    co_return std::move(***read);
  }

  // The hs1 hello and its proof; true when the proof was written.
  asio::awaitable<bool> handshake(const std::string& frame) {
    auto hello = protocol::deserialize_handshake_hello(frame);
    if (!hello) {
      co_await internal::refuse_handshake(io_, ipc::hello_parse_error(hello.error().display()));
      co_return false;
    }
    if (hello->handshake != protocol::kHandshakeWord) {
      co_await internal::refuse_handshake(io_, fmt::format("unknown handshake tag '{}'", hello->handshake));
      co_return false;
    }
    if (hello->nonce.size() < limits().nonce_min || hello->nonce.size() > limits().nonce_max) {
      co_await internal::refuse_handshake(io_, "invalid handshake nonce");
      co_return false;
    }
    const auto& info = inputs_->ipc_info;
    const protocol::HandshakeProof proof{
        std::string(protocol::kHandshakeWord),
        ipc::handshake_proof(info.auth_token, hello->nonce, info.epoch, info.flavor, info.protocol_version)};
    std::string line;
    protocol::serialize_handshake_proof_json(proof, line);
    line.push_back('\n');
    auto written = co_await io_.write_line(std::move(line));
    if (written.status == internal::WriteOutcome::Status::timed_out) co_return false;
    if (!written.written()) {
      co_await internal::refuse_handshake(io_, fmt::format("handshake write failed: {}", written.failure));
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> request_loop() {
    for (;;) {
      if (!inputs_->authority->held()) {
        co_await io_.send_envelope(authority_lost_error(std::nullopt));
        co_return;
      }
      const auto now = Clock::now();
      Clock::time_point due = now + limits().idle;
      if (!authenticated_) {
        due = authentication_due();
        if (due <= now) {
          log::warn(kLogTarget, "Connection authentication deadline exceeded");
          co_return;
        }
      }
      auto read = co_await read_frame(due);
      if (co_await internal::stop_requested()) co_return;
      if (std::holds_alternative<TimedOut>(read)) {
        log::warn(kLogTarget, fmt::format("Connection {} timed out", authenticated_ ? "idle" : "handshake"));
        co_return;
      }
      if (std::holds_alternative<EndOfStream>(read)) co_return;
      if (auto* failure = std::get_if<protocol::CoreError>(&read)) {
        if (!co_await io_.send_failure(std::nullopt, std::move(*failure)) || !authenticated_) co_return;
        continue;
      }
      const std::string& frame = std::get<std::string>(read);
      if (text::is_blank(frame)) continue;

      auto request = protocol::deserialize_ipc_request(frame);
      if (!request) {
        protocol::CoreError malformed = protocol::CoreError::InvalidArgument{
            "unknown", fmt::format("Malformed request JSON: {}", request.error().display())};
        if (!co_await io_.send_failure(std::nullopt, std::move(malformed)) || !authenticated_) co_return;
        continue;
      }
      // Every byte is compared whatever the first difference, so the time
      // taken tells a guesser nothing about the token.
      if (!platform::constant_time_equal(request->auth_token, inputs_->ipc_info.auth_token)) {
        protocol::CoreError wrong_token = protocol::CoreError::AuthenticationFailed{"Invalid IPC authentication token"};
        co_await io_.send_failure(std::move(request->operation_id), std::move(wrong_token));
        co_return;
      }
      authenticated_ = true;
      if (co_await internal::serve_request(io_, std::move(*request)) == Next::end) co_return;
    }
  }

  Socket socket_;
  std::shared_ptr<const ConnectionInputs> inputs_;
  ConnectionIo io_;
  // Read through the reactor, whose own first attempt takes what has
  // arrived already: in this protocol a line almost never has when the
  // read starts (the peer waits for the answer to its last one), so a try
  // of our own before it would cost a system call that finds nothing.
  ipc::LineReader<Socket> reader_;
  const Clock::time_point started_ = Clock::now();
  bool authenticated_ = false;
};

asio::awaitable<void> refuse_handshake(ConnectionIo& io, std::string text) {
  protocol::CoreError refusal = protocol::CoreError::InvalidArgument{"handshake", std::move(text)};
  (void)co_await io.send_failure(std::nullopt, std::move(refusal));
}

}  // namespace internal

asio::awaitable<void> serve_connection(Socket socket, std::shared_ptr<const ConnectionInputs> inputs) {
  // A stopped connection notices it after each wait and ends without an
  // exception escaping into whoever spawned it.
  co_await asio::this_coro::throw_if_cancelled(false);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  internal::Connection connection(executor, std::move(socket), std::move(inputs));
  co_await connection.run();
}

}  // namespace launcher_core::owner_server
