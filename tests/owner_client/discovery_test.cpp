// Finding the owner: the discovery record's checks, the readiness probe
// and the wait that ends in a diagnostic.
#include "owner_client/discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "owner_client/client_fixture.hpp"
#include "owner_client/readiness.hpp"
#include "protocol/core_error.hpp"
#include "support/another_user.hpp"

namespace {

using launcher_core::discovery::IpcInfo;
using launcher_core::owner_client::describe_discovery_state;
using launcher_core::owner_client::discover_owner;
using launcher_core::owner_client::is_readiness_only_error;
using launcher_core::owner_client::probe_owner_readiness;
using launcher_core::owner_client::wait_for_owner_readiness;
using launcher_core::protocol::CoreError;
using tamctl_test::ClientFixture;
using tamctl_test::FakeOwner;
using tamctl_test::ipc;

// A record as the owner writes it, with fields the case may change.
const std::string kRecord =
    R"({"endpoint":"tcp://127.0.0.1:9","auth_token":"t","pid":7,"started_at":1,"flavor":"public",)"
    R"("version":"1","epoch":"e")";

// Adds helpers over ClientFixture that write the record at <root>/owner-ipc.json and run
// discovery, or a whole wait, on the fixture's io_context.
class DiscoveryTest : public ClientFixture {
 protected:
  std::string discovery_path() const { return root / "owner-ipc.json"; }

  // Unlinks first so that a symlink or a file left by an earlier case is replaced by a new regular
  // file. The mode defaults to 0600, since any group or other bit gets the record refused.
  void write_discovery(const std::string& text, mode_t mode = 0600) {
    ::unlink(discovery_path().c_str());
    std::ofstream(discovery_path()) << text;
    ::chmod(discovery_path().c_str(), mode);
  }

  // A single discovery attempt with no waiting or probing.
  std::expected<IpcInfo, CoreError> discover(const std::string& flavor = "public") {
    return discover_owner(platform::posix_file_system(), root.path(), flavor);
  }

  // Runs the whole wait on io with the fixture's 30-second limits, so in these tests only the
  // given overall timeout ends a wait that gets no answer.
  std::expected<IpcInfo, CoreError> wait(std::chrono::nanoseconds timeout) {
    return tamctl_test::run_on(io, wait_for_owner_readiness(search(), timeout, timeouts()));
  }

  // Builds the expected timeout message; after is the duration as the client prints it, e.g.
  // "500ms" or "0ns".
  std::string timed_out(const std::string& after, const std::string& state) const {
    return "timed out after " + after + " waiting for active core owner at " + root.path() + "; " + state;
  }
};

// Refusals of a well-formed record are InvalidArgument errors under "discovery", not IpcError. A
// foreign flavor, which produces one, ends a wait at once, while a mode refusal keeps the wait
// going until its timeout.
CoreError discovery_refusal(std::string message) { return CoreError::InvalidArgument{"discovery", std::move(message)}; }

// The flavor is compared before protocol_version, so the "both" case names the flavor. The
// comparison is case-sensitive ("Public" is refused). A record without protocol_version is
// accepted like one with 1.
TEST_F(DiscoveryTest, TheRecordIsCheckedForFlavorThenProtocol) {
  const struct {
    const char* label;
    std::string text;
    std::optional<CoreError> error;  // none: the record is returned
  } cases[] = {
      {"this build's flavor, no protocol given", kRecord + "}", std::nullopt},
      {"protocol 1", kRecord + R"(,"protocol_version":1})", std::nullopt},
      {"another flavor",
       R"({"endpoint":"e","auth_token":"t","pid":7,"started_at":1,"flavor":"staff",)"
       R"("version":"1","epoch":"e"})",
       discovery_refusal("owner flavor mismatch: discovery advertises 'staff', expected 'public'")},
      {"another protocol", kRecord + R"(,"protocol_version":2})",
       discovery_refusal("unsupported IPC protocol 2 (this client speaks 1)")},
      {"both: the flavor is named",
       R"({"endpoint":"e","auth_token":"t","pid":7,"started_at":1,"flavor":"Public",)"
       R"("version":"1","epoch":"e","protocol_version":2})",
       discovery_refusal("owner flavor mismatch: discovery advertises 'Public', expected 'public'")},
      {"half written", R"({"endpoint":"tcp://127.0.0.1:9","auth)",
       ipc("owner discovery at " + discovery_path() +
           " is not yet valid JSON: EOF while parsing a string at line 1 column 37")},
  };
  for (const auto& c : cases) {
    // Each case overwrites the previous record. Half-written JSON is reported as an ipc error
    // ("not yet valid JSON"), unlike the discovery refusals.
    write_discovery(c.text);
    auto found = discover();
    if (c.error) {
      EXPECT_EQ(found, std::unexpected(*c.error)) << c.label;
    } else {
      EXPECT_TRUE(found) << c.label << ": " << found.error().display();
    }
  }
}

TEST_F(DiscoveryTest, AFileOthersCouldHaveWrittenOrReadIsRefused) {
  // With no file at all the error is an IpcError naming the missing path.
  EXPECT_EQ(discover(), std::unexpected(ipc("No active core owner found (missing " + discovery_path() + ")")));

  // The group-read bit alone (0640) is enough for a refusal.
  write_discovery(kRecord + "}", 0640);
  EXPECT_EQ(discover(), std::unexpected(ipc("owner discovery at " + discovery_path() +
                                            " refused: mode 0640 lets group or others read or write")));

  const std::string elsewhere = root / "planted.json";
  std::ofstream(elsewhere) << kRecord + "}";
  ::chmod(elsewhere.c_str(), 0600);
  ::unlink(discovery_path().c_str());
  // A symlink at the record's path is refused, although its target is a well-formed 0600 file.
  // Only the message prefix is fixed here.
  ASSERT_EQ(::symlink(elsewhere.c_str(), discovery_path().c_str()), 0);
  auto linked = discover();
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().display().starts_with("ipc error: owner discovery at " + discovery_path() + " refused: "))
      << linked.error().display();

