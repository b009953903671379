#pragma once
// A stranger on 127.0.0.1: a blocking client that writes exactly the bytes
// a test gives it and reads back what the owner says, line by line, each
// read under a time limit so that a silent owner shows as "<timed out>"
// rather than a hung test.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/streambuf.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace owner_test {

// What read_line gives when no line comes.
inline constexpr std::string_view kClosed = "<closed>";       // the owner ended the connection
inline constexpr std::string_view kTimedOut = "<timed out>";  // nothing within the wait
inline constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);

  void send(std::string_view bytes);
  void send_line(std::string_view line);
  // The next line without its line feed, kClosed, or kTimedOut.
  std::string read_line(std::chrono::milliseconds wait = std::chrono::seconds{10});
  // Stops sending: the owner reads the end of the stream.
  void finish_sending();

  // Sends the hs1 hello with `nonce` and returns the owner's answer line.
  std::string hello(std::string_view nonce = kNonce);
  // The hello, and checks that the answer proves the test owner's token.
  void handshake();
  // One request line (handshake first), and the owner's answer.
  std::string request(std::string_view command, std::string_view params = "{}",
                      std::optional<std::string_view> operation_id = std::nullopt, std::string_view token = "");

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  asio::streambuf received_;
};

// The request line a client sends: token (the test owner's unless given),
// operation id (null when none), command and params (JSON text).
std::string request_line(std::string_view command, std::string_view params = "{}",
                         std::optional<std::string_view> operation_id = std::nullopt, std::string_view token = "");

}  // namespace owner_test
