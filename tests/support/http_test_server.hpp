#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_certificates.hpp"

// One loopback HTTP or HTTPS server for every network test: it listens on
// 127.0.0.1 on a port of the system's choosing, answers each request from a
// table of replies by request target, can misbehave on purpose (late
// headers, a pause inside the body, a body dribbled out slowly, a body
// shorter than declared, any status), and counts the connections it accepted and the requests per
// target. Every connection is closed after one response.
namespace test_support {

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `body` sent `repeat` times, or the file at `file`.
  std::string body;
  std::uint64_t repeat = 1;
  std::optional<std::string> file;
  // The Content-Length sent; absent: the body's real length. A larger one
  // gives a short body (the connection closes after the real bytes).
  std::optional<std::uint64_t> content_length;
  // Silence before the status line.
  std::chrono::milliseconds header_delay{0};
  // Silence after this many body bytes.
  std::optional<std::uint64_t> pause_after;
  std::chrono::milliseconds pause{0};
  // The body sent `bytes` at a time with `every` of silence between the
  // pieces: a transfer that keeps moving and takes long all the same.
  struct Dribble {
    std::uint64_t bytes = 1;
    std::chrono::milliseconds every{0};
  };
  std::optional<Dribble> dribble;
};

// A redirect to `location` (absolute or relative) with an empty body.
[[nodiscard]] Reply redirect_to(std::string location, int status = 302);

class HttpTestServer {
 public:
  // Plain HTTP; with `tls`, HTTPS with its server certificate.
  explicit HttpTestServer(const TestCertificates* tls = nullptr);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://...".
  [[nodiscard]] std::string origin() const;

  // The reply for requests whose target (path and query) is `target`;
  // unknown targets get a 404 with body "not found".
  void route(std::string target, Reply reply);

  [[nodiscard]] std::size_t requests(std::string_view target) const;
  [[nodiscard]] std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
