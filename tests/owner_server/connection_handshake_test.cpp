// The first line and the hello, from a raw socket: what a stranger who has
// not yet proved anything gets to see, and when it is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/handshake_proof.hpp"
#include "owner_server/owner_log.hpp"
#include "owner_server/raw_client.hpp"
#include "owner_server/replies.hpp"
#include "owner_server/test_owner.hpp"

namespace {

using namespace owner_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string handshake_refusal(std::string_view message) {
  return R"({"success":false,"error":{"error":"InvalidArgument","details":{"command":"handshake","message":")" +
         std::string(message) + R"("}}})";
}

std::string proof_for(std::string_view nonce) {
  return R"({"handshake":"hs1","proof":")" + launcher_core::ipc::handshake_proof(kToken, nonce, kEpoch, kFlavor, 1) +
         R"("})";
}

// The reader names the place where the object ended: its last column.
std::string missing_handshake_at_end_of(const std::string& line) {
  return handshake_refusal("malformed handshake hello: missing field `handshake` at line 1 column " +
                           std::to_string(line.size()));
}

TEST(FirstLine, WhatTheOwnerAnswersToEachFirstLine) {
  const std::string nonce_256(256, 'n');
  const std::string request = request_line("list_games");
  const std::string other_protocol =
      R"({"protocol":"cooperative_shutdown_v2","pid":1,"boot_identity":"b","nonce":"n"})";
  const struct {
    const char* label;
    std::string bytes;
    std::vector<std::string> answer;  // every line, then how it ended
  } cases[] = {
      {"a line of 65,537 bytes", std::string(65537, 'x') + "\n", {std::string(kClosed)}},
      {"a line of 65,537 bytes without its line feed", std::string(65537, '{'), {std::string(kClosed)}},
      {"a line of 65,536 bytes is read, and is no hello", std::string(65536, ' ') + "\n", {std::string(kClosed)}},
      {"invalid UTF-8", "{\"handshake\":\"hs1\",\"nonce\":\"\xff\"}\n", {std::string(kClosed)}},
      {"only spaces", "     \n", {std::string(kClosed)}},
      {"an empty line", "\n", {std::string(kClosed)}},
      {"the end of the stream at once", "", {std::string(kClosed)}},
      {"a request in place of the hello", request + "\n", {missing_handshake_at_end_of(request), std::string(kClosed)}},
      {"not JSON",
       "hello\n",
       {handshake_refusal("malformed handshake hello: expected value at line 1 column 1"), std::string(kClosed)}},
      {"another handshake word",
       R"({"handshake":"hs2","nonce":"abc"})"
       "\n",
       {handshake_refusal("unknown handshake tag 'hs2'"), std::string(kClosed)}},
      {"an empty nonce",
       R"({"handshake":"hs1","nonce":""})"
       "\n",
       {handshake_refusal("invalid handshake nonce"), std::string(kClosed)}},
      {"a nonce of 257 bytes",
       R"({"handshake":"hs1","nonce":")" + std::string(257, 'n') + "\"}\n",
       {handshake_refusal("invalid handshake nonce"), std::string(kClosed)}},
      {"a nonce of 1 byte",
       R"({"handshake":"hs1","nonce":"n"})"
       "\n",
       {proof_for("n")}},
      {"a nonce of 256 bytes", R"({"handshake":"hs1","nonce":")" + nonce_256 + "\"}\n", {proof_for(nonce_256)}},
      {"a nonce of any characters",
       R"({"handshake":"hs1","nonce":"\u0000 \u00e9"})"
       "\n",
       {proof_for(std::string("\0 \xc3\xa9", 4))}},
      {"a cooperative shutdown in another protocol is a hello",
       other_protocol + "\n",
       {missing_handshake_at_end_of(other_protocol), std::string(kClosed)}},
  };
  OwnerLog log;
  TestOwner owner;
  for (const auto& c : cases) {
    RawClient client(owner.port());
    client.send(c.bytes);
    client.finish_sending();
    std::vector<std::string> got;
    for (;;) {
      got.push_back(client.read_line());
      if (got.back() == kClosed || got.back() == kTimedOut || got.size() == c.answer.size()) break;
    }
    EXPECT_EQ(got, c.answer) << c.label;
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(FirstLine, ASilentClientIsDroppedAtTheAuthenticationDeadlineWithoutAWord) {
  OwnerLog log;
  TestOwnerOptions options;
  options.limits.authentication = 150ms;
  TestOwner owner(std::move(options));
  // The deadline runs from the owner's accept, which may come before the
  // connect returns here.
  const auto start = Clock::now();
  RawClient client(owner.port());
  EXPECT_EQ(client.read_line(), kClosed);
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// The tests of a connection's deadlines run them on real time. What must
// come in time (the proof of a hello, an answer) may come late on a busy
// machine whatever the deadline, so a case runs with a time unit, and again
// with twice the unit for as long as that came late, up to 32 times the
// first unit. The case looks at what it is about only in the attempt where
// everything came in time; that holds at every unit, and a fault that makes
// every attempt late fails the test.
bool in_time_at_some_pace(const std::function<bool(std::chrono::milliseconds unit)>& attempt) {
  for (auto unit = 50ms; unit <= 1600ms; unit *= 2) {
    if (attempt(unit)) return true;
  }
  return false;
}

// The request after the hello must still come before the deadline that
// started at accept; each case waits before the hello, then before its
// first request (scaled down from seconds).
TEST(FirstLine, TheAuthenticationDeadlineCoversTheHelloAndTheFirstRequest) {
  // In units.
  const struct {
    const char* label;
    int authentication, before_hello, before_request;
    bool blank_line_between;
    bool answered;
    std::vector<std::string> log;
  } cases[] = {
      {"both in time", 100, 5, 5, false, true, {}},
      {"each in time, together too late", 12, 3, 10, false, false, {"WARN Connection handshake timed out"}},
      {"a blank line does not extend it", 12, 3, 10, true, false, {"WARN Connection handshake timed out"}},
  };
  for (const auto& c : cases) {
    std::string last_answer;
    const auto attempt = [&c, &last_answer](std::chrono::milliseconds unit) {
      OwnerLog log;
      TestOwnerOptions options;
      options.limits.authentication = c.authentication * unit;
      TestOwner owner(std::move(options));
      RawClient client(owner.port());
      std::this_thread::sleep_for(c.before_hello * unit);
      const std::string proof = client.hello();
      if (proof == kClosed) return false;
      EXPECT_EQ(proof, proof_for(kNonce)) << c.label;
      if (c.blank_line_between) {
        std::this_thread::sleep_for(c.before_request * unit / 2);
        client.send("\n");
        std::this_thread::sleep_for(c.before_request * unit / 2);
      } else {
        std::this_thread::sleep_for(c.before_request * unit);
      }
      const std::string answer = client.request("list_games");
      last_answer = answer;
      if (c.answered) {
        if (answer == kClosed) return false;
        EXPECT_NE(answer.find("\"success\":true"), std::string::npos) << c.label << ": " << answer;
      } else {
        // The deadline runs from when the owner takes the connection up,
        // which a busy machine may leave until well after the connect: the
        // request then still comes in time. An owner that reaches its wait
        // for the request only once the deadline has passed says so: the
        // hello came late by its clock.
        if (answer != kClosed) return false;
        if (log.lines() == std::vector<std::string>{"WARN Connection authentication deadline exceeded"}) return false;
      }
      EXPECT_EQ(log.lines(), c.log) << c.label;
      return true;
    };
    EXPECT_TRUE(in_time_at_some_pace(attempt))
        << c.label << ": what had to come in time came late at every pace; the last answer: " << last_answer;
  }
}

// A snapshot asked on an authenticated connection is answered, and then
// the owner closes the connection once it has been idle for `idle`, which
// runs from its answer and so from after the request leaves here. False
// when the connection was closed before the answer (late, on a busy
// machine).
bool served_then_idle_closed(RawClient& client, const OwnerLog& log, std::chrono::milliseconds idle) {
  const auto asked = Clock::now();
  const std::string snapshot = client.request("snapshot");
  if (snapshot == kClosed) return false;
  EXPECT_NE(snapshot.find("\"success\":true"), std::string::npos);
  EXPECT_EQ(client.read_line(idle + 10s), kClosed);
  EXPECT_GE(Clock::now() - asked, idle);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN Connection idle timed out"});
  return true;
}

TEST(RequestLoop, AnAuthenticatedConnectionIdleLongerThanItsLimitIsClosed) {
  EXPECT_TRUE(in_time_at_some_pace([](std::chrono::milliseconds unit) {
    const auto idle = 8 * unit;
    OwnerLog log;
    TestOwnerOptions options;
    options.limits.idle = idle;
    TestOwner owner(std::move(options));
    RawClient client(owner.port());
    client.handshake();
    const std::string games = client.request("list_games");
    if (games == kClosed) return false;
    EXPECT_NE(games.find("\"success\":true"), std::string::npos);
    // A blank line is ignored, and a line within the limit is served.
    client.send("\n");
    std::this_thread::sleep_for(2 * unit);
    return served_then_idle_closed(client, log, idle);
  })) << "what had to come in time came late at every pace";
}

// One connection's limits follow each other: a longer one is not cut short
// by the shorter one that came before it. The authentication deadline
// passes while the connection is idle within its idle limit, and each
// answer starts the idle limit anew. The hello and the first request go in
// one write, so that only the owner has to be in time for the
// authentication deadline.
TEST(RequestLoop, EachWaitHasItsOwnLimitWhateverLimitCameBefore) {
  EXPECT_TRUE(in_time_at_some_pace([](std::chrono::milliseconds unit) {
    const auto authentication = 4 * unit;
    const auto idle = 5 * authentication;
    OwnerLog log;
    TestOwnerOptions options;
    options.limits.authentication = authentication;
    options.limits.idle = idle;
    TestOwner owner(std::move(options));
    RawClient client(owner.port());
    client.send(R"({"handshake":"hs1","nonce":")" + std::string(kNonce) + "\"}\n" + request_line("list_games") + "\n");
    const std::string proof = client.read_line();
    const std::string games = client.read_line();
    if (games == kClosed) return false;
    EXPECT_EQ(proof, proof_for(kNonce));
    EXPECT_NE(games.find("\"success\":true"), std::string::npos);
    // The deadline ran from the owner's accept, before its answer came.
    std::this_thread::sleep_for(authentication);
    return served_then_idle_closed(client, log, idle);
  })) << "what had to come in time came late at every pace";
}

// A peer that stops sending in the middle of a line still gets that last
// line served, and then the connection ends at once: the end of its stream
// is the end of the conversation, however long the idle limit.
TEST(RequestLoop, AnUnterminatedLastLineIsServedAndTheEndOfTheStreamEndsTheConnection) {
  const std::string list_games = request_line("list_games");
  const struct {
    const char* label;
    std::string tail;  // sent after the hello, then the sending side is closed
    std::vector<std::string> answers;
  } cases[] = {
      {"a whole request without its line feed", list_games, {success_line(no_op, kBuiltInGames)}},
      {"a request cut short",
       list_games.substr(0, 20),
       {failure_line(no_op, CoreError::InvalidArgument{"unknown",
                                                       "Malformed request JSON: EOF while parsing a string "
                                                       "at line 1 column 20"})}},
      {"spaces only", "   ", {}},
      {"after a served request",
       list_games + "\n" + list_games,
       {success_line(no_op, kBuiltInGames), success_line(no_op, kBuiltInGames)}},
  };
  for (const auto& c : cases) {
    OwnerLog log;
    TestOwnerOptions options;
    options.limits.idle = std::chrono::hours{1};
    TestOwner owner(std::move(options));
    RawClient client(owner.port());
    client.handshake();
    client.send(c.tail);
    client.finish_sending();
    std::vector<std::string> got;
    for (;;) {
      got.push_back(client.read_line());
      if (got.back() == kClosed || got.back() == kTimedOut) break;
    }
    std::vector<std::string> expected = c.answers;
    expected.emplace_back(kClosed);
    EXPECT_EQ(got, expected) << c.label;
    EXPECT_EQ(log.lines(), std::vector<std::string>{}) << c.label;
  }
}

}  // namespace
