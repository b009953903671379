/*
 * Drives an owner from outside over loopback TCP with blocking calls. The constructor connects,
 * send and send_line write raw bytes, and read_line runs the client's own io_context until a
 * newline-terminated line arrives, the peer closes or a timer fires. hello and handshake perform
 * the hs1 exchange on top of these. request sends one line built by request_line and waits for the
 * answer, so the handshake must come first for a request to be served. Bytes read past a line stay
 * in received_ for the next read_line.
 */
#include "owner_server/raw_client.hpp"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <istream>

#include "ipc/handshake_proof.hpp"
#include "json/json.hpp"
#include "owner_server/test_owner.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/frames.hpp"

namespace owner_test {

RawClient::RawClient(std::uint16_t port) {
  // The connect has no error_code argument, so a refused connection throws from the constructor.
  socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  socket_.set_option(asio::ip::tcp::no_delay(true));
}

void RawClient::send(std::string_view bytes) {
  std::error_code ec;
  // The error_code overload keeps a write to an owner that has closed from throwing; the close
  // shows up in the next read_line as kClosed.
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
}

void RawClient::send_line(std::string_view line) { send(std::string(line) + "\n"); }

std::string RawClient::read_line(std::chrono::milliseconds wait) {
  std::optional<std::string> got;
  // The read and the timer race on io_: whichever completes first cancels the other, and run()
  // returns once both handlers have run.
  asio::steady_timer timer(io_, wait);
  bool timed_out = false;
  asio::async_read_until(socket_, received_, '\n', [&](std::error_code ec, std::size_t n) {
    timer.cancel();
    if (!ec) {
      // n counts the line feed: with "ab\ncd" buffered, n is 3, two bytes are copied, get() drops
      // the feed, and "cd" stays buffered for the next call.
      std::string line(n - 1, '\0');
      std::istream in(&received_);
      in.read(line.data(), static_cast<std::streamsize>(n - 1));
      in.get();
      got = std::move(line);
    }
  });
  timer.async_wait([&](std::error_code ec) {
    if (ec) return;
    timed_out = true;
    socket_.cancel();
  });
  // A finished run() leaves io_ stopped; without restart every read_line after the first would
  // return at once with nothing read.
  io_.restart();
  io_.run();
  if (got) return *got;
  // An end of stream or other read error leaves timed_out false, so it reports kClosed.
  return std::string(timed_out ? kTimedOut : kClosed);
}

void RawClient::finish_sending() {
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

std::string RawClient::hello(std::string_view nonce) {
  std::string line;
  launcher_core::protocol::serialize_handshake_hello_json({"hs1", std::string(nonce)}, line);
  send_line(line);
  return read_line();
}

void RawClient::handshake() {
  const std::string answer = hello();
  auto proof = launcher_core::protocol::deserialize_handshake_proof(answer);
  ASSERT_TRUE(proof) << answer;
  EXPECT_TRUE(launcher_core::ipc::verify_handshake_proof(kToken, kNonce, kEpoch, kFlavor, 1, proof->proof)) << answer;
}

std::string RawClient::request(std::string_view command, std::string_view params,
                               std::optional<std::string_view> operation_id, std::string_view token) {
  send_line(request_line(command, params, operation_id, token));
  return read_line();
}

std::string request_line(std::string_view command, std::string_view params,
                         std::optional<std::string_view> operation_id, std::string_view token) {
  auto value = launcher_core::json::from_text<launcher_core::json::Value>(params);
  EXPECT_TRUE(value) << params;
  launcher_core::protocol::IpcRequest request{
      std::string(token.empty() ? kToken : token),
      operation_id ? std::optional<std::string>(std::string(*operation_id)) : std::nullopt, std::string(command),
      value ? *value : launcher_core::json::Value()};
  std::string line;
  launcher_core::protocol::serialize_ipc_request_json(request, line);
  return line;
}

}  // namespace owner_test
