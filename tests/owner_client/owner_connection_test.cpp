// The authenticated connection and the single round trip, against a
// scripted owner that speaks the real handshake.
#include "owner_client/owner_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "owner_client/client_fixture.hpp"
#include "owner_client/round_trip.hpp"
#include "protocol/games_contract.hpp"
#include "support/commands_by_name.hpp"

namespace {

using launcher_core::discovery::IpcInfo;
using launcher_core::json::Object;
using launcher_core::json::Value;
using launcher_core::owner_client::ClientTimeouts;
using launcher_core::owner_client::connect_owner;
using launcher_core::owner_client::invoke_once;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::ListGamesResponse;
using tamctl_test::ClientFixture;
using tamctl_test::FakeOwner;
using tamctl_test::ipc;

class OwnerConnectionTest : public ClientFixture {
 protected:
  // Connects and reports the failure, or none when the proof checked out.
  std::optional<CoreError> handshake(const IpcInfo& record, ClientTimeouts limits = timeouts()) {
    // run_on drives the shared io_context until connect_owner finishes, so the fixture's owner,
    // serving on that same context, answers the hello on this thread; its accept loop stays
    // suspended between cases and keeps the listener for the next one.
    auto connected = tamctl_test::run_on(io, connect_owner(record, limits));
    // A connected result means the proof checked out; the connection itself is not kept and goes
    // out of scope on return.
    if (connected) return std::nullopt;
    return connected.error();
  }

