#pragma once
// A stranger on 127.0.0.1 that reads one line from each connection, keeps
// it, answers with a line the test scripted and closes: the far end of a
// first line sent in place of the hello. It runs on a thread of its own, so
// a blocking client can talk to it from the test's thread.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace selfupdate_test {

class LineServer {
 public:
  // Answers every line with `answer` (a line feed is added).
  explicit LineServer(std::string answer) : answer_(std::move(answer)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LineServer() {
    work_.reset();
    asio::post(io_, [this] {
      asio::error_code ignored;
      acceptor_.close(ignored);
    });
    thread_.join();
  }
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  [[nodiscard]] std::string endpoint() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // The lines read so far, in order.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  asio::awaitable<void> accept_loop() {
    constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
    for (;;) {
      asio::ip::tcp::socket socket(io_);
      auto [accept_error] = co_await acceptor_.async_accept(socket, kTuple);
      if (accept_error) co_return;
      asio::streambuf received;
      auto [read_error, n] = co_await asio::async_read_until(socket, received, '\n', kTuple);
      if (read_error) continue;
      std::istream in(&received);
      std::string line;
      std::getline(in, line);
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(answer_ + "\n"), kTuple);
      (void)write_error;
      (void)written;
      (void)n;
    }
  }

  std::string answer_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::ip::tcp::acceptor acceptor_{io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace selfupdate_test
