// The client's read of the owner's proof line: bounded while it arrives,
// and every failure an IpcError with its exact text.
#include "owner_client/proof_line.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <string>
#include <variant>

#include "ipc/line_reader.hpp"
#include "support/socket_pair.hpp"

namespace {

using launcher_core::ipc::LineReader;
using launcher_core::protocol::CoreError;
using tamctl_test::Socket;
using tamctl_test::SocketPair;

// The client's proof read: (bytes sent, close after) -> line or IpcError.
std::variant<std::string, CoreError> proof_read(const std::string& bytes, bool close,
                                                std::chrono::nanoseconds timeout = std::chrono::seconds{10}) {
  SocketPair pair;
  asio::co_spawn(
      pair.io,
      [&]() -> asio::awaitable<void> {
        co_await asio::async_write(pair.far, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
        if (close) pair.far.shutdown(Socket::shutdown_send);
      },
      asio::detached);
  LineReader<Socket> reader(pair.near);
  auto r = pair.run(launcher_core::owner_client::read_proof_line(reader, timeout));
  if (r) return *r;
  return r.error();
}

TEST(ClientProofLine, BoundedWhileReading) {
  using launcher_core::ipc::ipc_error;
  const std::string max(4096, 'p');
  const struct {
    const char* label;
    std::string bytes;
    bool close;
    std::variant<std::string, CoreError> expected;
  } cases[] = {
      {"exactly 4,096 bytes", max + "\n", false, max},
      {"4,096 bytes and CR LF", max + "\r\n", false, max},
      {"4,097 bytes", max + "q\n", false, ipc_error("owner proof frame too large")},
      {"4,097 bytes, no line feed, peer silent", max + "q", false, ipc_error("owner proof frame too large")},
      {"a megabyte without a line feed, peer silent", std::string(1 << 20, 'z'), false,
       ipc_error("owner proof frame too large")},
      {"proof without line feed, then close", "{\"handshake\":\"hs1\"}", true, "{\"handshake\":\"hs1\"}"},
      {"closed before any line", "", true, ipc_error("owner closed connection before proving ownership")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proof_read(c.bytes, c.close), c.expected) << c.label;
  }
}

TEST(ClientProofLine, SilentOwnerTimesOut) {
  EXPECT_EQ(proof_read("", false, std::chrono::milliseconds{20}),
            (std::variant<std::string, CoreError>(launcher_core::ipc::ipc_error("owner proof response timed out"))));
  // A carriage return at the bound waits for its line feed, and so runs
  // into the time limit rather than being called too large.
  EXPECT_EQ(proof_read(std::string(4096, 'p') + "\r", false, std::chrono::milliseconds{20}),
            (std::variant<std::string, CoreError>(launcher_core::ipc::ipc_error("owner proof response timed out"))));
}

}  // namespace
