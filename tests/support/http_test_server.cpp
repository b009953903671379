/*
 * A loopback HTTP or HTTPS server for tests, run on its own thread by a single-threaded asio
 * io_context. Each accepted connection runs as its own coroutine: it reads one request head, takes
 * the request target from the first line, and copies the matching Reply out of the route table
 * under the mutex. It then writes headers and body with the configured delays and closes. The test
 * thread changes routes and reads the counters through the same mutex, so route() may be called
 * while the server is running.
 */
#include "support/http_test_server.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace test_support {
namespace {

using asio::ip::tcp;
// Caps how much request head is buffered before the connection is dropped; kFileBlock is the
// largest read from a file body per write.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr std::size_t kFileBlock = 256 * 1024;

// Statuses not listed here still go out, with the generic phrase "Status".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// A zero or negative duration returns at once, so replies with no delay configured create no
// timer.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// The body stays empty, so the response carries Content-Length 0 unless the caller sets
// content_length.
Reply redirect_to(std::string location, int status) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// The mutex guards routes, counts and connections, because the test thread and the io thread both
// touch them; the other members are touched only by the constructor, the destructor or the io
// thread.
struct HttpTestServer::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  bool https = false;
  mutable std::mutex mutex;
  std::map<std::string, Reply, std::less<>> routes;
  std::map<std::string, std::size_t, std::less<>> counts;
  std::size_t connections = 0;
  std::thread thread;

  // Counts every requested target, including unknown ones that get the 404. It returns the Reply
  // by value, so a later route() cannot change a response already being sent.
  Reply reply_for(const std::string& target) {
    std::lock_guard lock(mutex);
    ++counts[target];
    if (auto found = routes.find(target); found != routes.end()) return found->second;
    Reply missing;
    missing.status = 404;
    missing.body = "not found";
    return missing;
  }

  // Body bytes [from, to) of `reply`.
  template <class Stream>
  asio::awaitable<void> send_body_range(Stream& stream, const Reply& reply, std::ifstream* file, std::uint64_t from,
                                        std::uint64_t to) {
    std::string block;
    while (from < to) {
      std::uint64_t length = 0;
      if (file) {
        block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlock, to - from)));
        file->read(block.data(), static_cast<std::streamsize>(block.size()));
        length = static_cast<std::uint64_t>(file->gcount());
        if (length == 0) co_return;
        co_await asio::async_write(stream, asio::buffer(block.data(), length), asio::use_awaitable);
      } else {
        // A text body is treated as `body` repeated end to end, so any range maps back into one
        // copy. For example, with "abc" repeated 3 times, the range [4,7) sends "bc" (offset 1)
        // and then "a" (offset 0).
        const std::uint64_t offset = from % reply.body.size();
        length = std::min<std::uint64_t>(reply.body.size() - offset, to - from);
        co_await asio::async_write(stream, asio::buffer(reply.body.data() + offset, length), asio::use_awaitable);
      }
      from += length;
    }
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      // The size is checked before each read, so the head may grow past the cap by up to one
      // buffer before the connection ends.
      if (head.size() > kMaxRequestHead) co_return;
      std::size_t got = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      head.append(buffer, got);
    }
    // "GET <target> HTTP/1.1"
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    // A first line without two spaces ends the connection with no response and no request counted.
    if (first_space == std::string::npos || second_space == std::string::npos) co_return;
    const Reply reply = reply_for(head.substr(first_space + 1, second_space - first_space - 1));

    std::ifstream file;
    // The real body length. content_length only changes the header, so a larger value there
    // produces a body shorter than declared.
    std::uint64_t length = reply.body.size() * reply.repeat;
    if (reply.file) {
      // Opened at the end so tellg gives the size, then rewound. A file that fails to open yields
      // length 0.
      file.open(*reply.file, std::ios::binary | std::ios::ate);
      length = file ? static_cast<std::uint64_t>(file.tellg()) : 0;
      file.seekg(0);
    }
    std::string response = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n", reply.status,
                                       reason_phrase(reply.status), reply.content_length.value_or(length));
    for (const auto& [name, value] : reply.headers) response += fmt::format("{}: {}\r\n", name, value);
    response += "\r\n";

    co_await sleep_for(reply.header_delay);
    co_await asio::async_write(stream, asio::buffer(response), asio::use_awaitable);
    // A file body is read sequentially across successive send_body_range calls, so ranges must be
    // requested in increasing order, as every branch below does.
    std::ifstream* source = reply.file ? &file : nullptr;
    if (reply.dribble) {
      // A step of at least 1 keeps the loop advancing when bytes is 0. Length 10 with bytes 4
      // sends [0,4), [4,8), [8,10), with a sleep before the second and third pieces.
      const std::uint64_t step = std::max<std::uint64_t>(reply.dribble->bytes, 1);
      for (std::uint64_t from = 0; from < length; from += step) {
        if (from != 0) co_await sleep_for(reply.dribble->every);
        co_await send_body_range(stream, reply, source, from, std::min(from + step, length));
      }
    } else if (reply.pause_after && *reply.pause_after < length) {
      co_await send_body_range(stream, reply, source, 0, *reply.pause_after);
      co_await sleep_for(reply.pause);
      co_await send_body_range(stream, reply, source, *reply.pause_after, length);
    } else {
      co_await send_body_range(stream, reply, source, 0, length);
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      // Closing after one response matches the "Connection: close" header; the client reads until
      // end of stream.
      socket.shutdown(tcp::socket::shutdown_both);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    co_await serve(stream);
    stream.next_layer().shutdown(tcp::socket::shutdown_both);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      // A client that goes away mid-response ends only its own connection.
      asio::co_spawn(io, connection(std::move(socket)), [](const std::exception_ptr&) {});
    }
  }
};

HttpTestServer::HttpTestServer(const TestCertificates* tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->server_cert_pem));
    impl_->tls->use_private_key(asio::buffer(tls->server_key_pem), asio::ssl::context::pem);
    impl_->https = true;
  }
  // Port 0 lets the system choose a port; port() reads it back from the bound acceptor.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(loopback.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(loopback);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), [](const std::exception_ptr&) {});
  // The raw Impl pointer stays valid because the destructor joins this thread before impl_ is
  // freed. run() keeps going because accept_loop always has an accept pending, until stop().
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpTestServer::~HttpTestServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpTestServer::origin() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->https ? "https" : "http", port());
}

void HttpTestServer::route(std::string target, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.insert_or_assign(std::move(target), std::move(reply));
}

std::size_t HttpTestServer::requests(std::string_view target) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->counts.find(target);
  return found == impl_->counts.end() ? 0 : found->second;
}

std::size_t HttpTestServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace test_support
