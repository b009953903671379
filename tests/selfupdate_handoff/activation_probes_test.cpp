// How the self-update asks another owner whether it serves, against a
// scripted owner that speaks the real handshake on a thread of its own: the
// activation query, the snapshot of a bound winner, the post-commit look at
// the winner and the one-request exchange beneath them.
#include "selfupdate_handoff/activation_probes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "discovery/discovery_record.hpp"
#include "owner_client/owner_on_thread.hpp"
#include "protocol/snapshot_contract.hpp"
#include "selfupdate_handoff/owner_line_client.hpp"
#include "selfupdate_handoff/upgrade_child.hpp"
#include "support/record_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lc = launcher_core;
namespace su = lc::selfupdate_handoff;
namespace sr = lc::selfupdate_records;
using lc::json::Value;
using lc::protocol::ActivationProof;
using tamctl_test::FakeOwner;
using tamctl_test::OwnerOnThread;
using tamctl_test::OwnerScript;

using records_test::kDigestB;
using records_test::kNonce;
// The made-up owner's identity: a start time in nanoseconds and a boot id, listed under pid 4242.
const su::ProcessIdentity kOwner{1'700'000'000'000'000'000u, "boot-1"};
// Each step's limit: far longer than a loaded machine takes to answer, as
// no case here is about a limit that runs out.
constexpr std::chrono::seconds kTimeout{30};

// The identities of a made-up process table; nothing is ever started,
// signalled or waited for.
class IdentityTable final : public su::HandoffProcessOps {
 public:
  // Only identity() carries data. Spawning fails, and every stop, wait and kill call reports
  // nothing done, so no probe here can act on a process.
  su::TerminationMode termination_mode() const override { return su::TerminationMode::none; }
  std::optional<su::ProcessIdentity> identity(std::uint32_t pid) const override {
    auto it = identities.find(pid);
    if (it == identities.end()) return std::nullopt;
    return it->second;
  }
  std::expected<std::uint32_t, lc::protocol::CoreError> spawn(
      const std::string&, const std::vector<platform::EnvironmentVariable>&) override {
    return std::unexpected(lc::protocol::CoreError::Io{"no spawn here"});
  }
  su::ChildStatus status(std::uint32_t) override { return {}; }
  std::optional<int> wait_exit(std::uint32_t, std::chrono::nanoseconds) override { return std::nullopt; }
  su::CooperativeShutdownOutcome terminate_bound(const su::BoundProcess&, std::string_view,
                                                 std::optional<std::string_view>, su::StopRoute) override {
    return su::CooperativeShutdownOutcome::AlreadyGone;
  }
  su::CooperativeShutdownReply cooperative_shutdown(const sr::SelfUpdateLayout&, const su::BoundProcess&,
                                                    std::string_view) override {
    return su::CooperativeShutdownReply::refused;
  }
  bool kill_registered(std::uint32_t) override { return false; }

  std::map<std::uint32_t, su::ProcessIdentity> identities{{4242, kOwner}};
};

// A script that gives every request, whatever its command or the owner's epoch, the same single
// answer line.
OwnerScript answering(std::string line) {
  return [line = std::move(line)](const lc::protocol::IpcRequest&, const std::string&) {
    return FakeOwner::Answer{{line}};
  };
}

// A success line carrying the proof for op-7 and pid 4242 in the given state and epoch.
std::string proof_line(const std::string& state, const std::string& epoch) {
  return tamctl_test::success_line(lc::json::to_value(ActivationProof{state, "op-7", kNonce, kDigestB, 4242, epoch}));
}

sr::ExpectedActivation expected(std::uint64_t owner_pid = 4242) {
  // The expected epoch is replaced by the record's.
  return {"op-7", kNonce, kDigestB, std::string("stale"), owner_pid};
}

