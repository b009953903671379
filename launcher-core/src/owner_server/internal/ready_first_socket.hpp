#pragma once
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <system_error>
#include <tuple>

#include "owner_server/connection_inputs.hpp"

// The connection's socket as its line reader reads it: bytes that are
// there already are taken at once, and only a read that would block waits
// for the reactor. A client's hello is usually waiting when its connection
// starts, so the whole hello is then answered in the step that accepted it,
// without handing a completion to another thread. A read taken at once is
// followed by one that goes through the reactor, which lets the worker
// serve others in between: a peer that keeps sending never holds it for
// more than one read. Only the connection's own files include this
// header; the socket must be non-blocking.
namespace launcher_core::owner_server::internal {

class ReadyFirstSocket {
 public:
  explicit ReadyFirstSocket(Socket& socket) : socket_(socket) {}

  asio::awaitable<std::tuple<std::error_code, std::size_t>> async_read_some(
      asio::mutable_buffer area, asio::experimental::as_tuple_t<asio::use_awaitable_t<>> token) {
    if (waited_) {
      std::error_code ec;
      const std::size_t count = socket_.read_some(area, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        waited_ = false;
        co_return std::tuple(ec, count);
      }
    }
    waited_ = true;
    co_return co_await socket_.async_read_some(area, token);
  }

 private:
  Socket& socket_;
  bool waited_ = true;  // the last read went through the reactor
};

}  // namespace launcher_core::owner_server::internal
