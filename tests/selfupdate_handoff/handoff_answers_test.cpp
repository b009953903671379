// The owner's answers to the two commands of a hand-off: which health ping
// its journal waits for, and the activation proof it serves (or why not).
#include "selfupdate_handoff/handoff_answers.hpp"

#include <gtest/gtest.h>

#include "discovery/discovery_record.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"

namespace {

using namespace recovery_test;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::HealthPing;
using records_test::kNonce;

// The fixed Unix time handed to every answer; the malformed-journal case at the end shows it as
// the suffix of the preserved copy's name.
constexpr std::uint64_t kNow = 1'700'000'100;

// The nonce must match in full: a nonce that differs only in its last character fails, and so does
// one that is one character shorter, so a shared prefix is never enough.
TEST(HealthPingMatches, EveryFieldCountsTheNonceToItsLastCharacter) {
  const HealthPing expected{"op-7", kNonce, std::string(64, 'b'), "2.0.0", 4242};
  std::string last_differs = kNonce;
  last_differs.back() = 'e';
  // Each row changes exactly one field of the expected ping, so only the first row, which changes
  // nothing, may match.
  const struct {
    const char* what;
    HealthPing received;
    bool matches;
  } cases[] = {
      {"the same", expected, true},
      {"the nonce's last character", {"op-7", last_differs, std::string(64, 'b'), "2.0.0", 4242}, false},
      {"a shorter nonce", {"op-7", kNonce.substr(1), std::string(64, 'b'), "2.0.0", 4242}, false},
      {"the operation", {"op-8", kNonce, std::string(64, 'b'), "2.0.0", 4242}, false},
      {"the build", {"op-7", kNonce, std::string(64, 'c'), "2.0.0", 4242}, false},
      {"the version", {"op-7", kNonce, std::string(64, 'b'), "2.0.1", 4242}, false},
      {"the pid", {"op-7", kNonce, std::string(64, 'b'), "2.0.0", 4243}, false},
  };
  // The row's description labels a failing expectation, so the failure shows which field was
  // changed.
  for (const auto& c : cases) EXPECT_EQ(su::health_ping_matches(expected, c.received), c.matches) << c.what;
}

class Answers : public ::testing::Test {
 protected:
  // This is the ping the probing journal from bound_journal waits for, as the first case of the
  // next test confirms: operation op-7, the root's target build and pid 4242.
  [[nodiscard]] HealthPing ping() const { return {"op-7", kNonce, r_.target_identity, "2.0.0", 4242}; }
  bool awaits(const HealthPing& received) {
    return su::journal_awaits_ping(selfupdate_test::posix(), r_.layout, kNow, received);
  }
  // As it stands: the answers read journals the store would refuse too.
  void put_journal(const sr::SelfUpdateJournal& journal) {
    selfupdate_test::put_text(r_.root + "/self-update-journal.json", sr::self_update_journal_write_json(journal));
  }
  void publish(const std::string& text) {
    selfupdate_test::put_text(r_.root + "/owner-ipc.json", text);
    fs::permissions(r_.root + "/owner-ipc.json", fs::perms::owner_read | fs::perms::owner_write);
  }
  // The proof, its target build identity shown as "target", or the error.
  [[nodiscard]] std::expected<std::string, CoreError> proof(std::uint32_t own_pid) const {
    // An error from the answer passes through unchanged; a proof is flattened into one
    // space-separated line that expected values can spell out.
    auto answer = su::activation_proof_answer(selfupdate_test::posix(), r_.layout, kNow, own_pid);
    if (!answer) return std::unexpected(answer.error());
    // The build identity is shown as "target" when it equals the root's target identity, so
    // expected strings need not repeat the 64-character digest.
    return fmt::format("{} {} {} {} {} {}", answer->state, answer->operation_id, answer->nonce,
                       answer->build_identity == r_.target_identity ? "target" : answer->build_identity,
                       answer->owner_pid, answer->owner_epoch);
  }

