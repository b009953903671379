// The checks of the self-update records: each rule in its order, with the
// exact message and command, on records that differ from a valid one in
// one value.
#include "selfupdate_records/record_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "selfupdate_records/digest_checks.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace launcher_core::selfupdate_records;
using records_test::kDigestA;
using records_test::kDigestB;
using records_test::kNonce;

// "ok", or "<command>: <message>" of the refusal.
std::string verdict(const Checked& checked) {
  // Success maps to "ok". An InvalidArgument refusal maps to its command and message joined by a
  // colon. Any other error kind gets a prefix of its own, so an unexpected kind can never equal an
  // expected string.
  if (checked) return "ok";
  const auto* invalid = checked.error().get_if<CoreError::InvalidArgument>();
  if (!invalid) return "not InvalidArgument: " + checked.error().display();
  return invalid->command + ": " + invalid->message;
}

// The minimal fixture carries no child triple. The first case shows it validates as is, so each
// refusal case that starts from it differs in only the edited values.
SelfUpdateJournal staged() { return records_test::minimal_self_update_journal(); }

// Starts from the full fixture, which carries the child pid, identity and nonce, and swaps in the
// given state word. This lets each state be checked with a complete bound child.
SelfUpdateJournal bound(std::string state) {
  SelfUpdateJournal j = records_test::full_self_update_journal();
  j.state = std::move(state);
  return j;
}

// Each case copies its base journal, applies one edit and compares the verdict. Cases that break
// several values at once pin down which rule is checked first, because only the first failing rule
// is reported.
TEST(JournalValidation, EachRuleInItsOrderWithItsMessage) {
  using Edit = std::function<void(SelfUpdateJournal&)>;
  const struct {
    const char* name;
    SelfUpdateJournal base;
    Edit edit;
    std::string expected;
  } cases[] = {
      {"staged without a child", staged(), [](auto&) {}, "ok"},
      {"probing with its child", bound("probing"), [](auto&) {}, "ok"},
      {"rolled back keeps its child", bound("rolled_back"), [](auto&) {}, "ok"},
      {"rollback pending keeps its child", bound("rollback_pending"), [](auto&) {}, "ok"},
      {"schema", staged(), [](auto& j) { j.schema_version = 2; },
       "apply_self_update: self-update journal schema_version must be 1, got 2"},
      {"schema before everything", staged(),
       [](auto& j) {
         // Schema, operation and state are all broken here, yet only the schema message is
         // expected. So the schema rule runs before the other two.
         j.schema_version = 0;
         j.operation_id.clear();
         j.state = "paused";
       },
       "apply_self_update: self-update journal schema_version must be 1, got 0"},
      {"operation", staged(), [](auto& j) { j.operation_id.clear(); },
       "apply_self_update: self-update journal operation_id must not be empty"},
      {"state", staged(), [](auto& j) { j.state = "Probing"; },
       "apply_self_update: self-update journal carries unknown state 'Probing'"},
      {"artifact digest in uppercase", staged(), [](auto& j) { j.artifact_digest = std::string(64, 'A'); },
       "apply_self_update: self-update journal artifact_digest is not a lowercase sha256 hex digest"},
      {"digests in key order", staged(),
       [](auto& j) {
         // Both identities are bad, and the source is reported first. The empty target is refused
         // as "not a digest" rather than as empty, since the digest rule covers the empty string
         // too.
         j.source_build_identity = "abc";
         j.target_build_identity = "";
       },
       "apply_self_update: self-update journal source_build_identity is not a lowercase sha256 hex digest"},
      {"target identity", staged(), [](auto& j) { j.target_build_identity = kDigestA + "0"; },
       "apply_self_update: self-update journal target_build_identity is not a lowercase sha256 hex digest"},
      {"texts in key order", staged(),
       [](auto& j) {
         // Both texts are empty, and target_version is reported. So the text checks run in key
         // order, and target_version comes before active_pointer_path.
         j.target_version.clear();
         j.active_pointer_path.clear();
       },
       "apply_self_update: self-update journal target_version must not be empty"},
      {"source path", staged(), [](auto& j) { j.source_generation_path.clear(); },
       "apply_self_update: self-update journal source_generation_path must not be empty"},
      {"pointer path", staged(), [](auto& j) { j.active_pointer_path.clear(); },
       "apply_self_update: self-update journal active_pointer_path must not be empty"},
      {"parent", staged(), [](auto& j) { j.parent_pid = 0; },
       "apply_self_update: self-update journal parent_pid must be nonzero"},
      {"boot identity of 257 bytes", bound("probing"),
       [](auto& j) { j.child_process_identity->boot_identity = std::string(257, 'b'); },
       "apply_self_update: child process identity carries an empty boot identity"},
      {"boot identity of 256 bytes", bound("probing"),
       [](auto& j) { j.child_process_identity->boot_identity = std::string(256, 'b'); }, "ok"},
      {"empty boot identity", bound("probing"), [](auto& j) { j.child_process_identity->boot_identity.clear(); },
       "apply_self_update: child process identity carries an empty boot identity"},
      {"uppercase nonce", bound("probing"), [](auto& j) { j.nonce = std::string(64, 'F'); },
       "apply_self_update: self-update journal nonce is not 64 lowercase hex"},
      {"nonce of 63", bound("probing"), [](auto& j) { j.nonce = kNonce.substr(1); },
       "apply_self_update: self-update journal nonce is not 64 lowercase hex"},
      {"probing without a child", staged(), [](auto& j) { j.state = "probing"; },
       "apply_self_update: self-update journal state 'probing' requires a complete bound child triple"},
      {"stabilizing without an identity", bound("stabilizing"), [](auto& j) { j.child_process_identity.reset(); },
       "apply_self_update: self-update journal state 'stabilizing' requires a complete bound child triple"},
      {"handoff with pid 0", bound("handoff_pending"), [](auto& j) { j.child_pid = 0; },
       "apply_self_update: self-update journal state 'handoff_pending' requires a complete bound child triple"},
      {"staged with pid 0", bound("staged"), [](auto& j) { j.child_pid = 0; },
       "apply_self_update: self-update journal carries a partial bound child triple"},
      {"staged with a pid 0 alone", staged(), [](auto& j) { j.child_pid = 0; },
       "apply_self_update: self-update journal carries a partial bound child triple"},
      {"idle with a nonce alone", staged(),
       [](auto& j) {
         // A nonce with no pid and no identity counts as a partial triple in a state that needs
         // none. The refusal does not depend on which parts are missing.
         j.state = "idle";
         j.nonce = kNonce;
       },
       "apply_self_update: self-update journal carries a partial bound child triple"},
      {"neither time nor reason is checked", staged(),
       [](auto& j) {
         // Zero time and an empty reason still give "ok". Neither field takes part in validation.
         j.updated_at = 0;
         j.failure_reason = "";
       },
       "ok"},
  };
  // Every case starts from its own copy of the base, so no edit leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateJournal journal = c.base;
    c.edit(journal);
    // The journal is taken by reference. Comparing against this copy afterwards shows that
    // validation leaves the record unchanged.
    const SelfUpdateJournal before = journal;
    EXPECT_EQ(verdict(journal_validate(journal)), c.expected);
    EXPECT_EQ(journal, before);
  }
}

