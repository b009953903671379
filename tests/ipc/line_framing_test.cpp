// Line framing over a socket pair: the owner's bounded frames, the client's line
// reader, the timed line writer and the response lines.
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <variant>

#include "ipc/line_reader.hpp"
#include "ipc/line_writer.hpp"
#include "ipc/message_lines.hpp"
#include "support/socket_pair.hpp"

namespace {

using launcher_core::ipc::LineReader;
using launcher_core::protocol::CoreError;
using tamctl_test::Socket;
using tamctl_test::SocketPair;

// What one read gave: a frame, end of stream, or a failure's message.
struct Frame {
  std::string text;
  bool operator==(const Frame&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
using Outcome = std::variant<Frame, End, Failed>;

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (auto* f = std::get_if<Frame>(&o)) return os << "frame[" << f->text.size() << "] " << f->text.substr(0, 40);
  if (std::holds_alternative<End>(o)) return os << "end";
  return os << "failed: " << std::get<Failed>(o).message;
}

Outcome outcome_of(const launcher_core::ipc::LineResult& r) {
  if (!r) return Failed{r.error().display()};
  if (!*r) return End{};
  return Frame{**r};
}

// The far end sends `bytes` (from a coroutine of its own, so large sends
// do not deadlock), closes its sending side when told to, and the near end
// reads `reads` frames with the owner's bound.
std::vector<Outcome> owner_reads(const std::string& bytes, bool close, std::size_t reads,
                                 std::size_t limit = launcher_core::ipc::kOwnerFrameLimit) {
  SocketPair pair;
  asio::co_spawn(
      pair.io,
      [&]() -> asio::awaitable<void> {
        co_await asio::async_write(pair.far, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
        if (close) pair.far.shutdown(Socket::shutdown_send);
      },
      asio::detached);
  LineReader<Socket> reader(pair.near);
  return pair.run([&]() -> asio::awaitable<std::vector<Outcome>> {
    std::vector<Outcome> got;
    for (std::size_t i = 0; i < reads; ++i) {
      // A read that would wait forever shows up as a time-out, not a hang.
      auto r = co_await launcher_core::ipc::within(std::chrono::seconds{10}, reader.read_bounded_frame(limit));
      if (!r) {
        got.push_back(Failed{"timed out"});
        break;
      }
      got.push_back(outcome_of(*r));
    }
    co_return got;
  }());
}

TEST(OwnerFraming, ReadsBoundedFrames) {
  const std::string max(65536, 'x');
  const std::string over(65537, 'y');
  const struct {
    const char* label;
    std::string bytes;
    bool close;
    std::vector<Outcome> expected;
  } cases[] = {
      {"exactly the limit", max + "\n", true, {Frame{max}, End{}}},
      {"one byte over, no line feed ever",
       over,
       false,
       {Failed{"invalid argument for 'framing': frame size limit exceeded (max 65536 bytes)"}}},
      {"the rest of an over-long line is the next frame",
       over + "zz\n{}\n",
       true,
       {Failed{"invalid argument for 'framing': frame size limit exceeded (max 65536 bytes)"}, Frame{"zz"}, Frame{"{}"},
        End{}}},
      {"empty line", "\n", true, {Frame{""}, End{}}},
      {"last line without line feed", "abc", true, {Frame{"abc"}, End{}}},
      {"end right after a line feed", "abc\n", true, {Frame{"abc"}, End{}}},
      // Once the peer has closed, every later read is the end at once: the
      // socket gives no further sign of it to wait for.
      {"the end read again, after an unterminated line", "abc", true, {Frame{"abc"}, End{}, End{}, End{}}},
      {"the end read again, after a whole line", "abc\n", true, {Frame{"abc"}, End{}, End{}, End{}}},
      {"two lines in one segment", "{\"a\":1}\n{\"b\":2}\n", true, {Frame{"{\"a\":1}"}, Frame{"{\"b\":2}"}, End{}}},
      {"carriage return stays", "{}\r\n", true, {Frame{"{}\r"}, End{}}},
      {"invalid UTF-8, then the next line",
       "a\xff"
       "b\n{}\n",
       true,
       {Failed{
            "invalid argument for 'framing': invalid UTF-8 in frame: invalid utf-8 sequence of 1 bytes from index 1"},
        Frame{"{}"}, End{}}},
      {"truncated UTF-8 at the end",
       "ok\xe2\x82\n",
       true,
       {Failed{"invalid argument for 'framing': invalid UTF-8 in frame: incomplete utf-8 byte sequence from index 2"},
        End{}}},
      {"surrogate",
       "\xed\xa0\x80\n",
       true,
       {Failed{
            "invalid argument for 'framing': invalid UTF-8 in frame: invalid utf-8 sequence of 1 bytes from index 0"},
        End{}}},
      // The length counts the lead byte and the continuation bytes that still fit it.
      {"bad third byte",
       "ab\xe2\x82(\n",
       true,
       {Failed{
            "invalid argument for 'framing': invalid UTF-8 in frame: invalid utf-8 sequence of 2 bytes from index 2"},
        End{}}},
      {"bad fourth byte",
       "\xf0\x9f\x98(\n",
       true,
       {Failed{
            "invalid argument for 'framing': invalid UTF-8 in frame: invalid utf-8 sequence of 3 bytes from index 0"},
        End{}}},
      {"multi-byte text passes",
       "caf\xc3\xa9 \xf0\x9f\x98\x80\n",
       true,
       {Frame{"caf\xc3\xa9 \xf0\x9f\x98\x80"}, End{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(owner_reads(c.bytes, c.close, c.expected.size()), c.expected) << c.label;
  }
}

TEST(OwnerFraming, FailureKindsMapToTheirVariants) {
  SocketPair pair;
  LineReader<Socket> reader(pair.near);
  std::string over(17, 'q');
  asio::write(pair.far, asio::buffer(over));
  auto r = pair.run(reader.read_bounded_frame(16));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError(CoreError::InvalidArgument{"framing", "frame size limit exceeded (max 16 bytes)"}));
}

// Every read of a client line says how much the peer may send: there is
// no unbounded default to fall back on.
template <class Reader>
concept ReadsLinesWithoutABound = requires(Reader& reader) {
  reader.read_line();
};
static_assert(!ReadsLinesWithoutABound<LineReader<Socket>>);

// The client's line reader on its own: (bytes, then end of stream, bound)
// -> line, end of stream or too long.
TEST(ClientLines, TerminatorsAndBounds) {
  using Kind = launcher_core::ipc::ClientLine::Kind;
  const std::string long_line(20000, 'r');
  const struct {
    const char* label;
    std::string bytes;
    std::size_t bound;
    Kind kind;
    std::string text;
  } cases[] = {
      {"a long line at its bound, CR LF", long_line + "\r\n", long_line.size(), Kind::line, long_line},
      {"a long line one past its bound", long_line + "x\r\n", long_line.size(), Kind::too_long, ""},
      {"only one carriage return goes", "a\r\r\n", 2, Kind::line, "a\r"},
      {"unterminated keeps its carriage return", "a\r", 2, Kind::line, "a\r"},
      {"nothing before the end", "", 16, Kind::end_of_stream, ""},
      {"the largest bound is no bound", "abc\n", SIZE_MAX, Kind::line, "abc"},
      {"the largest bound, unterminated", "abc", SIZE_MAX, Kind::line, "abc"},
      {"bound zero, empty line", "\r\n", 0, Kind::line, ""},
      {"bound zero, one byte", "a\n", 0, Kind::too_long, ""},
  };
  for (const auto& c : cases) {
    SocketPair pair;
    asio::write(pair.far, asio::buffer(c.bytes));
    pair.far.shutdown(Socket::shutdown_send);
    LineReader<Socket> reader(pair.near);
    auto got = pair.run(reader.read_line(c.bound));
    ASSERT_TRUE(got) << c.label;
    EXPECT_EQ(got->kind, c.kind) << c.label;
    EXPECT_EQ(got->text, c.text) << c.label;
  }
}

TEST(LineWriter, WritesWholeLinesAndReportsSlowAndBrokenPeers) {
  {
    SocketPair pair;
    auto r = pair.run(launcher_core::ipc::ipc_write_line_timed(pair.near, "{\"ok\":true}\n"));
    ASSERT_TRUE(r);
    std::string got(12, '\0');
    asio::read(pair.far, asio::buffer(got));
    EXPECT_EQ(got, "{\"ok\":true}\n");
  }
  {
    // Nobody reads: the socket buffers fill and the write runs out of time.
    SocketPair pair;
    const std::string huge(64 << 20, 'h');
    auto r = pair.run(launcher_core::ipc::ipc_write_line_timed(pair.near, huge, std::chrono::milliseconds{20}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), launcher_core::ipc::ipc_error("IPC write timed out after 20ms; peer treated as disconnected"));
  }
  {
    SocketPair pair;
    pair.far.close();
    auto r = pair.run(launcher_core::ipc::ipc_write_line_timed(pair.near, "{}\n"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), launcher_core::ipc::ipc_error("IPC write failed: Broken pipe"));
  }
}

TEST(MessageLines, ResponsesGoOutAsOneCompactLineEach) {
  using launcher_core::json::Object;
  using launcher_core::json::Value;
  SocketPair pair;
  Object data;
  data.insert_or_assign("games", Value(launcher_core::json::Array{}));
  auto ok = pair.run(launcher_core::ipc::write_response_line(
      pair.near, launcher_core::protocol::success_response("op-1", Value(std::move(data)))));
  ASSERT_TRUE(ok);
  auto failed = pair.run(launcher_core::ipc::write_response_line(
      pair.near, launcher_core::protocol::failure_response(std::nullopt, CoreError::LockError{"busy"})));
  ASSERT_TRUE(failed);
  pair.far.shutdown(Socket::shutdown_send);
  pair.near.shutdown(Socket::shutdown_send);

  LineReader<Socket> reader(pair.far);
  EXPECT_EQ(outcome_of(pair.run(reader.read_bounded_frame(1024))),
            Outcome(Frame{"{\"success\":true,\"operation_id\":\"op-1\",\"data\":{\"games\":[]}}"}));
  EXPECT_EQ(
      outcome_of(pair.run(reader.read_bounded_frame(1024))),
      Outcome(Frame{"{\"success\":false,\"error\":{\"error\":\"LockError\",\"details\":{\"reason\":\"busy\"}}}"}));
  EXPECT_EQ(outcome_of(pair.run(reader.read_bounded_frame(1024))), Outcome(End{}));
}

}  // namespace