// The query holds for a proof from the expected owner with the record's epoch, whether stabilizing
// or complete. It fails for another epoch, a refusal or a payload that is not a proof. A wrong
// token is refused before any request is counted. A pid other than the record's, a pid past 32
// bits (4242 + 2^32, which would truncate to 4242), or a reused identity fails before any
// connection is made.
TEST(ActivationStatusQuery, TrueOnlyForTheExpectedOwnerProvingTheExpectedActivation) {
  tamctl_test::TempDir root;
  IdentityTable table;
  su::ProcessIdentity reused = kOwner;
  // One nanosecond later in start time is enough to count as another process under the same pid.
  reused.process_start_time_nanos += 1;
  using Proof = FakeOwner::Proof;
  const struct {
    const char* what;
    std::optional<std::string> answer;  // none: a proof in `state` with the record's epoch
    std::string state;
    std::uint64_t owner_pid;
    su::ProcessIdentity identity;
    Proof proof;
    bool result;
    int connections;
    std::size_t requests;
  } cases[] = {
      {"the proof", std::nullopt, "activation_complete", 4242, kOwner, Proof::correct, true, 1, 1},
      {"a proof still stabilizing", std::nullopt, "stabilizing", 4242, kOwner, Proof::correct, true, 1, 1},
      {"a proof of another epoch", proof_line("activation_complete", "e-other"), "", 4242, kOwner, Proof::correct,
       false, 1, 1},
      {"a refusal", tamctl_test::failure_line(lc::protocol::CoreError::InvalidArgument{"c", "m"}), "", 4242, kOwner,
       Proof::correct, false, 1, 1},
      {"no proof in the answer", tamctl_test::success_line(Value("active")), "", 4242, kOwner, Proof::correct, false, 1,
       1},
      {"an owner without the token", std::nullopt, "activation_complete", 4242, kOwner, Proof::wrong_token, false, 1,
       0},
      {"the record names another pid", std::nullopt, "activation_complete", 4243, kOwner, Proof::correct, false, 0, 0},
      {"a pid beyond 32 bits", std::nullopt, "activation_complete", 4242 + (1ull << 32), kOwner, Proof::correct, false,
       0, 0},
      {"a reused pid", std::nullopt, "activation_complete", 4242, reused, Proof::correct, false, 0, 0},
  };
  for (const auto& c : cases) {
    OwnerOnThread owner(
        root.path(),
        [&](const lc::protocol::IpcRequest&, const std::string& epoch) {
          // Unless the case scripts its own line, the owner answers with a proof in c.state under
          // the epoch it actually published.
          return FakeOwner::Answer{{c.answer.value_or(proof_line(c.state, epoch))}};
        },
        c.proof);
    EXPECT_EQ(su::activation_status_query(table, owner.record(), expected(c.owner_pid), c.identity, kTimeout), c.result)
        << c.what;
    // The fake owner's counters are read only after its thread has finished.
    owner.finish();
    EXPECT_EQ(owner.owner().accepted, c.connections) << c.what;
    EXPECT_EQ(owner.owner().requests.size(), c.requests) << c.what;
  }
}

TEST(OwnerRequestOnce, AnAnswerLineOfTheLimitIsReadAndOneByteMoreIsNone) {
  tamctl_test::TempDir root;
  const std::size_t frame = tamctl_test::success_line(Value(std::string())).size();
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    // With its line feed, the line is the limit (+ extra) long.
    const std::string data(su::kOwnerAnswerLimit - 1 - frame + extra, 'x');
    OwnerOnThread owner(root.path(), answering(tamctl_test::success_line(Value(data))));
    auto payload = su::owner_request_once(owner.record(), "list_games", Value(lc::json::Object{}), kTimeout);
    // A line of exactly the limit is read and its payload returned whole. One byte more yields no
    // payload at all rather than a truncated one.
    if (extra == 0) {
      ASSERT_TRUE(payload);
      EXPECT_EQ(payload->if_string()->size(), data.size());
    } else {
      EXPECT_FALSE(payload);
    }
  }
}

// Only a success that carries data yields a payload. A success without data, a refusal and a line
// that is not an envelope all yield none. Every request must carry the record's auth token and no
// operation id.
TEST(OwnerRequestOnce, AnswersOnlyThePayloadOfASuccess) {
  tamctl_test::TempDir root;
  const struct {
    const char* what;
    std::string line;
    std::optional<Value> payload;
  } cases[] = {
      {"success", tamctl_test::success_line(Value("yes")), Value("yes")},
      {"no payload", tamctl_test::success_line_without_data(), std::nullopt},
      {"a refusal", tamctl_test::failure_line(lc::protocol::CoreError::NotFound{"command", "x"}), std::nullopt},
      {"no envelope", "[1,2]", std::nullopt},
  };
  for (const auto& c : cases) {
    OwnerOnThread owner(root.path(), answering(c.line));
    EXPECT_EQ(su::owner_request_once(owner.record(), "list_games", Value(lc::json::Object{}), kTimeout), c.payload)
        << c.what;
    owner.finish();
    ASSERT_EQ(owner.owner().requests.size(), 1u) << c.what;
    EXPECT_EQ(owner.owner().requests[0].auth_token, owner.record().auth_token) << c.what;
    EXPECT_EQ(owner.owner().requests[0].operation_id, std::nullopt) << c.what;
  }
}

