#include "owner_life/accept_loop.hpp"

#include <fmt/format.h>

#include <utility>

#include "async/announcement_watch.hpp"
#include "log/log.hpp"
#include "owner_life/internal/background_tasks.hpp"
#include "owner_server/connection.hpp"

namespace launcher_core::owner_life {

namespace {

// Gives the permit back when the connection's task ends, however it ends.
class Permit {
 public:
  explicit Permit(std::shared_ptr<ConnectionBudget> budget) : budget_(std::move(budget)) {}
  Permit(Permit&& other) noexcept = default;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  Permit& operator=(Permit&&) = delete;
  ~Permit() {
    if (budget_) budget_->give_back();
  }

 private:
  std::shared_ptr<ConnectionBudget> budget_;
};

asio::awaitable<void> connection_task(asio::ip::tcp::socket peer,
                                      std::shared_ptr<const owner_server::ConnectionInputs> inputs, Permit permit) {
  Permit held = std::move(permit);
  auto serving = owner_server::serve_connection(owner_server::Socket(std::move(peer)), std::move(inputs));
  co_await std::move(serving);
}

void close_quietly(asio::ip::tcp::socket& peer) {
  std::error_code ignored;
  peer.shutdown(asio::socket_base::shutdown_both, ignored);
  peer.close(ignored);
}

}  // namespace

std::expected<asio::ip::tcp::acceptor, protocol::CoreError> open_loopback_acceptor(
    const asio::any_io_executor& executor, std::uint16_t port) {
  asio::ip::tcp::acceptor acceptor(executor);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code ec;
  auto failed = [&](std::string_view step) {
    return std::unexpected(protocol::CoreError::Io{fmt::format("{} 127.0.0.1:{}: {}", step, port, ec.message())});
  };
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed("open listener on");
  // Each accepted connection inherits it, which spares a system call per
  // connection: a reply is written as soon as it is whole.
  if (acceptor.set_option(asio::ip::tcp::no_delay(true), ec); ec) return failed("set no-delay on listener");
  if (acceptor.bind(endpoint, ec); ec) return failed("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed("listen on");
  return acceptor;
}

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor acceptor,
                                  std::shared_ptr<const owner_server::ConnectionInputs> inputs,
                                  std::shared_ptr<ConnectionBudget> budget, std::shared_ptr<TaskSet> tasks,
                                  OwnerRuntime runtime) {
  using asio::experimental::as_tuple;
  co_await asio::this_coro::throw_if_cancelled(false);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // The announcement cancels the pending accept.
  const async::AnnouncementWatch watch(*inputs->shutdown, executor, [&acceptor] {
    std::error_code ignored;
    acceptor.cancel(ignored);
  });
  for (;;) {
    // Looked at in the same step that starts the accept: an announcement
    // that comes later finds the accept pending and cancels it.
    if (inputs->shutdown->announced()) break;
    auto [ec, peer] = co_await acceptor.async_accept(as_tuple(asio::use_awaitable));
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    if (inputs->shutdown->announced()) break;
    if (ec) {
      log::error(kLogTarget, fmt::format("IPC accept error: {}", ec.message()));
      if (!acceptor.is_open()) co_return;
      // A lasting failure (out of descriptors) would otherwise spin this
      // loop on a worker at full speed.
      co_await pause_for(std::chrono::milliseconds{10});
      continue;
    }
    // Fenced: no new connection is served, not even answered.
    if (!inputs->authority->held()) {
      close_quietly(peer);
      continue;
    }
    if (!budget->try_take()) {
      log::warn(kLogTarget, "Connection budget exceeded, dropping connection");
      close_quietly(peer);
      continue;
    }
    // One worker for every four connections open at once. A worker serves
    // many connections, each waiting on its peer far longer than it runs,
    // and two workers of the one context hand each other every handler,
    // which more than doubles what an exchange costs; a connection its
    // client has just closed also holds its permit until its end is read,
    // often after that client's next connection arrived (a command's
    // readiness probe, then its request): a worker per connection would
    // often be a second worker for one client.
    if (runtime.ensure_workers) runtime.ensure_workers((budget->taken() + 3) / 4);
    auto task = async::spawn(runtime.executor, connection_task(std::move(peer), inputs, Permit(budget)));
    std::lock_guard lock(tasks->mutex);
    std::erase_if(tasks->tasks, [](const async::Task<void>& t) { return t.is_finished(); });
    tasks->tasks.push_back(std::move(task));
  }
  log::info(kLogTarget, "IPC server accept loop shutting down");
}

}  // namespace launcher_core::owner_life