  RecoveryRoot r_;
};

// Only the probing state awaits a ping, and only from the child the journal binds; staged and
// handoff_pending do not, even when the ping matches.
TEST_F(Answers, APingIsAwaitedOnlyFromTheProbingJournalsBoundChild) {
  HealthPing other_pid = ping();
  other_pid.pid = 4243;
  HealthPing other_operation = ping();
  other_operation.operation_id = "op-8";
  const struct {
    const char* what;
    std::optional<sr::SelfUpdateJournal> journal;
    HealthPing received;
    bool awaited;
  } cases[] = {
      {"probing, bound, matching", r_.bound_journal("probing"), ping(), true},
      {"still staged", r_.journal("staged"), ping(), false},
      {"handoff_pending", r_.bound_journal("handoff_pending"), ping(), false},
      {"no bound child", r_.journal("probing"), ping(), false},
      {"another pid", r_.bound_journal("probing"), other_pid, false},
      {"another operation", r_.bound_journal("probing"), other_operation, false},
      {"no journal", std::nullopt, ping(), false},
  };
  for (const auto& c : cases) {
    // The journal is removed before each row so one row's journal cannot leak into the next; the
    // "no journal" row depends on this.
    fs::remove(r_.root + "/self-update-journal.json");
    if (c.journal) put_journal(*c.journal);
    EXPECT_EQ(awaits(c.received), c.awaited) << c.what;
  }
  // A journal cut short mid-object makes the ping unawaited rather than raising an error.
  selfupdate_test::put_text(r_.root + "/self-update-journal.json", "{\"state\":");
  EXPECT_FALSE(awaits(ping()));
}

CoreError nothing_to_prove(const char* message) {
  // Every refusal for lack of something to prove carries the same command name and tag; only the
  // message differs between rows.
  return CoreError::NotImplemented{"self_update_activation_status", "plan_18", message};
}

TEST_F(Answers, TheProofComesOnlyFromTheBoundWinnerWithItsPublishedEpoch) {
  using Answer = std::expected<std::string, CoreError>;
  // The published discovery record; its epoch "e-9" becomes the last field of the proof.
  const std::string record = R"({"epoch":"e-9"})";
  // A proof is served in activation_complete and stabilizing; the rows after those two show each
  // refusal in the order of its cause.
  const struct {
    const char* what;
    std::optional<sr::SelfUpdateJournal> journal;
    std::optional<std::string> discovery;
    std::uint32_t own_pid;
    Answer expected;
  } cases[] = {
      {"the bound winner", r_.bound_journal("activation_complete"), record, 4242,
       fmt::format("activation_complete op-7 {} target 4242 e-9", kNonce)},
      {"stabilizing", r_.bound_journal("stabilizing"), record, 4242,
       fmt::format("stabilizing op-7 {} target 4242 e-9", kNonce)},
      {"no journal", std::nullopt, record, 4242, std::unexpected(nothing_to_prove("no self-update journal to prove"))},
      {"probing", r_.bound_journal("probing"), record, 4242,
       std::unexpected(nothing_to_prove("self-update has nothing to prove (state 'probing')"))},
      {"retired", r_.journal("activation_complete"), record, 4242,
       std::unexpected(nothing_to_prove("activation commit already retired"))},
      {"no discovery", r_.bound_journal("activation_complete"), std::nullopt, 4242,
       std::unexpected(nothing_to_prove("winner has not published discovery"))},
      {"discovery not JSON", r_.bound_journal("activation_complete"), "{epoch", 4242,
       std::unexpected(nothing_to_prove("winner discovery is unreadable"))},
      {"discovery without an epoch", r_.bound_journal("activation_complete"), R"({"epoch":7})", 4242,
       std::unexpected(nothing_to_prove("winner discovery carries no epoch"))},
      {"another process", r_.bound_journal("activation_complete"), record, 4000,
       std::unexpected(CoreError(CoreError::InvalidArgument{"self_update_activation_status",
                                                            "activation proof serves only from the bound winner"}))},
  };
  for (const auto& c : cases) {
    fs::remove(r_.root + "/self-update-journal.json");
    // Both the journal and the discovery file are cleared before each row, so "no discovery"
    // really finds no file.
    fs::remove(r_.root + "/owner-ipc.json");
    if (c.journal) put_journal(*c.journal);
    if (c.discovery) publish(*c.discovery);
    EXPECT_EQ(proof(c.own_pid), c.expected) << c.what;
  }

  // A journal that does not read: the reader's refusal, its evidence kept.
  selfupdate_test::put_text(r_.root + "/self-update-journal.json", "{\"state\":");
  // The reader's own error surfaces here under apply_self_update rather than under the
  // activation-status command.
  EXPECT_EQ(proof(4242), Answer(std::unexpected(CoreError(CoreError::InvalidArgument{
                             "apply_self_update", "self-update journal is malformed; preserved for inspection"}))));
  // The unreadable journal is kept byte for byte under a name that ends in kNow.
  EXPECT_EQ(r_.text("self-update-journal.json.corrupt.1700000100"), "{\"state\":");
}

}  // namespace
