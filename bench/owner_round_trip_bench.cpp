// The owner's connection cost, measured against plain loopback TCP in the
// same run, and the owner's event fan-out.
//
//   1. A client's whole exchange with an in-process owner: connect, hs1
//      hello and proof, one list_games request answered by a stand-in
//      handler. Beside it, the floor any such exchange pays: a bare TCP
//      connect to a one-thread server on 127.0.0.1 and the same two round
//      trips, lines of the same sizes each way (the server answers with
//      the owner's own replies). The samples are paired: one of each in
//      turn, the order swapped every pair, so drift in the machine's load
//      touches both alike; the median of the per-pair ratios is given
//      with its quartiles. (owner_daemon_bench.py measures the same
//      exchange with the real owner and a real list_games, beside a
//      minimal C server, whole processes on both sides.)
//   2. Events per second published once and delivered to 32 subscribed
//      connections, each reading as fast as it can.
//
//   scripts/build bench && build/bench/bench/owner_round_trip_bench [iterations] [--exchange-only]
// (the two in either order; --exchange-only leaves out the fan-out, for
// profiling the exchange alone)
// Reports medians, p99 and the ratio; it passes or fails nothing.
#include <algorithm>
#include <array>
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
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Answers the n-th line of a connection with `replies[n % 2]`: one
// coroutine per connection on one thread, the shape of the owner without
// any of its work.
class FloorServer {
 public:
  explicit FloorServer(std::array<std::string, 2> replies)
      : replies_(std::move(replies)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FloorServer() {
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
      asio::co_spawn(io_, answer(std::move(peer)), asio::detached);
    }
  }

  asio::awaitable<void> answer(tcp::socket peer) {
    std::string buffer;
    for (std::size_t n = 0;; ++n) {
      auto [ec, got] =
          co_await asio::async_read_until(peer, asio::dynamic_buffer(buffer), '\n', as_tuple(asio::use_awaitable));
      if (ec) co_return;
      buffer.erase(0, got);
      auto [write_ec, written] =
          co_await asio::async_write(peer, asio::buffer(replies_[n % 2]), as_tuple(asio::use_awaitable));
      if (write_ec) co_return;
    }
  }

  std::array<std::string, 2> replies_;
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

// One exchange: connect, then each line of `lines` written and one line
// read back; the microseconds it took and the lines read.
std::pair<double, std::array<std::string, 2>> exchange(asio::io_context& io, std::uint16_t port,
                                                       const std::array<std::string, 2>& lines) {
  const auto start = Clock::now();
  LineClient client(io, port);
  std::array<std::string, 2> replies;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    client.write(lines[i]);
    replies[i] = client.read();
  }
  return {std::chrono::duration<double, std::micro>(Clock::now() - start).count(), std::move(replies)};
}

void require_success(const std::string& reply) {
  if (reply.rfind(R"({"success":true)", 0) != 0) {
    std::fprintf(stderr, "unexpected reply: %s", reply.c_str());
    std::exit(1);
  }
}

// The ratio of each pair, sorted.
std::vector<double> pair_ratios(const std::vector<double>& owner, const std::vector<double>& floor) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < owner.size() && i < floor.size(); ++i) ratios.push_back(owner[i] / floor[i]);
  std::sort(ratios.begin(), ratios.end());
  return ratios;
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

struct Options {
  int iterations = 2000;
  bool exchange_only = false;
};

// An iteration count (at least 1) and --exchange-only, each at most once,
// in either order; none when anything else is given.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  bool counted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--exchange-only" && !options.exchange_only) {
      options.exchange_only = true;
      continue;
    }
    int count = 0;
    const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), count);
    if (counted || error != std::errc{} || end != arg.data() + arg.size() || count < 1) return std::nullopt;
    options.iterations = count;
    counted = true;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto run = parse_options(argc, argv);
  if (!run) {
    std::fprintf(stderr, "usage: %s [iterations] [--exchange-only]\n", argv[0]);
    return 2;
  }
  const int iterations = run->iterations;
  const bool exchange_only = run->exchange_only;
  owner_test::TestOwnerOptions options;
  options.handlers.replace<api::ListGames>([](api::CommandContext&) {
    return api::HandlerResult<protocol::ListGamesResponse>(protocol::ListGamesResponse{});
  });
  owner_test::TestOwner owner(std::move(options));
  asio::io_context io;
  const std::array<std::string, 2> lines = {hello_line(), list_games_line()};
  // The owner's own replies, for the floor to send back.
  auto [first, replies] = exchange(io, owner.port(), lines);
  require_success(replies[1]);
  FloorServer floor(replies);

  for (int i = 0; i < 100; ++i) {
    (void)exchange(io, owner.port(), lines);
    (void)exchange(io, floor.port(), lines);
  }
  std::vector<double> owner_samples, floor_samples;
  for (int i = 0; i < iterations; ++i) {
    // Swapping the order every pair leaves neither side always second.
    const bool owner_first = i % 2 == 0;
    if (!owner_first) floor_samples.push_back(exchange(io, floor.port(), lines).first);
    auto [owner_us, owner_replies] = exchange(io, owner.port(), lines);
    require_success(owner_replies[1]);
    owner_samples.push_back(owner_us);
    if (owner_first) floor_samples.push_back(exchange(io, floor.port(), lines).first);
  }
  const Stats o = stats_of(owner_samples);
  const Stats f = stats_of(floor_samples);
  const auto ratios = pair_ratios(owner_samples, floor_samples);
  const auto at = [&](double q) { return ratios[static_cast<std::size_t>(q * (ratios.size() - 1) + 0.5)]; };
  std::printf("%-56s %10s %10s\n", "exchange (microseconds), pairs in turn", "median", "p99");
  std::printf("%-56s %10.1f %10.1f\n", "owner: connect, hello+proof, list_games", o.median_us, o.p99_us);
  std::printf("%-56s %10.1f %10.1f\n", "floor: connect, 2 round trips, same line sizes", f.median_us, f.p99_us);
  std::printf(
      "owner / floor: %.2fx (median of %zu per-pair ratios; quartiles %.2f-%.2f, range %.2f-%.2f); goal: at "
      "most 1.3x\n",
      at(0.5), ratios.size(), at(0.25), at(0.75), ratios.front(), ratios.back());

  if (exchange_only) return 0;

  constexpr int kSubscribers = 32;
  const int events = 20000;
  const double rate = fan_out_rate(owner, kSubscribers, events);
  std::printf("\nfan-out to %d subscribers: %.0f events/s published, %.0f lines/s delivered\n", kSubscribers, rate,
              rate * kSubscribers);
  return 0;
}
