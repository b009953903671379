// Requests after the hello, from a raw socket: the token, the gates in
// their order, validation, and what reaches a handler.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "owner_server/counting_handlers.hpp"
#include "owner_server/owner_log.hpp"
#include "owner_server/raw_client.hpp"
#include "owner_server/replies.hpp"
#include "owner_server/test_owner.hpp"
#include "protocol/settings_validation.hpp"

namespace {

using namespace owner_test;
namespace api = launcher_core::api;
namespace protocol = launcher_core::protocol;

// The refusal text for every command under the dev. prefix when the owner runs without dev mode;
// the Gates cases compare it byte for byte, the bare prefix "dev." included.
constexpr std::string_view kDevRefusal = "dev diagnostics disabled in production mode; require explicit --dev mode";

// An owner whose list_games and launch handlers answer and count.
struct CountingOwner {
  // Each gate is shared with the handler lambda that captures it, so the test reads call counts
  // through the same object the handler passes, and the shared_ptr keeps it alive for as long as
  // the owner holds the handler.
  std::shared_ptr<HandlerGate> list_games = std::make_shared<HandlerGate>();
  std::shared_ptr<HandlerGate> launch = std::make_shared<HandlerGate>();
  std::shared_ptr<std::string> launch_operation_id = std::make_shared<std::string>();
  std::unique_ptr<TestOwner> owner;

