// The owner's connection cost, measured against plain loopback TCP in the
// same run, and the owner's event fan-out.
//
//   1. A client's whole exchange with an in-process owner: connect, hs1
//      hello and proof, one list_games request answered by a stand-in
//      handler. Beside it: a bare TCP connect and three line round trips to
//      an echo server on 127.0.0.1, the floor any exchange pays.
//   2. Events per second published once and delivered to 32 subscribed
//      connections, each reading as fast as it can.
//
//   scripts/build bench && build/bench/bench/owner_round_trip_bench [iterations]
// Reports median and p99 and their ratios; it passes or fails nothing.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <string>
#include <thread>
#include <vector>

#include "api/handler_table.hpp"
#include "owner_server/test_owner.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/frames.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;
using asio::experimental::as_tuple;
namespace api = launcher_core::api;
namespace protocol = launcher_core::protocol;

struct Stats {
  double median_us = 0;
  double p99_us = 0;
};

Stats stats_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

// A blocking line client.
class LineClient {
 public:
  explicit LineClient(asio::io_context& io, std::uint16_t port) : socket_(io) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket_.set_option(tcp::no_delay(true));
  }
  void write(const std::string& line) { asio::write(socket_, asio::buffer(line)); }
  std::string read() {
    const std::size_t n = asio::read_until(socket_, buffer_, '\n');
    std::string line(n, '\0');
    std::istream(&buffer_).read(line.data(), static_cast<std::streamsize>(n));
    return line;
  }

 private:
  tcp::socket socket_;
  asio::streambuf buffer_;
};

// Echoes every line back: one coroutine per connection on one thread, the
// shape of the owner without any of its work.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, peer] = co_await acceptor_.async_accept(as_tuple(asio::use_awaitable));
      if (ec) co_return;
      peer.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io_, echo(std::move(peer)), asio::detached);
    }
  }

  static asio::awaitable<void> echo(tcp::socket peer) {
    std::string buffer;
    for (;;) {
      auto [ec, n] =
          co_await asio::async_read_until(peer, asio::dynamic_buffer(buffer), '\n', as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto [write_ec, written] =
          co_await asio::async_write(peer, asio::buffer(buffer.data(), n), as_tuple(asio::use_awaitable));
      if (write_ec) co_return;
      buffer.erase(0, n);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

std::string hello_line() {
  std::string line;
  protocol::serialize_handshake_hello_json({"hs1", "0123456789abcdef0123456789abcdef"}, line);
  return line + "\n";
}

std::string list_games_line() {
  std::string line;
  protocol::serialize_ipc_request_json(
      protocol::make_ipc_request(std::string(owner_test::kToken), std::nullopt, "list_games"), line);
  return line + "\n";
}

std::vector<double> owner_round_trips(std::uint16_t port, int iterations) {
  asio::io_context io;
  const std::string hello = hello_line();
  const std::string request = list_games_line();
  std::vector<double> samples;
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    LineClient client(io, port);
    client.write(hello);
    (void)client.read();
    client.write(request);
    const std::string reply = client.read();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (reply.rfind(R"({"success":true)", 0) != 0) {
      std::fprintf(stderr, "unexpected reply: %s", reply.c_str());
      std::exit(1);
    }
  }
  return samples;
}

std::vector<double> bare_round_trips(std::uint16_t port, int iterations) {
  asio::io_context io;
  const std::string line = list_games_line();
  std::vector<double> samples;
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    LineClient client(io, port);
    for (int r = 0; r < 3; ++r) {
      client.write(line);
      (void)client.read();
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return samples;
}

// Publishes `events` events while 32 subscribers read them; the publisher
// stays at most a queue's worth ahead of the slowest reader, so nobody is
// dropped and the rate is what the owner sustains.
double fan_out_rate(owner_test::TestOwner& owner, int subscribers, int events) {
  std::vector<std::atomic<int>> received(static_cast<std::size_t>(subscribers));
  std::vector<std::thread> readers;
  std::atomic<int> subscribed{0};
  for (int s = 0; s < subscribers; ++s) {
    readers.emplace_back([&, s] {
      asio::io_context io;
      LineClient client(io, owner.port());
      client.write(hello_line());
      (void)client.read();
      std::string subscribe;
      protocol::serialize_ipc_request_json(
          protocol::make_ipc_request(std::string(owner_test::kToken), std::nullopt, "subscribe"), subscribe);
      client.write(subscribe + "\n");
      (void)client.read();
      subscribed.fetch_add(1);
      for (int i = 0; i < events; ++i) {
        (void)client.read();
        received[static_cast<std::size_t>(s)].store(i + 1, std::memory_order_release);
      }
    });
  }
  while (subscribed.load() < subscribers) std::this_thread::sleep_for(std::chrono::milliseconds{1});
  const auto slowest = [&] {
    int least = events;
    for (auto& r : received) least = std::min(least, r.load(std::memory_order_acquire));
    return least;
  };
  const auto start = Clock::now();
  for (int i = 0; i < events; ++i) {
    while (i - slowest() >= 200) std::this_thread::yield();
    owner.state().lock()->publish_event(protocol::CoreEvent::NewsUpdated{"alpha", static_cast<std::uint64_t>(i)});
  }
  for (auto& reader : readers) reader.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return events / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;
  owner_test::TestOwnerOptions options;
  options.handlers.replace<api::ListGames>([](api::CommandContext&) {
    return api::HandlerResult<protocol::ListGamesResponse>(protocol::ListGamesResponse{});
  });
  owner_test::TestOwner owner(std::move(options));
  EchoServer echo;

  // Warm both up, then measure them interleaved in halves so that drift
  // in the machine's load touches both alike.
  (void)owner_round_trips(owner.port(), 100);
  (void)bare_round_trips(echo.port(), 100);
  std::vector<double> owner_samples, bare_samples;
  for (int half = 0; half < 2; ++half) {
    auto o = owner_round_trips(owner.port(), iterations / 2);
    auto b = bare_round_trips(echo.port(), iterations / 2);
    owner_samples.insert(owner_samples.end(), o.begin(), o.end());
    bare_samples.insert(bare_samples.end(), b.begin(), b.end());
  }
  const Stats o = stats_of(owner_samples);
  const Stats b = stats_of(bare_samples);
  std::printf("%-52s %10s %10s\n", "exchange (microseconds)", "median", "p99");
  std::printf("%-52s %10.1f %10.1f\n", "owner: connect, hello+proof, list_games", o.median_us, o.p99_us);
  std::printf("%-52s %10.1f %10.1f\n", "bare TCP: connect, 3 line round trips", b.median_us, b.p99_us);
  std::printf("%-52s %10.2f %10.2f\n", "ratio owner / bare", o.median_us / b.median_us, o.p99_us / b.p99_us);

  constexpr int kSubscribers = 32;
  const int events = 20000;
  const double rate = fan_out_rate(owner, kSubscribers, events);
  std::printf("\nfan-out to %d subscribers: %.0f events/s published, %.0f lines/s delivered\n", kSubscribers, rate,
              rate * kSubscribers);
  return 0;
}