  write_discovery(kRecord + "}");
  // Skipped where the helper cannot hand the file to another user. Otherwise discovery refuses a
  // record that the current user does not own.
  if (!tamctl_test::give_to_another_user(discovery_path())) GTEST_SKIP() << "cannot give files to another user";
  auto foreign = discover();
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().display().find("not by user") != std::string::npos) << foreign.error().display();
}

// The diagnostic has three parts: a summary chosen from the published flag and the record's state,
// the state of owner-ipc.json, and the state of owner.lock. The last part carries the last
// attempt's text, or "no attempts recorded" when there is none. Fields of the wrong type, and
// negative or fractional pids, show as "?".
TEST_F(DiscoveryTest, TheDiagnosticDescribesWhatIsThereNow) {
  const struct {
    const char* label;
    std::optional<std::string> file;  // none: no discovery file
    bool lock_file;
    bool published;
    std::optional<std::string> last;
    std::string expected;
  } cases[] = {
      {"nothing there", std::nullopt, false, false, std::nullopt,
       "no daemon ever published discovery; owner-ipc.json missing; owner.lock missing (no attempts recorded)"},
      {"a record and a lock", kRecord + "}", true, true, "last words",
       "discovery was published but the owner never answered readiness; owner-ipc.json present (endpoint "
       "tcp://127.0.0.1:9, epoch e, pid 7); owner.lock present (last words)"},
      {"odd values", R"({"endpoint":5,"pid":-1})", false, false, std::nullopt,
       "no daemon ever published discovery; owner-ipc.json present (endpoint ?, epoch ?, pid ?); owner.lock "
       "missing (no attempts recorded)"},
      {"a fractional pid", R"({"endpoint":"x","epoch":"y","pid":1.5})", false, false, std::nullopt,
       "no daemon ever published discovery; owner-ipc.json present (endpoint x, epoch y, pid ?); owner.lock "
       "missing (no attempts recorded)"},
      {"not an object", "[1]", false, false, std::nullopt,
       "no daemon ever published discovery; owner-ipc.json present (endpoint ?, epoch ?, pid ?); owner.lock "
       "missing (no attempts recorded)"},
      {"not JSON", "{", false, false, std::nullopt,
       "no daemon ever published discovery; owner-ipc.json unparsable (EOF while parsing an object at line 1 "
       "column 1); owner.lock missing (no attempts recorded)"},
  };
  // Both files are removed before each case so nothing carries over.
  for (const auto& c : cases) {
    ::unlink(discovery_path().c_str());
    ::unlink((root / "owner.lock").c_str());
    if (c.file) write_discovery(*c.file);
    // The lock file is empty; only its presence is reported.
    if (c.lock_file) std::ofstream(root / "owner.lock") << "";
    EXPECT_EQ(describe_discovery_state(platform::posix_file_system(), root.path(), c.published, c.last), c.expected)
        << c.label;
  }
}

