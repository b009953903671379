#pragma once
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/ipc_info.hpp"
#include "protocol/core_error.hpp"
#include "protocol/envelopes.hpp"

namespace tamctl_test {

// A scripted owner on 127.0.0.1 for client tests. It publishes a discovery
// record in a data root, answers the hs1 hello with the real proof (or a
// broken one, as told), and answers each request line by its script. It
// runs on the test's io_context, so a test drives both sides on one thread.
class FakeOwner {
 public:
  // How the owner answers the hello.
  enum class Proof {
    correct,
    wrong_token,  // a well-formed proof made with another token
    not_hs1,      // {"handshake":"HS1",...}
    silent,       // never answers
    endless,      // sends proof bytes without a line feed, far past 4,096
    close,        // closes the connection
  };

  // The lines written for one request; then the connection is closed, or
  // kept open (a subscription) until the client closes it.
  struct Answer {
    std::vector<std::string> lines;
    enum class Then { close, stay_open } then = Then::close;
  };
  using Script = std::function<Answer(const launcher_core::protocol::IpcRequest&)>;

  FakeOwner(asio::io_context& io, std::string data_root, std::string flavor = "public");
  ~FakeOwner();
  FakeOwner(const FakeOwner&) = delete;
  FakeOwner& operator=(const FakeOwner&) = delete;

  // Listens on a fresh port with a fresh token and epoch and publishes the
  // record; a running owner is stopped first (its connections close), as an
  // owner restart would.
  void start();
  // Closes the listener and every connection; the record stays published.
  void stop();

  const launcher_core::discovery::IpcInfo& record() const { return record_; }
  std::uint16_t port() const;

  Proof proof = Proof::correct;
  // The owner's answer to each request; `standard_answer` by default.
  Script script;
  // Every request line read, in order.
  std::vector<launcher_core::protocol::IpcRequest> requests;
  // Connections a client closed while the owner kept them open.
  int closed_by_client = 0;
  // Connections accepted.
  int accepted = 0;
  // The sequence number of the last event of this life (the snapshot's
  // cursor).
  std::uint64_t cursor = 0;
  // The version the next start publishes.
  std::string version = "0.1.0";

  // The commands of `requests`, in order.
  std::vector<std::string> commands() const;
  // list_games and self_update_activation_status answer success, snapshot
  // answers this life's epoch and `cursor`, subscribe acknowledges without
  // a gap and stays open; anything else is refused with NotFound.
  Answer standard_answer(const launcher_core::protocol::IpcRequest& request) const;

 private:
  asio::awaitable<void> accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> acceptor);
  asio::awaitable<void> serve(std::shared_ptr<asio::ip::tcp::socket> socket);

  asio::io_context& io_;
  std::string data_root_;
  std::string flavor_;
  launcher_core::discovery::IpcInfo record_;
  std::shared_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::list<std::weak_ptr<asio::ip::tcp::socket>> connections_;
};

// Lines the script writes.
std::string success_line(const launcher_core::json::Value& data);
std::string success_line_without_data();
std::string failure_line(const launcher_core::protocol::CoreError& error);
// A SequencedEvent line (a NewsUpdated event).
std::string event_line(const std::string& epoch, std::uint64_t sequence);
// A subscription acknowledgement: {"subscribed":true,"epoch":..,"cursor":..}
// with "gap_from" when `gap` is set.
std::string ack_line(const std::string& epoch, std::uint64_t cursor, bool gap);
// A snapshot answer for `epoch` and `cursor`.
std::string snapshot_line(const std::string& epoch, std::uint64_t cursor);

// Runs `op` on `io` to completion and returns its value; work still pending
// then (the owner's accept loop, its open connections) stays suspended.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> out;
  std::exception_ptr failure;
  // The value is stored by the coroutine itself: co_spawn's own result
  // passing needs a default-constructible T.
  auto body = [](asio::awaitable<T> inner, std::optional<T>& into) -> asio::awaitable<void> {
    into.emplace(co_await std::move(inner));
  };
  asio::co_spawn(io, body(std::move(op), out), [&](std::exception_ptr e) {
    failure = e;
    io.stop();
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Runs `io` until nothing is ready to run (background tasks settle).
void settle(asio::io_context& io);

}  // namespace tamctl_test