  // Options come by value so a caller can set limits, dev or readiness mode first; the handler
  // replacements below go on top and the whole set is moved into the owner.
  explicit CountingOwner(TestOwnerOptions options = {}) {
    // Snapshot answers as not built, which gives the Gates and Authority tests a command with a
    // known reply.
    answer_not_built<api::Snapshot>(options.handlers);
    options.handlers.replace<api::ListGames>([gate = list_games](api::CommandContext&) {
      gate->pass();
      // An empty response is answered as {"games":[]}, the payload of kGamesListed below.
      return api::HandlerResult<protocol::ListGamesResponse>(protocol::ListGamesResponse{});
    });
    options.handlers.replace<api::Launch>(
        [gate = launch, seen = launch_operation_id](api::CommandContext&, protocol::LaunchRequest request) {
          gate->pass();
          *seen = request.operation_id.value_or("<none>");
          // Only instance_id and game are set; the other fields keep their defaults, which is why
          // the expected launch reply shows an empty channel and profile, pid 0 and started_at 0
          // although channel "c" and profile "p" were sent.
          protocol::LaunchResponse response;
          response.instance_id = "inst-1";
          response.game = request.game;
          return api::HandlerResult<protocol::LaunchResponse>(response);
        });
    // The owner is built last, after both handlers are in the options, so it starts with them; the
    // gates above are already initialized by member order.
    owner = std::make_unique<TestOwner>(std::move(options));
  }
};

// The reply a CountingOwner gives to a successful list_games that carries no operation id.
const std::string kGamesListed = success_line(no_op, R"({"games":[]})");

// Each case shows a wrong token on an otherwise valid request after a proven hello; the refusal
// still echoes the request's operation id, and then the owner closes.
TEST(Token, AWrongTokenIsRefusedAndEndsTheConnectionBeforeAnyHandler) {
  const struct {
    const char* label;
    std::string token;
  } cases[] = {
      {"another token of the same length", std::string(64, 'a')},
      {"the token with one byte more", std::string(kToken) + "0"},
      {"the token without its last byte", std::string(kToken.substr(0, 63))},
      {"the token in upper case", "6B1D7F0C2A9E4D3B8C5A7E1F0D2C4B6A8E9F1A3C5D7E9B0A2C4E6F8A1B3D5C7E"},
  };
  // One owner serves every case, but each case opens its own connection, since each refusal ends
  // the one it came on.
  CountingOwner owner;
  for (const auto& c : cases) {
    RawClient client(owner.owner->port());
    client.handshake();
    EXPECT_EQ(
        client.request("list_games", "{}", "op-1", c.token),
        R"({"success":false,"operation_id":"op-1","error":{"error":"AuthenticationFailed","details":{"message":"Invalid IPC authentication token"}}})")
        << c.label;
    // kClosed here means the owner ended the stream right after its refusal, with no further line.
    EXPECT_EQ(client.read_line(), kClosed) << c.label;
  }
  // Zero calls across all four cases shows the token check runs before dispatch.
  EXPECT_EQ(owner.list_games->calls(), 0);
}

// Until some request has shown the matching token, a line that cannot be read as a request is
// answered and the connection then ends, whether the JSON lacks fields or the frame is too long.
TEST(Token, BeforeTheTokenIsShownEveryFailureEndsTheConnection) {
  // 65,537 bytes is one more than the 65,536-byte frame limit the answer names; the "{}" case
  // fails at column 2, where the object closed without an auth_token.
  const std::string too_long(65537, 'x');
  const struct {
    const char* label;
    std::string line;
    std::string answer;
  } cases[] = {
      {"not a request", "{}",
       failure_line(
           no_op, CoreError::InvalidArgument{"unknown",
                                             "Malformed request JSON: missing field `auth_token` at line 1 column 2"})},
      {"a line too long", too_long,
       failure_line(no_op, CoreError::InvalidArgument{"framing", "frame size limit exceeded (max 65536 bytes)"})},
  };
  CountingOwner owner;
  for (const auto& c : cases) {
    RawClient client(owner.owner->port());
    client.handshake();
    client.send_line(c.line);
    EXPECT_EQ(client.read_line(), c.answer) << c.label;
    EXPECT_EQ(client.read_line(), kClosed) << c.label;
  }
  EXPECT_EQ(owner.list_games->calls(), 0);
}

// Once a request on the connection has passed the token check, the same broken lines that end an
// unproven connection are answered and the connection is kept.
TEST(Token, AfterTheTokenMatchedABrokenLineIsAnsweredAndTheConnectionStays) {
  CountingOwner owner;
  RawClient client(owner.owner->port());
  client.handshake();
  EXPECT_EQ(client.request("list_games"), kGamesListed);
  // "[1,2" is an array, not a request object; the reader stops at the integer in column 2, and the
  // answer carries no operation id since none could be read.
  client.send_line("[1,2");
  EXPECT_EQ(client.read_line(),
            failure_line(
                no_op, CoreError::InvalidArgument{
                           "unknown",
                           "Malformed request JSON: invalid type: integer `1`, expected a string at line 1 column 2"}));
  // The oversized line gets the framing error, and the reader picks up again at the next line.
  client.send_line(std::string(65537, 'x'));
  EXPECT_EQ(client.read_line(),
            failure_line(no_op, CoreError::InvalidArgument{"framing", "frame size limit exceeded (max 65536 bytes)"}));
  EXPECT_EQ(client.request("list_games"), kGamesListed);
  // Two calls, from the two good requests: neither broken line reached the handler.
  EXPECT_EQ(owner.list_games->calls(), 2);
}

// Each refusal leaves the connection open: the next request is served.
TEST(Gates, EachGateRefusesWithItsOwnErrorAndTheConnectionGoesOn) {
  // The expected error comes from the same validator the owner uses, so the case does not copy its
  // message; a poll of zero minutes is out of bounds.
  protocol::SetSettingsRequest zero_poll;
  zero_poll.poll_minutes = 0;
  const CoreError poll_bound = protocol::validate_settings_patch(zero_poll).error();
  const struct {
    const char* label;
    std::string command;
    std::string params;
    std::optional<std::string> operation_id;
    std::string answer;
  } cases[] = {
      {"a known dev command", "dev.watch", "{}", "op-9",
       failure_line(op("op-9"), CoreError::DevCommandRefused{"dev.watch", std::string(kDevRefusal)})},
      {"an unknown dev command", "dev.nothing", "{}", std::nullopt,
       failure_line(no_op, CoreError::DevCommandRefused{"dev.nothing", std::string(kDevRefusal)})},
      {"the bare prefix", "dev.", "{}", std::nullopt,
       failure_line(no_op, CoreError::DevCommandRefused{"dev.", std::string(kDevRefusal)})},
      {"three bytes are no dev command", "dev", "{}", std::nullopt, failure_line(no_op, unknown_command("dev"))},
      {"a name in another case", "List_games", "{}", "op-1", failure_line(op("op-1"), unknown_command("List_games"))},
      {"a trailing space", "list_games ", "{}", std::nullopt, failure_line(no_op, unknown_command("list_games "))},
      {"a settings patch out of bounds", "set_settings", R"({"poll_minutes":0})", std::nullopt,
       failure_line(no_op, poll_bound)},
      {"params that do not decode", "launch", "5", std::nullopt,
       failure_line(no_op,
                    CoreError::InvalidArgument{"launch", "invalid type: integer `5`, expected struct LaunchRequest"})},
      {"params a command without params never reads", "snapshot", "5", std::nullopt,
       failure_line(no_op, not_built("snapshot"))},
      {"two operation ids", "launch", R"({"game":"g","channel":"c","profile":"p","operation_id":"b"})", "a",
       failure_line(op("a"),
                    CoreError::InvalidArgument{"launch", "conflicting operation ids: envelope 'a' vs payload 'b'"})},
  };
  // All cases share one connection; the list_games after each shows the refusal left it open.
  CountingOwner owner;
  RawClient client(owner.owner->port());
  client.handshake();
  for (const auto& c : cases) {
    EXPECT_EQ(client.request(c.command, c.params, c.operation_id), c.answer) << c.label;
    EXPECT_EQ(client.request("list_games"), kGamesListed) << c.label;
  }
  // launch appears twice among the cases and never runs: params decoding and the operation id
  // check both refuse before the handler.
  EXPECT_EQ(owner.launch->calls(), 0);
}

// With DevMode::dev the gate lets dev. names through: dev.watch reaches its handler, which answers
// NotImplemented, and an unknown dev. name becomes an ordinary unknown command instead of a dev
// refusal.
TEST(Gates, InDevModeDevCommandsReachTheirHandlers) {
  TestOwnerOptions options;
  options.dev = api::DevMode::dev;
  TestOwner owner(std::move(options));
  RawClient client(owner.port());
  client.handshake();
  EXPECT_EQ(
      client.request("dev.watch"),
      failure_line(no_op, CoreError::NotImplemented{
                              "dev.watch", "plan_01",
                              "dev diagnostic observation feed is implemented in plan_01_scaffold-api-contract"}));
  EXPECT_EQ(client.request("dev.nothing"), failure_line(no_op, unknown_command("dev.nothing")));
}

// In readiness-only mode every command but self_update_activation_status, subscribe included, is
// refused with a LockError carrying kReadinessOnlyReason.
TEST(Gates, InReadinessOnlyModeOnlyTheActivationStatusIsServed) {
  TestOwnerOptions options;
  options.readiness_only = api::ReadinessOnly::on;
  CountingOwner owner(std::move(options));
  RawClient client(owner.owner->port());
  client.handshake();
  const std::string refused = failure_line(no_op, CoreError::LockError{std::string(protocol::kReadinessOnlyReason)});
  EXPECT_EQ(client.request("list_games"), refused);
  EXPECT_EQ(client.request("subscribe"), refused);
  // The activation status does reach its handler, which here answers NotImplemented.
  EXPECT_EQ(client.request("self_update_activation_status"),
            failure_line(no_op, CoreError::NotImplemented{"self_update_activation_status", "plan_18",
                                                          "no self-update journal to prove"}));
  // The refused list_games never reached its counting handler.
  EXPECT_EQ(owner.list_games->calls(), 0);
}

// Operation ids are checked before admission, so a refused id never reaches the handler, and its
// refusal still echoes the id as sent, the empty one included.
TEST(OperationIds, AnIdThatCouldNameAFileBadlyIsRefusedBeforeAdmission) {
  const std::string not_safe =
      "operation id must start with a lowercase ASCII letter or digit and hold only lowercase ASCII letters, digits, "
      "'_' and '-'";
  const struct {
    const char* label;
    std::string id;
    // An empty message marks an admitted id. The cases show the rules: 64 bytes pass and 65 fail,
    // a single digit may start an id, and three dots fall under the general rule rather than the
    // '.' and '..' checks.
    std::string message;  // empty: admitted
  } cases[] = {
      {"empty", "", "operation id must not be empty"},
      {"129 bytes", std::string(129, 'a'), "operation id is 129 bytes long; at most 64 are allowed"},
      {"65 bytes", std::string(65, 'a'), "operation id is 65 bytes long; at most 64 are allowed"},
      {"64 bytes", std::string(64, 'a'), ""},
      {"one digit", "7", ""},
      {"dashes and underscores after the first", "op-1_b", ""},
      {"a slash", "a/b", "operation id must not contain '/' or '\\'"},
      {"a backslash", "a\\b", "operation id must not contain '/' or '\\'"},
      {"NUL", std::string("a\0b", 3), "operation id must not contain control characters"},
      {"a tab", "a\tb", "operation id must not contain control characters"},
      {"DEL", "a\x7f", "operation id must not contain control characters"},
      {"a C1 control", "a\xc2\x85", "operation id must not contain control characters"},
      {"dot", ".", "operation id must not be '.'"},
      {"dot dot", "..", "operation id must not be '..'"},
      {"three dots", "...", not_safe},
      {"letters beyond ASCII", "op-\xc3\xa9", not_safe},
      {"spaces", "op 1", not_safe},
      {"upper case", "Op-1", not_safe},
      {"a leading dash", "-op", not_safe},
      {"a leading underscore", "_op", not_safe},
      {"a colon", "op:1", not_safe},
  };
  CountingOwner owner;
  RawClient client(owner.owner->port());
  client.handshake();
  // Counts admitted cases, three in the table, so the handler's calls can be checked against them.
  int admitted = 0;
  for (const auto& c : cases) {
    const std::string answer = client.request("list_games", "{}", c.id);
    if (c.message.empty()) {
      ++admitted;
      EXPECT_EQ(answer, success_line(c.id, R"({"games":[]})")) << c.label;
    } else {
      EXPECT_EQ(answer, failure_line(c.id, CoreError::InvalidArgument{"list_games", c.message})) << c.label;
    }
  }
  // Equal counts show each admitted id ran the handler exactly once and no refused id ran it.
  EXPECT_EQ(owner.list_games->calls(), admitted);
}

// An id given only inside the params becomes the request's operation id, and is echoed in the
// reply envelope.
TEST(OperationIds, AnIdInTheParamsAloneIsTheOneTheRequestRunsUnder) {
  CountingOwner owner;
  RawClient client(owner.owner->port());
  client.handshake();
  const std::string params = R"({"game":"g","channel":"c","profile":"p","operation_id":"p-1"})";
  const std::string ran = success_line(
      op("p-1"),
      R"({"instance_id":"inst-1","game":"g","channel":"","profile":"","pid":0,"version":"","started_at":0})");
  // No envelope id here, so the reply's operation id comes from the params alone.
  EXPECT_EQ(client.request("launch", params), ran);
  EXPECT_EQ(*owner.launch_operation_id, "p-1");
  // The same request under the same id in the envelope is the same
  // operation: replayed, not run again.
  EXPECT_EQ(client.request("launch", params, "p-1"), ran);
  // One call after two requests: the second was served from the recorded outcome.
  EXPECT_EQ(owner.launch->calls(), 1);
  // An id in the envelope alone reaches the handler inside the params.
  EXPECT_EQ(client.request("launch", R"({"game":"g","channel":"c","profile":"p"})", "e-1"),
            success_line(op("e-1"), R"({"instance_id":"inst-1","game":"g","channel":"","profile":"","pid":0,)"
                                    R"("version":"","started_at":0})"));
  // The envelope id was put into the params the handler decoded, replacing the earlier value.
  EXPECT_EQ(*owner.launch_operation_id, "e-1");
}

// Three requests in a single write, with an empty line between two of them, come back as three
// answers in request order; the empty line gets no answer of its own.
TEST(RequestLoop, RequestsWrittenBackToBackAreAnsweredInOrder) {
  TestOwnerOptions options;
  answer_not_built<api::ListGames>(options.handlers);
  answer_not_built<api::Snapshot>(options.handlers);
  answer_not_built<api::GetSettings>(options.handlers);
  TestOwner owner(std::move(options));
  RawClient client(owner.port());
  client.handshake();
  client.send(request_line("list_games") + "\n" + request_line("snapshot") + "\n\n" + request_line("get_settings") +
              "\n");
  EXPECT_EQ(client.read_line(), failure_line(no_op, not_built("list_games")));
  EXPECT_EQ(client.read_line(), failure_line(no_op, not_built("snapshot")));
  EXPECT_EQ(client.read_line(), failure_line(no_op, not_built("get_settings")));
}

// A handler that throws on the blocking pool is answered with an Io error carrying the exception
// text, and the same connection keeps serving.
TEST(Dispatch, AHandlerThatBlowsUpOnThePoolAnswersWorkerFailedAndTheOwnerServesOn) {
  TestOwnerOptions options;
  options.handlers.replace<api::VerifyFiles>(
      [](api::CommandContext&, protocol::VerifyFilesRequest) -> api::HandlerResult<protocol::VerifyFilesResponse> {
        throw std::runtime_error("disk on fire");
      });
  answer_not_built<api::ListGames>(options.handlers);
  TestOwner owner(std::move(options));
  RawClient client(owner.port());
  client.handshake();
  EXPECT_EQ(
      client.request("verify_files", R"({"game":"g","channel":"c"})"),
      failure_line(no_op, CoreError::Io{"verify_files worker failed: handler aborted with a fault: disk on fire"}));
  EXPECT_EQ(client.request("list_games"), failure_line(no_op, not_built("list_games")));
}

// With the default handler nothing awaits a ping, so it is rejected; a handler that accepts makes
// the reply report accepted with fenced true.
TEST(Dispatch, TheHealthPingIsAnsweredAcceptedOrRejected) {
  const std::string ping = R"({"nonce":"n","build_identity":"b","version":"1","pid":7})";
  {
    TestOwner owner;  // nobody waits for a ping
    RawClient client(owner.port());
    client.handshake();
    EXPECT_EQ(client.request("self_update_health_ping", ping, "op-1"),
              failure_line(op("op-1"), CoreError::InvalidArgument{
                                           "self_update_health_ping",
                                           "health ping rejected: unexpected operation, nonce, build, or process"}));
  }
  TestOwnerOptions options;
  // Shared so the handler, captured by value, can hand the decoded ping back to the test.
  auto seen = std::make_shared<protocol::HealthPing>();
  options.handlers.replace<api::SelfUpdateHealthPing>([seen](api::CommandContext&, protocol::HealthPing p) {
    *seen = p;
    return api::PingVerdict::accepted;
  });
  TestOwner owner(std::move(options));
  RawClient client(owner.port());
  client.handshake();
  EXPECT_EQ(client.request("self_update_health_ping", ping, "op-2"),
            R"({"success":true,"operation_id":"op-2","data":{"status":"accepted","fenced":true}})");
  // The request's operation id was put into the ping.
  EXPECT_EQ(seen->operation_id, "op-2");
}

// Once the authority is gone every request is refused with a LockError and the connection ends;
// the three blocks fence mid-loop, fence before the loop, and drop the lock file.
TEST(Authority, OnceTheAuthorityIsGoneEveryRequestIsRefusedAndTheConnectionEnds) {
  const std::string lost =
      R"({"success":false,"operation_id":"op-1","error":{"error":"LockError","details":{"reason":"owner authority lost or shutting down"}}})";
  {
    CountingOwner owner;
    RawClient client(owner.owner->port());
    client.handshake();
    EXPECT_EQ(client.request("list_games"), kGamesListed);
    // The fence races with the loop's next read from the test thread, which is why two answers are
    // accepted below.
    owner.owner->authority().fence();
    // With the request's id when the line was already being read, without
    // one when the loop saw the flag before reading.
    const std::string answer = client.request("list_games", "{}", "op-1");
    EXPECT_TRUE(answer == lost ||
                answer == failure_line(no_op, CoreError::LockError{"owner authority lost or shutting down"}))
        << answer;
    EXPECT_EQ(client.read_line(), kClosed);
    // Only the request before the fence ran.
    EXPECT_EQ(owner.list_games->calls(), 1);
  }
  {
    // Fenced after the accept, before the request loop starts: refused
    // before any read. (A connection that arrives while fenced is closed
    // by the accept loop unanswered.)
    CountingOwner owner;
    RawClient client(owner.owner->port());
    // Waiting until the owner counts the connection open places the fence after accept, so the
    // refusal comes from the request loop rather than the accept loop.
    ASSERT_TRUE(eventually([&] { return owner.owner->open_connections() == 1; }));
    owner.owner->authority().fence();
    client.handshake();
    EXPECT_EQ(
        client.read_line(),
        R"({"success":false,"error":{"error":"LockError","details":{"reason":"owner authority lost or shutting down"}}})");
    EXPECT_EQ(client.read_line(), kClosed);
  }
  {
    // The owner lock's handle is gone: no lease, so nothing is dispatched.
    CountingOwner owner;
    // Without the lock handle the owner still accepts and proves the hello, but the request gets
    // no lease and is refused with its id.
    owner.owner->drop_lock_file();
    RawClient client(owner.owner->port());
    client.handshake();
    EXPECT_EQ(client.request("list_games", "{}", "op-1"), lost);
    EXPECT_EQ(client.read_line(), kClosed);
    EXPECT_EQ(owner.list_games->calls(), 0);
  }
}

// An owner that hands over drains: a request admitted before the fence is
// served to its end, a new one is refused as by an owner that stops.
TEST(Authority, FencedAdmissionsRefuseNewRequestsWhileAnAdmittedOneIsServed) {
  TestOwnerOptions options;
  auto gate = std::make_shared<HandlerGate>(false);
  options.handlers.replace<api::ApplySelfUpdate>([gate](api::CommandContext&, protocol::ApplySelfUpdateRequest) {
    gate->pass();
    return api::HandlerResult<protocol::ApplySelfUpdateResponse>(
        protocol::ApplySelfUpdateResponse{protocol::ApplySelfUpdateState::up_to_date, false});
  });
  TestOwner owner(std::move(options));
  RawClient applying(owner.port());
  applying.handshake();
  applying.send_line(request_line("apply_self_update"));
  // Waiting until the handler is inside means the fence below comes while one request is admitted.
  gate->wait_entered(1);
  RawClient other(owner.port());
  other.handshake();
  owner.authority().fence_admissions();
  EXPECT_EQ(other.request("list_games", "{}", "op-1"),
            failure_line(op("op-1"), CoreError::LockError{"owner authority lost or shutting down"}));
  EXPECT_EQ(other.read_line(), kClosed);
  // The single remaining lease is the apply's own.
  EXPECT_EQ(owner.authority().leases(), 1u);
  gate->open();
  EXPECT_EQ(applying.read_line(), success_line(no_op, R"({"state":"up-to-date","restart_required":false})"));
  // Authority is still held after the apply's reply: fencing admissions alone does not release it.
  EXPECT_TRUE(owner.authority().held());
}

// The answer of an apply that ends the owner is written before the owner
// stops: the fence it asks for waits for its own reply, not another's.
TEST(Authority, AFenceAskedForAfterTheApplysReplyComesOnlyOnceThatReplyIsWritten) {
  TestOwnerOptions options;
  auto gate = std::make_shared<HandlerGate>(false);
  // Stays -1 until the handler runs; then 0 if the authority was still held inside the handler
  // after asking for the fence, 1 if not.
  auto fenced_inside = std::make_shared<std::atomic<int>>(-1);
  // The authority exists only once the owner is built, so the handler captures a shared slot
  // filled right after construction; the handler runs only on a request, by which time the slot
  // holds the pointer.
  auto authority = std::make_shared<launcher_core::owner_state::AuthorityState*>(nullptr);
  options.handlers.replace<api::ApplySelfUpdate>(
      [gate, fenced_inside, authority](api::CommandContext&, protocol::ApplySelfUpdateRequest) {
        (*authority)->fence_after_reply("apply_self_update");
        gate->pass();
        fenced_inside->store((*authority)->held() ? 0 : 1);
        return api::HandlerResult<protocol::ApplySelfUpdateResponse>(
            protocol::ApplySelfUpdateResponse{protocol::ApplySelfUpdateState::applying, true});
      });
  answer_not_built<api::Snapshot>(options.handlers);
  TestOwner owner(std::move(options));
  *authority = &owner.authority();
  RawClient applying(owner.port());
  applying.handshake();
  applying.send_line(request_line("apply_self_update"));
  gate->wait_entered(1);
  // Another command's reply while the fence waits does not fence.
  RawClient other(owner.port());
  other.handshake();
  // The snapshot reply written while the fence is pending does not trigger it: authority is still
  // held.
  EXPECT_EQ(other.request("snapshot"), failure_line(no_op, not_built("snapshot")));
  EXPECT_TRUE(owner.authority().held());
  gate->open();
  EXPECT_EQ(applying.read_line(), success_line(no_op, R"({"state":"applying","restart_required":true})"));
  // 0 shows that asking for the fence did not fence at once inside the handler.
  EXPECT_EQ(fenced_inside->load(), 0);
  // Release follows the write of the apply's reply, so it is polled rather than checked once.
  EXPECT_TRUE(eventually([&] { return !owner.authority().held(); }));
}

// Two connections send an operation id, a broken line and a wrong token, all holding "secret",
// plus a list_games, and the second is closed idle; then every line logged by the process is
// searched.
TEST(Logging, NoRequestLineAndNoTokenIsEverLogged) {
  OwnerLog log;
  TestOwnerOptions options;
  // A 100 ms idle limit lets the second connection be closed by the owner quickly.
  options.limits.idle = std::chrono::milliseconds{100};
  CountingOwner owner(std::move(options));
  {
    RawClient client(owner.owner->port());
    client.handshake();
    (void)client.request("list_games", "{}", "op-secret-1");
    // An unterminated params array; its answer is read and dropped.
    client.send_line(R"({"auth_token":"token-secret","command":"launch","params":[1)");
    (void)client.read_line();
    (void)client.request("launch", "{}", std::nullopt, "wrong-token-secret");
  }
  {
    RawClient client(owner.owner->port());
    client.handshake();
    (void)client.request("list_games");
    EXPECT_EQ(client.read_line(), kClosed);  // idle time-out
  }
  // Nothing anywhere in the process, whatever module logged it.
  for (const auto& line : log.everything()) {
    // Neither the real token, any string holding "secret", nor the command name may appear in any
    // logged line.
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("list_games"), std::string::npos) << line;
  }
  // The owner's own log holds exactly one line, the idle time-out: the refusals on the first
  // connection add none.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN Connection idle timed out"});
}

}  // namespace