// Each of the eight state words must parse and turn back into the same word. Any other text,
// including the empty string, is refused under apply_self_update.
TEST(JournalValidation, StateWordsAndTheBoundChild) {
  for (const char* word : {"idle", "staged", "probing", "handoff_pending", "stabilizing", "activation_complete",
                           "rollback_pending", "rolled_back"}) {
    SelfUpdateJournal j = staged();
    j.state = word;
    auto state = journal_state_parse(j);
    ASSERT_TRUE(state) << word;
    EXPECT_EQ(launcher_core::json::word_of(*state), word);
  }
  SelfUpdateJournal j = staged();
  // An empty state is refused with an empty pair of quotes in the message. It is not treated as a
  // default state.
  j.state = "";
  EXPECT_EQ(journal_state_parse(j).error().display(),
            CoreError(CoreError::InvalidArgument{"apply_self_update", "self-update journal carries unknown state ''"})
                .display());

  // The full fixture binds pid 4242, its child identity and kNonce. The extracted triple must
  // equal exactly those three values.
  const SelfUpdateJournal full = bound("probing");
  const auto child = journal_bound_child(full);
  ASSERT_TRUE(child);
  EXPECT_EQ(*child, (BoundChild{4242, *full.child_process_identity, kNonce}));
  // A match needs all three parts equal. Each of the next three lines changes just one part and
  // must fail.
  EXPECT_TRUE(bound_child_matches(*child, 4242, *full.child_process_identity, kNonce));
  EXPECT_FALSE(bound_child_matches(*child, 4243, *full.child_process_identity, kNonce));
  EXPECT_FALSE(bound_child_matches(*child, 4242, ProcessIdentity{1, "boot-5f1c"}, kNonce));
  EXPECT_FALSE(bound_child_matches(*child, 4242, *full.child_process_identity, kDigestA));

  // A zero pid or a missing nonce means no bound child can be extracted, even though the other
  // parts are present.
  SelfUpdateJournal zero = full;
  zero.child_pid = 0;
  EXPECT_FALSE(journal_bound_child(zero));
  SelfUpdateJournal no_nonce = full;
  no_nonce.nonce.reset();
  EXPECT_FALSE(journal_bound_child(no_nonce));
}