// A success line holding a default snapshot with the given epoch and recovery barriers.
std::string snapshot_with(const std::string& epoch, std::vector<std::string> barriers) {
  lc::protocol::SnapshotResponse snapshot;
  snapshot.epoch = epoch;
  snapshot.recovery_barrier = std::move(barriers);
  return tamctl_test::success_line(lc::json::to_value(snapshot));
}

// `text` with `member` put first in the object that `opening` begins.
std::string with_member(std::string text, const std::string& opening, const std::string& member) {
  // Inserts `member,` right after the first `opening`. For example, opening "{" and member
  // "\"q\":1" turn {"a":1} into {"q":1,"a":1}.
  return text.insert(text.find(opening) + opening.size(), member + ",");
}

// Only the epoch and the barrier count: a snapshot of a newer generation,
// whatever it carries beside them that this build does not know, serves.
TEST(BoundHolderServesSnapshot, TheRecordsEpochWithoutARecoveryBarrierWhateverElseItCarries) {
  // The snapshot serves only when its epoch is the record's epoch as text and recovery_barrier is
  // absent or an empty array. Unknown fields and unknown settings keys are ignored, while a
  // non-text epoch, a missing one, a held barrier or a barrier that is null or not an array is
  // refused.
  tamctl_test::TempDir root;
  // "@" stands for the record's epoch.
  lc::protocol::SnapshotResponse ours;
  ours.epoch = "@";
  const std::string snapshot = lc::json::to_text(lc::json::to_value(ours));
  const struct {
    const char* what;
    std::string payload;
    bool serves;
  } cases[] = {
      {"this build's snapshot", snapshot, true},
      {"a settings key this build does not know", with_member(snapshot, R"("settings":{)", R"("grid_density":2)"),
       true},
      {"a field this build does not know", with_member(snapshot, "{", R"("queue":[{"id":1}])"), true},
      {"the epoch alone", R"({"epoch":"@"})", true},
      {"an empty barrier", R"({"epoch":"@","recovery_barrier":[]})", true},
      {"another epoch", R"({"epoch":"e-other","recovery_barrier":[]})", false},
      {"an epoch that is not text", R"({"epoch":7,"recovery_barrier":[]})", false},
      {"no epoch", R"({"recovery_barrier":[]})", false},
      {"a barrier held", R"({"epoch":"@","recovery_barrier":["pending-activation: i-1"]})", false},
      {"a barrier that is not an array", R"({"epoch":"@","recovery_barrier":"none"})", false},
      {"a null barrier", R"({"epoch":"@","recovery_barrier":null})", false},
      {"not an object", R"(["@"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnerOnThread owner(root.path(), [&](const lc::protocol::IpcRequest&, const std::string& epoch) {
      std::string payload = c.payload;
      // Every '@' is swapped for the owner's published epoch before the payload is parsed.
      for (auto at = payload.find('@'); at != std::string::npos; at = payload.find('@')) payload.replace(at, 1, epoch);
      return FakeOwner::Answer{{tamctl_test::success_line(lc::json::from_text<Value>(payload).value())}};
    });
    EXPECT_EQ(su::bound_holder_serves_snapshot(owner.record(), kTimeout), c.serves);
    owner.finish();
    // Each probe sends exactly one snapshot command and nothing else.
    EXPECT_EQ(owner.owner().commands(), std::vector<std::string>{"snapshot"});
  }
}

