/*
 * Opens a listening TCP socket on the IPv4 loopback address and runs an accept loop over it.
 * accept_connections borrows the acceptor by reference, so the acceptor that
 * open_loopback_acceptor returned must outlive the loop. Each accepted socket becomes a
 * serve_connection coroutine that shares the same inputs pointer and is handed to the caller's
 * spawner.
 */
#include "owner_server/loopback_accept.hpp"

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "owner_server/connection.hpp"

namespace launcher_core::owner::server {

std::expected<asio::ip::tcp::acceptor, protocol::CoreError> open_loopback_acceptor(
    const asio::any_io_executor& executor, std::uint16_t port) {
  asio::ip::tcp::acceptor acceptor(executor);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code ec;
  auto failed = [&](std::string_view step) {
    return std::unexpected(protocol::CoreError::Io{fmt::format("{} 127.0.0.1:{}: {}", step, port, ec.message())});
  };
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed("open listener on");
  if (acceptor.bind(endpoint, ec); ec) return failed("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed("listen on");
  return acceptor;
}

asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& acceptor,
                                         std::shared_ptr<const ConnectionInputs> inputs, ConnectionSpawner spawn) {
  // Cancellation is not thrown at each co_await. The loop checks the cancellation state after
  // every accept and ends with co_return instead of an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    auto [ec, peer] = co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;
    }
    std::error_code ignored;
    peer.set_option(asio::ip::tcp::no_delay(true), ignored);
    spawn(serve_connection(Socket(std::move(peer)), inputs));
  }
}

}  // namespace launcher_core::owner::server