// The order is schema, then the active slot's path and identity, then last_known_good's path and
// identity. In the schema case the active slot is also invalid, and in the active path case both
// slots are bad, so only the earliest rule shows.
TEST(PointerValidation, SchemaThenEachSlotPathThenIdentity) {
  // This slot has a non-empty path and a lowercase 64-hex identity, so it passes both slot rules.
  const GenerationSlot good{"/r/installs/launcher-generations/a", kDigestA};
  const struct {
    const char* name;
    GenerationPointer pointer;
    std::string expected;
  } cases[] = {
      {"valid", {1, good, good}, "ok"},
      {"schema", {2, {"", "x"}, good}, "self_update_check: generation pointer schema must be 1, got 2"},
      {"active path", {1, {"", "x"}, {"", "x"}}, "self_update_check: generation pointer active path must not be empty"},
      {"active identity",
       {1, {"/g", std::string(64, 'A')}, good},
       "self_update_check: generation pointer active identity is not a digest"},
      {"last known good path",
       {1, good, {"", kDigestB}},
       "self_update_check: generation pointer last_known_good path must not be empty"},
      {"last known good identity",
       {1, good, {"/g", "b"}},
       "self_update_check: generation pointer last_known_good identity is not a digest"},
  };
  // Unlike journal validation, pointer refusals carry the self_update_check command.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdict(generation_pointer_validate(c.pointer)), c.expected);
  }
}