// After 500 ms with no file, the lock part carries the error of the latest discovery attempt.
TEST_F(DiscoveryTest, AWaitWithoutAnyFileEndsWithTheFourPartDiagnostic) {
  EXPECT_EQ(wait(std::chrono::milliseconds{500}),
            std::unexpected(ipc(timed_out("500ms",
                                          "no daemon ever published discovery; owner-ipc.json missing; owner.lock "
                                          "missing (ipc error: No active core owner found (missing " +
                                              discovery_path() + "))"))));
}

// A record this client refuses is not one nobody published: the
// diagnostic says it is refused and why.
TEST_F(DiscoveryTest, AWaitOnARefusedRecordSaysItIsRefusedAndWhy) {
  // A 0644 record is refused on every attempt, so the wait runs out its 20 ms. The summary says
  // the record is refused rather than that nothing was published.
  write_discovery(kRecord + "}", 0644);
  const std::string why = "mode 0644 lets group or others read or write";
  EXPECT_EQ(wait(std::chrono::milliseconds{20}),
            std::unexpected(ipc(timed_out("20ms",
                                          "a discovery record is there but this client refuses it; "
                                          "owner-ipc.json refused (" +
                                              why + "); owner.lock missing (ipc error: owner discovery at " +
                                              discovery_path() + " refused: " + why + ")"))));
}

// Ends immediately despite the one-hour bound. staff.accepted staying 0 shows that no connection
// was made.
TEST_F(DiscoveryTest, AForeignFlavorEndsTheWaitAtOnceThoughTheOwnerAnswers) {
  FakeOwner staff(io, root.path(), "staff");
  staff.start();
  EXPECT_EQ(
      wait(std::chrono::hours{1}),
      std::unexpected(discovery_refusal("owner flavor mismatch: discovery advertises 'staff', expected 'public'")));
  EXPECT_EQ(staff.accepted, 0);
}

// With a zero timeout, one discovery finds the record but no probe connects (accepted 0). The pid
// 4242 is the one the fake owner's record carries.
TEST_F(DiscoveryTest, AZeroWaitMakesOneAttemptAndGivesTheProbeNoTime) {
  owner.start();
  EXPECT_EQ(wait(std::chrono::nanoseconds{0}),
            std::unexpected(ipc(timed_out("0ns",
                                          "discovery was published but the owner never answered readiness; "
                                          "owner-ipc.json present (endpoint " +
                                              owner.record().endpoint + ", epoch " + owner.record().epoch +
                                              ", pid 4242); owner.lock missing (endpoint " + owner.record().endpoint +
                                              " unpublished or silent)"))));
  EXPECT_EQ(owner.accepted, 0);
}

// A ready owner is confirmed by a single "list_games" request, and the wait returns its record
// unchanged.
TEST_F(DiscoveryTest, AWaitReturnsTheRecordOfAReadyOwner) {
  owner.start();
  EXPECT_EQ(wait(std::chrono::hours{1}), owner.record());
  EXPECT_EQ(owner.commands(), std::vector<std::string>{"list_games"});
}

// An owner that starts while the client waits is found by a later attempt.
TEST_F(DiscoveryTest, AWaitPicksUpAnOwnerThatStartsLater) {
  // The timer runs on the same io as the wait, starting the owner 30 ms in. The wait must keep
  // polling at the 5 ms readiness_poll instead of failing on its first attempt.
  asio::steady_timer later(io, std::chrono::milliseconds{30});
  later.async_wait([&](asio::error_code) { owner.start(); });
  EXPECT_EQ(wait(std::chrono::hours{1}), owner.record());
}