// The owner answers "snapshot" with a snapshot of its own epoch and no barrier, and every other
// command with a stabilizing proof. The unbound probe asks for the activation status, the bound
// probe for a snapshot, and fetch_activation_proof asks for the status again. The probes with
// boot-2 send nothing, since the table knows pid 4242 only as boot-1.
TEST(WinnerEndpointProbe, UnboundAsksForTheProofBoundForTheSnapshot) {
  tamctl_test::TempDir root;
  IdentityTable table;
  OwnerOnThread owner(root.path(), [](const lc::protocol::IpcRequest& request, const std::string& epoch) {
    if (request.command == "snapshot") return FakeOwner::Answer{{snapshot_with(epoch, {})}};
    return FakeOwner::Answer{{proof_line("stabilizing", epoch)}};
  });
  const std::string epoch = owner.record().epoch;
  auto& fs = platform::posix_file_system();
  const auto probe = [&](su::WinnerBinding binding, const su::ProcessIdentity& identity) {
    return su::winner_endpoint_probe(table, fs, root.path(), expected(), identity, binding, kTimeout);
  };
  su::ProcessIdentity reused = kOwner;
  reused.boot_identity = "boot-2";
  EXPECT_TRUE(probe(su::WinnerBinding::unbound, kOwner));
  EXPECT_TRUE(probe(su::WinnerBinding::bound, kOwner));
  EXPECT_FALSE(probe(su::WinnerBinding::unbound, reused));
  EXPECT_FALSE(probe(su::WinnerBinding::bound, reused));
  auto proof = su::fetch_activation_proof(fs, root.path(), kTimeout);
  ASSERT_TRUE(proof);
  EXPECT_EQ(*proof, (ActivationProof{"stabilizing", "op-7", kNonce, kDigestB, 4242, epoch}));
  owner.finish();
  EXPECT_EQ(owner.owner().commands(),
            (std::vector<std::string>{"self_update_activation_status", "snapshot", "self_update_activation_status"}));

  // A record with an empty epoch, or none at all: no probe is made.
  auto record = owner.record();
  // The record is republished with an empty epoch, and afterwards its file is removed. Neither
  // probe nor the proof fetch contacts the owner in either case.
  record.epoch.clear();
  ASSERT_TRUE(lc::discovery::publish_discovery(fs, root.path(), record));
  EXPECT_FALSE(probe(su::WinnerBinding::unbound, kOwner));
  std::filesystem::remove(root / "owner-ipc.json");
  EXPECT_FALSE(probe(su::WinnerBinding::bound, kOwner));
  EXPECT_FALSE(su::fetch_activation_proof(fs, root.path(), kTimeout));
}

// A probe child's ping goes only to its parent, with who the child is; the
// parent's acceptance is the one answer that counts.
TEST(HealthPingSend, ReachesOnlyTheParentAndCountsOnlyItsAcceptance) {
  su::UpgradeChild child;
  // The child's environment names parent pid 4242. Each case overrides that parent, and only a
  // parent matching the owner's pid gets a request.
  child.environment = {kNonce, kDigestB, "op-7", 4242, false};
  child.version = "2.0.0";
  child.build_identity = kDigestB;
  child.pid = 5151;
  const std::string accepted = tamctl_test::success_line(lc::json::to_value(lc::protocol::HealthPingAccepted{}));
  const std::string refused = tamctl_test::failure_line(lc::protocol::CoreError::InvalidArgument{
      "self_update_health_ping", "health ping rejected: unexpected operation, nonce, build, or process"});
  const struct {
    const char* what;
    std::uint32_t parent;
    std::string answer;
    bool sent;
    bool counted;
  } cases[] = {
      {"accepted by the parent", 4242, accepted, true, true},
      {"refused by the parent", 4242, refused, true, false},
      {"an answer that is not the row's record", 4242,
       tamctl_test::success_line(lc::json::from_text<Value>(R"({"status":"accepted"})").value()), true, false},
      {"another status", 4242,
       tamctl_test::success_line(lc::json::to_value(lc::protocol::HealthPingAccepted{"queued", true})), true, false},
      {"an owner that is not the parent", 4243, accepted, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir root;
    child.layout = sr::SelfUpdateLayout::of_root(root.path());
    child.environment.parent_pid = c.parent;
    OwnerOnThread owner(root.path(), answering(c.answer));
    // Only an answer that is exactly the accepted HealthPingAccepted record counts. A refusal, a
    // bare {"status":"accepted"} object or a "queued" status is sent but not counted.
    EXPECT_EQ(su::send_health_ping(platform::posix_file_system(), child, kTimeout), c.counted);
    owner.finish();
    ASSERT_EQ(owner.owner().requests.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      const auto& request = owner.owner().requests.front();
      EXPECT_EQ(request.command, "self_update_health_ping");
      // The params are compared as exact text: the child's operation, nonce, build identity,
      // version and its own pid 5151, in that order.
      EXPECT_EQ(lc::json::to_text(request.params),
                fmt::format(R"({{"operation_id":"op-7","nonce":"{}","build_identity":"{}","version":"2.0.0",)"
                            R"("pid":5151}})",
                            kNonce, kDigestB));
    }
  }
}

}  // namespace