  // One round trip with empty params. The std::nullopt argument is the one that leaves the
  // request's operation_id unset, as the request-line test checks. `answer` bounds the wait for
  // the owner's reply and defaults to kAnswerBound.
  std::expected<ListGamesResponse, CoreError> list_games(
      std::optional<std::chrono::nanoseconds> answer = kAnswerBound) {
    return tamctl_test::run_on(io, invoke_once<ListGamesResponse>(owner.record(), "list_games", Value(Object{}),
                                                                  std::nullopt, answer, timeouts()));
  }
};

// One started owner serves every case; only its proof mode changes between them, and each call
// opens a new connection. Every failure is an IpcError whose exact text tells the cases apart.
TEST_F(OwnerConnectionTest, TheOwnerMustProveItHoldsTheRecordsToken) {
  owner.start();
  const struct {
    const char* label;
    FakeOwner::Proof proof;
    std::optional<CoreError> expected;
  } cases[] = {
      {"the real proof", FakeOwner::Proof::correct, std::nullopt},
      {"a proof made with another token", FakeOwner::Proof::wrong_token,
       ipc("owner endpoint failed mutual authentication")},
      {"a handshake word in capitals", FakeOwner::Proof::not_hs1,
       ipc("owner endpoint did not prove ownership (not an hs1 proof)")},
      {"an owner that never answers", FakeOwner::Proof::silent, ipc("owner proof response timed out")},
      {"a proof line that never ends", FakeOwner::Proof::endless, ipc("owner proof frame too large")},
      {"an owner that hangs up", FakeOwner::Proof::close, ipc("owner closed connection before proving ownership")},
  };
  // The silent owner never answers, so that case waits out the proof timeout. short_timeouts keeps
  // the wait brief, while the other cases keep the normal limits so they cannot fail on timing.
  for (const auto& c : cases) {
    owner.proof = c.proof;
    // Only the silent owner's case waits its limit out.
    EXPECT_EQ(handshake(owner.record(), c.proof == FakeOwner::Proof::silent ? short_timeouts() : timeouts()),
              c.expected)
        << c.label;
  }
}

// The proof binds the record's epoch, flavor and protocol version too: a
// client holding a stale record fails even with the right token.
TEST_F(OwnerConnectionTest, AProofForAnotherRecordFails) {
  owner.start();
  const struct {
    const char* label;
    void (*change)(IpcInfo&);
  } cases[] = {
      {"epoch", [](IpcInfo& r) { r.epoch = "another-epoch"; }},
      {"flavor", [](IpcInfo& r) { r.flavor = "staff"; }},
      {"protocol version", [](IpcInfo& r) { r.protocol_version = 2; }},
      {"token", [](IpcInfo& r) { r.auth_token[0] = r.auth_token[0] == 'a' ? 'b' : 'a'; }},
  };
  // The owner still proves with its own, unchanged record, so any one field of the client's copy
  // that differs makes the proof fail. The token edit swaps the first character between 'a' and
  // 'b', so it differs whatever that character was.
  for (const auto& c : cases) {
    IpcInfo stale = owner.record();
    c.change(stale);
    EXPECT_EQ(handshake(stale), ipc("owner endpoint failed mutual authentication")) << c.label;
  }
}

TEST_F(OwnerConnectionTest, ConnectFailuresNameTheAddressWithoutItsPrefix) {
  owner.start();
  const std::string address = "127.0.0.1:" + std::to_string(owner.port());
  owner.stop();
  const struct {
    std::string endpoint;
    CoreError expected;
  } cases[] = {
      {"tcp://" + address, ipc("Failed to connect to owner at " + address + ": Connection refused")},
      {address, ipc("Failed to connect to owner at " + address + ": Connection refused")},
      {"tcp://127.0.0.1", ipc("Failed to connect to owner at 127.0.0.1: invalid socket address")},
  };
  for (const auto& c : cases) {
    // stop leaves the record published, so each case starts from the live record and replaces only
    // the endpoint.
    IpcInfo record = owner.record();
    record.endpoint = c.endpoint;
    EXPECT_EQ(handshake(record), c.expected) << c.endpoint;
  }
}

TEST_F(OwnerConnectionTest, TheRequestLineCarriesTheTokenTheCommandAndItsParams) {
  owner.start();
  ASSERT_TRUE(list_games());
  ASSERT_EQ(owner.requests.size(), 1u);
  const auto& request = owner.requests[0];
  EXPECT_EQ(request.auth_token, owner.record().auth_token);
  EXPECT_EQ(request.operation_id, std::nullopt);
  EXPECT_EQ(request.command, "list_games");
  EXPECT_EQ(request.params, Value(Object{}));
}

TEST_F(OwnerConnectionTest, AnswersBecomeThePayloadOrTheOwnersError) {
  using tamctl_test::failure_line;
  using tamctl_test::success_line;
  owner.start();
  // The extra "unknown" key must be skipped when the payload is decoded, which leaves a default
  // ListGamesResponse with an empty games array.
  Object games;
  games.insert_or_assign("games", Value(launcher_core::json::Array{}));
  games.insert_or_assign("unknown", Value(true));
  const struct {
    const char* label;
    std::vector<std::string> lines;
    std::expected<ListGamesResponse, CoreError> expected;
  } cases[] = {
      {"a payload, unknown keys skipped", {success_line(Value(games))}, ListGamesResponse{}},
      {"the operation id is not compared",
       {R"({"success":true,"operation_id":"other","data":{"games":[]}})"},
       ListGamesResponse{}},
      {"success with null data",
       {R"({"success":true,"data":null})"},
       std::unexpected(ipc("Successful response missing payload"))},
      {"failure without an error",
       {R"({"success":false})"},
       std::unexpected(ipc("Failed response missing error details"))},
      {"the owner's error, unchanged",
       {failure_line(CoreError::LockError{"owner busy"})},
       std::unexpected(CoreError(CoreError::LockError{"owner busy"}))},
      {"an answer without success",
       {R"({"data":{"games":[]}})"},
       std::unexpected(CoreError(CoreError::Serialization{"missing field `success` at line 1 column 21"}))},
      {"no answer at all", {}, std::unexpected(ipc("Owner closed connection before sending response"))},
  };
  for (const auto& c : cases) {
    // The script captures `c` by reference and is replaced before each call, so each request gets
    // that case's lines. Answer's default Then::close makes the empty case a bare hang-up.
    owner.script = [&](const auto&) { return FakeOwner::Answer{c.lines}; };
    EXPECT_EQ(list_games(), c.expected) << c.label;
  }
}

TEST_F(OwnerConnectionTest, AnAnswerThatNeverComesTimesOutUnlessTheCommandHasNoLimit) {
  owner.start();
  // With no lines and stay_open, the owner never writes and never closes, so only the 20 ms answer
  // bound can end the wait.
  owner.script = [](const auto&) { return FakeOwner::Answer{{}, FakeOwner::Answer::Then::stay_open}; };
  EXPECT_EQ(list_games(std::chrono::milliseconds{20}), std::unexpected(ipc("Owner response timed out")));
}

TEST(CommandTable, LongRunningCommandsAreExactlyTheTwoTheOwnerNeverBounds) {
  using tamctl_test::answer_limit_for;
  using tamctl_test::is_long_running_command;
  // Matching is exact: a capitalised first letter ("Verify_files") or a trailing space
  // ("install_update ") makes a name ordinary.
  const struct {
    const char* name;
    bool long_running;
  } cases[] = {
      {"verify_files", true},  {"install_update", true}, {"verify_file", false},
      {"Verify_files", false}, {"check_updates", false}, {"install_update ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_long_running_command(c.name), c.long_running) << c.name;
    // A long-running command must also have no answer limit at all. The ordinary names are checked
    // only for the flag here; their limits are covered by the next test.
    if (c.long_running) {
      EXPECT_EQ(answer_limit_for(c.name), std::nullopt) << c.name;
    }
  }
}

// A client never gives up on an answer before the owner could have given
// it: commands whose run downloads or hands over have no limit, stop waits
// through the owner's whole escalation, the rest the standard 30 s.
TEST(CommandTable, AnswerWaitsCoverTheOwnersOwnBounds) {
  using std::chrono::seconds;
  using tamctl_test::answer_limit_for;
  const struct {
    const char* name;
    std::optional<std::chrono::nanoseconds> limit;
  } cases[] = {
      {"launch", std::nullopt},
      {"fetch_news", std::nullopt},
      {"check_updates", std::nullopt},
      {"migrate_existing", std::nullopt},
      {"self_update_check", std::nullopt},
      {"apply_self_update", std::nullopt},
      {"dev.resolve_runtime", std::nullopt},
      {"stop_instance", seconds{60}},
      {"list_games", seconds{30}},
      {"snapshot", seconds{30}},
      {"no_such_command", seconds{30}},
  };
  // Names without an entry, including unknown ones, get the standard 30 s. stop_instance gets 60
  // s, and the listed download and hand-over commands get none.
  for (const auto& c : cases) EXPECT_EQ(answer_limit_for(c.name), c.limit) << c.name;
}

}  // namespace