// Each case edits a fresh full fixture. A zero created_at is accepted, and an empty operation or
// empty channel gives the same shared message.
TEST(RecoveryMetadataValidation, EachRuleInItsOrder) {
  using Edit = std::function<void(RecoveryMetadata&)>;
  const struct {
    const char* name;
    Edit edit;
    std::string expected;
  } cases[] = {
      {"valid", [](auto&) {}, "ok"},
      {"created at 0", [](auto& m) { m.created_at = 0; }, "ok"},
      {"schema", [](auto& m) { m.schema = 0; }, "apply_self_update: recovery metadata schema must be 1, got 0"},
      {"operation", [](auto& m) { m.operation_id.clear(); },
       "apply_self_update: recovery metadata operation/channel must not be empty"},
      {"channel", [](auto& m) { m.channel.clear(); },
       "apply_self_update: recovery metadata operation/channel must not be empty"},
      {"uppercase digest", [](auto& m) { m.artifact_digest = std::string(64, 'A'); },
       "apply_self_update: recovery metadata artifact_digest is not a digest"},
      {"target identity", [](auto& m) { m.target_build_identity = "t"; },
       "apply_self_update: recovery metadata target_build_identity is not a digest"},
      {"first empty text in key order",
       [](auto& m) {
         // Both texts are empty, and source_version is reported before active_pointer_path.
         m.source_version.clear();
         m.active_pointer_path.clear();
       },
       "apply_self_update: recovery metadata source_version must not be empty"},
      {"pointer path", [](auto& m) { m.active_pointer_path.clear(); },
       "apply_self_update: recovery metadata active_pointer_path must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The metadata is rebuilt on each pass, so earlier edits never carry over.
    RecoveryMetadata metadata = records_test::full_recovery_metadata();
    c.edit(metadata);
    EXPECT_EQ(verdict(recovery_metadata_validate(metadata)), c.expected);
  }
}

// The gate is checked against the expected operation "op-7" in this order: operation, then winner,
// then the child triple. The winner must be one of three exact lowercase words.
TEST(CommitGateValidation, OperationThenWinnerThenTriple) {
  using Edit = std::function<void(CommitGate&)>;
  const struct {
    const char* name;
    Edit edit;
    std::string expected;
  } cases[] = {
      {"commit is read although never published", [](auto&) {}, "ok"},
      {"terminate", [](auto& g) { g.winner = "terminate"; }, "ok"},
      {"finalize with no claimant", [](auto& g) { g.winner = "finalize"; }, "ok"},
      {"another operation", [](auto& g) { g.operation_id = "op-8"; },
       "apply_self_update: commit gate names a different operation"},
      {"operation before winner",
       [](auto& g) {
         // A trailing space is enough to mismatch, so the operation comparison is exact. The bad
         // winner "x" is not reported, because the operation check comes first.
         g.operation_id = "op-7 ";
         g.winner = "x";
       },
       "apply_self_update: commit gate names a different operation"},
      {"capital T", [](auto& g) { g.winner = "Terminate"; },
       "apply_self_update: commit gate winner must be commit, terminate, or finalize"},
      {"restart is a kind, not a winner", [](auto& g) { g.winner = "restart"; },
       "apply_self_update: commit gate winner must be commit, terminate, or finalize"},
      {"child pid 0", [](auto& g) { g.child_pid = 0; },
       "apply_self_update: commit gate carries an incomplete bound triple"},
      {"no boot identity", [](auto& g) { g.boot_identity.clear(); },
       "apply_self_update: commit gate carries an incomplete bound triple"},
      {"short nonce", [](auto& g) { g.nonce.pop_back(); },
       "apply_self_update: commit gate carries an incomplete bound triple"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The minimal gate names "op-7", matching the id passed to validation below, which is why the
    // unedited case yields "ok".
    CommitGate gate = records_test::minimal_commit_gate();
    c.edit(gate);
    EXPECT_EQ(verdict(commit_gate_validate(gate, "op-7")), c.expected);
  }
}

// commit_gate_new takes the winner, operation, child pid, identity and nonce. The gate it builds
// equals the minimal fixture, with every claimant field zero or empty.
TEST(CommitGateValidation, ANewGateCopiesTheChildAndNamesNoClaimant) {
  // These values are the same as the probe child in the shared store support, 1700000000123456789
  // nanoseconds with "boot-5f1c".
  const ProcessIdentity child{1700000000123456789u, "boot-5f1c"};
  const CommitGate gate = commit_gate_new("commit", "op-7", 4242, child, kNonce);
  EXPECT_EQ(gate, records_test::minimal_commit_gate());
  EXPECT_EQ(gate.claimant_pid, 0u);
  EXPECT_EQ(gate.claimant_start_nanos, 0u);
  EXPECT_EQ(gate.claimant_boot_identity, "");
}

// Only the schema, which must be 1, and a non-empty operation are checked. An entry of all empty
// and zero values still passes, and both refusals share one message.
TEST(SupervisionExportValidation, SchemaAndOperationOnly) {
  EXPECT_EQ(verdict(supervision_export_validate({1, "op-7", {}})), "ok");
  EXPECT_EQ(verdict(supervision_export_validate({1, "op-7", {{"", "", "", 0, 0, ""}}})), "ok");
  EXPECT_EQ(verdict(supervision_export_validate({2, "op-7", {}})),
            "apply_self_update: supervision export is malformed");
  EXPECT_EQ(verdict(supervision_export_validate({1, "", {}})), "apply_self_update: supervision export is malformed");
}

// is_lower_hex_64 accepts exactly 64 characters drawn from 0-9 and a-f. Length 63 or 65, a 'g',
// uppercase and the empty string all fail, while any sha256_hex output passes.
TEST(DigestChecks, LowerHexOfSixtyFourAndConstantTimeEquality) {
  const struct {
    std::string text;
    bool hex;
  } cases[] = {
      {kDigestA, true},
      {std::string(63, 'a'), false},
      {kDigestA + "a", false},
      {std::string(64, 'g'), false},
      {std::string(64, 'A'), false},
      {"", false},
      {sha256_hex(""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_lower_hex_64(c.text), c.hex);
  }
  // This is the well-known SHA-256 digest of "abc", so sha256_hex yields lowercase hex of the raw
  // hash.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(bytes_eq_constant_time("", ""));
  EXPECT_TRUE(bytes_eq_constant_time(kNonce, kNonce));
  // Strings of different lengths compare unequal, even when one is a prefix of the other.
  EXPECT_FALSE(bytes_eq_constant_time(kNonce, kNonce.substr(0, 63)));
  EXPECT_FALSE(bytes_eq_constant_time(kDigestA, kDigestB));
}

}  // namespace