// The probe sends "list_games". Only a failure with the readiness-only lock reason leads to
// "self_update_activation_status", whose answer then decides. An error that is the request's own
// (Io) counts as ready. Authentication, other lock errors, success=false without an error, and a
// non-envelope reply all fail. Success without data counts as ready, but data lacking "games"
// fails to deserialize.
TEST_F(DiscoveryTest, ReadinessOnlyOwnersAreReadyWhenTheyAnswerTheActivationStatus) {
  using launcher_core::json::Value;
  using tamctl_test::failure_line;
  using tamctl_test::success_line;
  // The LockError that marks a readiness-only owner; other LockError texts fail the probe.
  const CoreError readiness_only = CoreError::LockError{std::string(launcher_core::protocol::kReadinessOnlyReason)};
  const struct {
    const char* label;
    std::string games_answer;
    std::string status_answer;
    std::expected<void, CoreError> expected;
    std::vector<std::string> commands;
  } cases[] = {
      {"ready", R"({"success":true,"data":{"games":[]}})", "", {}, {"list_games"}},
      {"data that is no game list",
       success_line(Value(launcher_core::json::Object{})),
       "",
       std::unexpected(CoreError(CoreError::Serialization{"missing field `games` at line 1 column 25"})),
       {"list_games"}},
      {"ready without a payload", R"({"success":true})", "", {}, {"list_games"}},
      {"readiness-only, then status",
       failure_line(readiness_only),
       success_line(Value("x")),
       {},
       {"list_games", "self_update_activation_status"}},
      {"readiness-only, then refused",
       failure_line(readiness_only),
       failure_line(CoreError::Conflict{"not yet"}),
       std::unexpected(CoreError(CoreError::Conflict{"not yet"})),
       {"list_games", "self_update_activation_status"}},
      {"readiness-only, then refused without an error",
       failure_line(readiness_only),
       R"({"success":false})",
       std::unexpected(ipc("readiness handshake refused")),
       {"list_games", "self_update_activation_status"}},
      {"another lock error",
       failure_line(CoreError::LockError{"owner lock lost"}),
       "",
       std::unexpected(CoreError(CoreError::LockError{"owner lock lost"})),
       {"list_games"}},
      // An owner that answers with an error of the request's own serves:
      // the user's command runs and its own answer is what the user sees.
      {"an error of the request's own",
       failure_line(CoreError::Io{"update checker state unreadable"}),
       "",
       {},
       {"list_games"}},
      {"a token not taken",
       failure_line(CoreError::AuthenticationFailed{"invalid token"}),
       "",
       std::unexpected(CoreError(CoreError::AuthenticationFailed{"invalid token"})),
       {"list_games"}},
      {"refused without an error",
       R"({"success":false})",
       "",
       std::unexpected(ipc("readiness handshake refused")),
       {"list_games"}},
      {"not an envelope",
       "[]",
       "",
       std::unexpected(CoreError(CoreError::Serialization{
           "invalid length 0, expected struct ResponseEnvelope with 4 elements at line 1 column 2"})),
       {"list_games"}},
  };
  owner.start();
  for (const auto& c : cases) {
    owner.requests.clear();
    // Answers by command name, and stay_open keeps the connection, so each result reflects the
    // scripted answer rather than a hang-up.
    owner.script = [&](const launcher_core::protocol::IpcRequest& request) {
      FakeOwner::Answer answer{{request.command == "list_games" ? c.games_answer : c.status_answer}};
      answer.then = FakeOwner::Answer::Then::stay_open;
      return answer;
    };
    // The owner stays started across cases; only its recorded requests and script are reset.
    EXPECT_EQ(tamctl_test::run_on(io, probe_owner_readiness(owner.record(), timeouts())), c.expected) << c.label;
    EXPECT_EQ(owner.commands(), c.commands) << c.label;
  }
}

// A silent owner needs the 200 ms limits to end quickly. A hang-up ends the probe by itself, so it
// keeps the long limits.
TEST_F(DiscoveryTest, ProbeTransportFailuresHaveTheirOwnWords) {
  owner.start();
  const struct {
    const char* label;
    FakeOwner::Answer answer;
    launcher_core::owner_client::ClientTimeouts limits;  // short where the probe waits one out
    CoreError expected;
  } cases[] = {
      {"silent",
       {{}, FakeOwner::Answer::Then::stay_open},
       short_timeouts(),
       ipc("readiness response timed out (silent peer)")},
      {"hangs up", {{}, FakeOwner::Answer::Then::close}, timeouts(), ipc("Owner closed connection during readiness")},
  };
  for (const auto& c : cases) {
    owner.script = [&](const auto&) { return c.answer; };
    EXPECT_EQ(tamctl_test::run_on(io, probe_owner_readiness(owner.record(), c.limits)), std::unexpected(c.expected))
        << c.label;
  }
}

// The match is a case-sensitive substring search for "readiness-only" with its hyphen; other
// capitalizations and "readiness only" do not match.
TEST(ReadinessOnly, IsASubstringOfTheReason) {
  EXPECT_TRUE(is_readiness_only_error("owner is in readiness-only mode"));
  EXPECT_TRUE(is_readiness_only_error("readiness-only"));
  EXPECT_FALSE(is_readiness_only_error("Readiness-Only"));
  EXPECT_FALSE(is_readiness_only_error("readiness only"));
}

}  // namespace
