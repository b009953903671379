#pragma once
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace tamctl_test {

using Socket = asio::local::stream_protocol::socket;

// Two connected stream sockets on one io_context: the near end for the
// code under test, the far end played by the test.
struct SocketPair {
  asio::io_context io;
  Socket near{io};
  Socket far{io};
  SocketPair() { asio::local::connect_pair(near, far); }

  // Runs `op` to completion, together with anything else started on the
  // context; whatever is still pending when `op` ends (a far end that
  // keeps writing to a reader that stopped) is abandoned.
  template <class T>
  T run(asio::awaitable<T> op) {
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) out.emplace(std::move(value));
      io.stop();
    });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
};

}  // namespace tamctl_test
