// The client-contract gates: what the fixed lists leave absent per scope,
// what proves a gate, what makes the inputs invalid, and the evidence rules.
#include "game_client/evidence_gates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace launcher_core::game_client {
namespace {

using Ids = std::vector<std::string>;

// A completed record of `kind` for `game`, binding `receipts`.
GateRecord completed(Game game, GateKind kind, Evidence evidence, std::vector<std::string> receipts) {
  // Every completed record uses artifact version 1.2.3, which equals the version the handshake
  // evidence here reports. It takes its id from gate_id, so it replaces the fixed record of the
  // same game and kind. Only bound_receipts is set in the completion details.
  Observation observation{Artifact{"1.2.3", "digest", "rev", game}, std::move(evidence), kind};
  CompletionDetails details;
  details.bound_receipts = std::move(receipts);
  return GateRecord{gate_id(game, kind), GateCompleted{std::move(observation), std::move(details)}, game};
}

// An observed record leaves digest and revision empty. The version is a parameter so that a blank
// one can be tried.
GateRecord observed(Game game, GateKind kind, Evidence evidence, std::string client_version = "1.2.3") {
  return GateRecord{
      gate_id(game, kind),
      GateObserved{Observation{Artifact{std::move(client_version), "", "", game}, std::move(evidence), kind}}, game};
}

// The fixed lists with `record` in place of the fixed record of its id.
std::vector<GateRecord> gates_with(GateRecord record) {
  // Every entry with the same id is replaced. A record whose id matches none, such as a default
  // GateRecord, leaves the fixed list unchanged.
  auto gates = required_gate_ids();
  for (auto& gate : gates) {
    if (gate.id == record.id) gate = record;
  }
  return gates;
}

std::vector<ClientClaim> claims_with_receipt(const std::string& id, const std::string& receipt) {
  // Sets the receipt on each claim with that id and leaves the other pins as client_source_pins
  // gives them.
  auto claims = client_source_pins();
  for (auto& claim : claims) {
    if (claim.id == id) claim.receipt = receipt;
  }
  return claims;
}

bool contains(const Ids& ids, const std::string& id) { return std::ranges::find(ids, id) != ids.end(); }

// The absent lists are compared as whole vectors, which fixes both membership and order per scope.
// The everything list has 19 ids: the claim ids first, then the per-game gate ids, then the
// data-root and upper-bound ids.
TEST(EvidenceGates, TheFixedListsLeaveEveryGateOfEachScopeAbsentInItsOrder) {
  const struct {
    GateScope scope;
    Ids absent;
  } cases[] = {
      {GateScope::runtime_matrix,
       {"quon-runtime-matrix-pin-test", "tamsel-runtime-matrix-pin-test", "tamsel-runtime-upper-bound"}},
      {GateScope::launch_readiness,
       {"quon-readiness-hook", "tamsel-readiness-hook", "quon-nonce-handshake-observed",
        "tamsel-nonce-handshake-observed", "quon-two-instance-isolation-run", "tamsel-two-instance-isolation-run",
        "quon-data-root-override-tested", "tamsel-data-root-override-tested"}},
      {GateScope::settings_import,
       {"quon-settings-export", "quon-snapshot-restore", "tamsel-settings-export", "tamsel-snapshot-restore",
        "quon-two-instance-isolation-run", "tamsel-two-instance-isolation-run",
        "quon-token-setting-same-file-export-test", "tamsel-token-setting-same-file-export-test",
        "quon-state-change-then-fail-rollback-test", "tamsel-state-change-then-fail-rollback-test",
        "quon-data-root-override-tested", "tamsel-data-root-override-tested"}},
      {GateScope::snapshot_restore,
       {"quon-readiness-hook", "tamsel-readiness-hook", "quon-snapshot-restore", "tamsel-snapshot-restore",
        "quon-nonce-handshake-observed", "tamsel-nonce-handshake-observed", "quon-state-change-then-fail-rollback-test",
        "tamsel-state-change-then-fail-rollback-test"}},
      {GateScope::everything,
       {"quon-readiness-hook", "quon-settings-export", "quon-snapshot-restore", "tamsel-readiness-hook",
        "tamsel-settings-export", "tamsel-snapshot-restore", "quon-nonce-handshake-observed",
        "quon-two-instance-isolation-run", "quon-token-setting-same-file-export-test",
        "quon-state-change-then-fail-rollback-test", "quon-runtime-matrix-pin-test", "tamsel-nonce-handshake-observed",
        "tamsel-two-instance-isolation-run", "tamsel-token-setting-same-file-export-test",
        "tamsel-state-change-then-fail-rollback-test", "tamsel-runtime-matrix-pin-test",
        "quon-data-root-override-tested", "tamsel-data-root-override-tested", "tamsel-runtime-upper-bound"}},
  };
  // The fixed lists must validate first, since invalid inputs would also leave every scope wholly
  // absent.
  ASSERT_TRUE(gate_inputs_validate(client_source_pins(), required_gate_ids()));
  for (const auto& c : cases) {
    EXPECT_EQ(gate_evidence_evaluate(c.scope, client_source_pins(), required_gate_ids()), c.absent)
        << static_cast<int>(c.scope);
  }
  // The pins provide six claims in a fixed order; the first and last are checked by repository.
  const auto pins = client_source_pins();
  ASSERT_EQ(pins.size(), 6u);
  EXPECT_EQ(pins[0].repository, "quon-zarn-client");
  EXPECT_EQ(pins[5].repository, "Tamsel-Games/tamsel-client");
}

TEST(EvidenceGates, ACompletedRecordProvesItsGateOnlyWithItsPrerequisiteReceiptsBound) {
  // Only quon-readiness-hook carries a receipt, r-1. A completion proves its gate only when it
  // binds that receipt.
  const auto claims = claims_with_receipt("quon-readiness-hook", "r-1");
  const Evidence handshake = HandshakeEvidence{"0a", "1.2.3"};
  // Evaluates one scope with those claims and the fixed gates patched by a single record.
  auto absent = [&](const GateRecord& record, GateScope scope) {
    return gate_evidence_evaluate(scope, claims, gates_with(record));
  };
  // The claim itself is proven by its receipt.
  EXPECT_FALSE(contains(absent(GateRecord{}, GateScope::launch_readiness), "quon-readiness-hook"));
  // Binding r-other leaves the handshake absent; binding r-1, below, proves it.
  EXPECT_TRUE(contains(absent(completed(Game::quon, GateKind::nonce_handshake_observed, handshake, {"r-other"}),
                              GateScope::launch_readiness),
                       "quon-nonce-handshake-observed"));
  EXPECT_FALSE(contains(absent(completed(Game::quon, GateKind::nonce_handshake_observed, handshake, {"r-1"}),
                               GateScope::launch_readiness),
                        "quon-nonce-handshake-observed"));
  // An observation proves nothing.
  EXPECT_TRUE(
      contains(absent(observed(Game::quon, GateKind::nonce_handshake_observed, handshake), GateScope::launch_readiness),
               "quon-nonce-handshake-observed"));

  // The isolation run proves the data-root override of its game too.
  const auto isolation = absent(
      completed(Game::tamsel, GateKind::two_instance_isolation_run, IsolationEvidence{"linux", "/a", "/b", true}, {}),
      GateScope::launch_readiness);
  // One tamsel isolation completion proves both tamsel ids with no receipts bound. Quon's
  // data-root override stays absent.
  EXPECT_FALSE(contains(isolation, "tamsel-two-instance-isolation-run"));
  EXPECT_FALSE(contains(isolation, "tamsel-data-root-override-tested"));
  EXPECT_TRUE(contains(isolation, "quon-data-root-override-tested"));

  // The upper bound needs the matrix evidence to say it was tested.
  for (bool tested : {false, true}) {
    const auto matrix = absent(completed(Game::tamsel, GateKind::runtime_matrix_pin_test,
                                         RuntimeMatrixEvidence{"linux", "x86_64", 17, tested}, {}),
                               GateScope::runtime_matrix);
    const Ids expected = tested ? Ids{"quon-runtime-matrix-pin-test"}
                                : Ids{"quon-runtime-matrix-pin-test", "tamsel-runtime-upper-bound"};
    EXPECT_EQ(matrix, expected);
  }
}

TEST(EvidenceGates, InvalidInputsLeaveTheWholeScopeAbsent) {
  using K = GateInputError::Kind;
  // The baseline is the fixed gates with a valid quon isolation completion, so any case that did
  // not discard the whole result would show fewer than all ids absent.
  auto proven_isolation = gates_with(
      completed(Game::quon, GateKind::two_instance_isolation_run, IsolationEvidence{"linux", "/a", "/b", true}, {}));
  // Each helper copies its baseline and applies one change, so every case differs from valid input
  // in exactly one way.
  auto with_claims = [](auto change) {
    auto claims = client_source_pins();
    change(claims);
    return claims;
  };
  auto with_gates = [&](auto change) {
    auto gates = proven_isolation;
    change(gates);
    return gates;
  };
  const struct {
    const char* name;
    std::vector<ClientClaim> claims;
    std::vector<GateRecord> gates;
    GateInputError error;
  } cases[] = {
      {"a second quon-readiness-hook",
       with_claims([](auto& c) { c.push_back(c[0]); }),
       proven_isolation,
       {K::duplicate_claim, "quon-readiness-hook", ""}},
      {"a claim whose id is not its own",
       with_claims([](auto& c) { c[1].id = "quon-readiness-hook"; }),
       proven_isolation,
       {K::claim_id_mismatch, "quon-readiness-hook", ""}},
      {"a claim missing",
       with_claims([](auto& c) { c.pop_back(); }),
       proven_isolation,
       {K::missing_claim, "tamsel-snapshot-restore", ""}},
      {"a gate naming tamsel for quon",
       client_source_pins(),
       with_gates([](auto& g) { g[5].game = Game::quon; }),
       {K::gate_game_mismatch, "tamsel-nonce-handshake-observed", ""}},
      {"a gate id that does not parse",
       client_source_pins(),
       with_gates([](auto& g) {
         // quon-other names no gate kind, so the record is reported as an unexpected gate under
         // its own id.
         g.push_back(GateRecord{"quon-other", GateAbsent{}, Game::quon});
       }),
       {K::unexpected_gate, "quon-other", ""}},
      {"a gate missing",
       client_source_pins(),
       with_gates([](auto& g) { g.pop_back(); }),
       {K::missing_gate, "tamsel-runtime-matrix-pin-test", ""}},
      {"a gate twice",
       client_source_pins(),
       with_gates([](auto& g) { g.push_back(g[0]); }),
       {K::duplicate_gate, "quon-nonce-handshake-observed", ""}},
      {"an observation for another gate",
       client_source_pins(),
       with_gates([](auto& g) {
         // Index 0 holds quon-nonce-handshake-observed. An isolation observation relabelled with
         // that id is rejected because its gate does not match the record.
         g[0] = observed(Game::quon, GateKind::two_instance_isolation_run, IsolationEvidence{});
         g[0].id = "quon-nonce-handshake-observed";
       }),
       {K::rejected_record, "quon-nonce-handshake-observed", "observation game/gate does not match the gate record"}},
      {"an observation of a blank version",
       client_source_pins(),
       with_gates([](auto& g) {
         // Both the artifact version and the handshake's version are whitespace only; the error
         // names the artifact's.
         g[0] = observed(Game::quon, GateKind::nonce_handshake_observed, HandshakeEvidence{"0a", " "}, " \t");
       }),
       {K::rejected_record, "quon-nonce-handshake-observed", "artifact client_version must be non-blank"}},
      {"a completion without its receipts",
       client_source_pins(),
       with_gates([](auto& g) {
         // The nonce handshake's prerequisite is quon-readiness-hook, so a completion with no
         // receipts fails coverage and the detail names that claim.
         g[0] = completed(Game::quon, GateKind::nonce_handshake_observed, HandshakeEvidence{"0a", "1.2.3"}, {});
       }),
       {K::failed_prereq_coverage, "quon-nonce-handshake-observed", R"(PrereqCoverage { id: "quon-readiness-hook" })"}},
  };
  // With the fixed lists, all twelve settings_import ids are absent. Every invalid case must
  // reproduce exactly this, throwing away even the valid isolation proof.
  const auto all_absent = gate_evidence_evaluate(GateScope::settings_import, client_source_pins(), required_gate_ids());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kind, id and detail are compared together. The detail is empty except for rejected records
    // and coverage failures.
    EXPECT_EQ(gate_inputs_validate(c.claims, c.gates).error(), c.error);
    // Invalid input never gives a partial answer: the evaluation equals all_absent whatever the
    // error.
    EXPECT_EQ(gate_evidence_evaluate(GateScope::settings_import, c.claims, c.gates), all_absent);
  }
  // Valid, the same isolation record proves two of the twelve.
  EXPECT_EQ(gate_evidence_evaluate(GateScope::settings_import, client_source_pins(), proven_isolation).size(), 10u);
}

// The game is the text before the first dash, and the rest must equal a kind exactly. An id with
// no dash is malformed, the kind is case-sensitive, and readiness-hook is no gate kind.
TEST(EvidenceGates, GateIdsParseByGameAndExactKind) {
  const struct {
    std::string id;
    std::string error;  // empty: parses
  } cases[] = {
      {"tamsel-runtime-matrix-pin-test", ""},
      {"quonnonce", "malformed gate id 'quonnonce'"},
      {"zarn-nonce-handshake-observed", "unknown gate game 'zarn' in id 'zarn-nonce-handshake-observed'"},
      {"quon-Nonce-handshake-observed", "unknown gate kind 'Nonce-handshake-observed'"},
      {"quon-readiness-hook", "unknown gate kind 'readiness-hook'"},
  };
  for (const auto& c : cases) {
    auto parsed = gate_id_parse(c.id);
    if (c.error.empty()) {
      // Only one case parses, so the expected pair is written out here.
      EXPECT_EQ(parsed, (std::pair{Game::tamsel, GateKind::runtime_matrix_pin_test}));
    } else {
      // Each error quotes the offending game or kind, and sometimes the whole id.
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// Every case checks against a quon artifact at version 1.2.3, which a handshake's reported version
// must equal.
TEST(EvidenceGates, EvidenceRules) {
  const Artifact artifact{"1.2.3", "", "", Game::quon};
  // A nonce must be hex in either case with an even, non-zero length: "0A1b" passes, while "abc"
  // has three digits. host_os must be lowercase. A Windows UNC path written with backslashes
  // counts as absolute, but one with forward slashes or a bare drive does not. An ideographic
  // space as the arch counts as missing.
  const struct {
    Evidence evidence;
    GateKind kind;
    std::string error;  // empty: passes
  } cases[] = {
      {HandshakeEvidence{"0A1b", "1.2.3"}, GateKind::nonce_handshake_observed, ""},
      {HandshakeEvidence{"ff", "1.2.3"}, GateKind::nonce_handshake_observed, ""},
      {HandshakeEvidence{"", "1.2.3"}, GateKind::nonce_handshake_observed,
       "handshake evidence needs a non-empty even-length hex nonce"},
      {HandshakeEvidence{"abc", "1.2.3"}, GateKind::nonce_handshake_observed,
       "handshake evidence needs a non-empty even-length hex nonce"},
      {HandshakeEvidence{"0g", "1.2.3"}, GateKind::nonce_handshake_observed,
       "handshake evidence needs a non-empty even-length hex nonce"},
      {HandshakeEvidence{"0a", "1.2.4"}, GateKind::nonce_handshake_observed,
       "handshake reported version '1.2.4' does not match artifact version '1.2.3'"},
      {HandshakeEvidence{"0a", "1.2.3"}, GateKind::two_instance_isolation_run,
       "evidence variant does not belong to gate 'two-instance-isolation-run'"},
      {IsolationEvidence{"Windows", "C:\\a", "C:\\b", true}, GateKind::two_instance_isolation_run,
       "isolation evidence host_os must be windows/macos/linux, got 'Windows'"},
      {IsolationEvidence{"windows", "C:\\a", "\\\\srv\\share", true}, GateKind::two_instance_isolation_run, ""},
      {IsolationEvidence{"windows", "C:\\a", "//srv/share", true}, GateKind::two_instance_isolation_run,
       "isolation evidence needs two absolute roots"},
      {IsolationEvidence{"windows", "C:", "C:\\b", true}, GateKind::two_instance_isolation_run,
       "isolation evidence needs two absolute roots"},
      {IsolationEvidence{"linux", "/a", "a", true}, GateKind::two_instance_isolation_run,
       "isolation evidence needs two absolute roots"},
      {IsolationEvidence{"macos", "/a", "/a", true}, GateKind::two_instance_isolation_run,
       "isolation evidence roots must differ"},
      {IsolationEvidence{"linux", "/a", "/b", false}, GateKind::two_instance_isolation_run,
       "isolation run that never observed distinct caches proves nothing"},
      {TokenExportEvidence{"volume", "", 0, false}, GateKind::token_setting_same_file_export_test,
       "export evidence needs the safe setting that reached the artifact (an empty exporter proves nothing)"},
      {TokenExportEvidence{"volume", "exporter", 2, false}, GateKind::token_setting_same_file_export_test,
       "launcher opened the source profile 2 time(s): read-then-filter violates NEVER-READ"},
      {TokenExportEvidence{"volume", "exporter", 0, true}, GateKind::token_setting_same_file_export_test,
       "token canary reached a launcher surface"},
      {TokenExportEvidence{"volume", "exporter", 0, false}, GateKind::token_setting_same_file_export_test, ""},
      {RollbackEvidence{3, false}, GateKind::state_change_then_fail_rollback_test,
       "rollback evidence needs the old client reading usable settings afterwards"},
      {RuntimeMatrixEvidence{"linux", "\u3000", 17, true}, GateKind::runtime_matrix_pin_test,
       "runtime-matrix evidence needs OS and arch"},
      {RuntimeMatrixEvidence{"linux", "x86_64", 0, true}, GateKind::runtime_matrix_pin_test,
       "runtime-matrix evidence needs the tested Java feature version"},
      {RuntimeMatrixEvidence{"linux", "x86_64", 17, false}, GateKind::runtime_matrix_pin_test,
       "runtime-matrix completion requires the upper-bound negative (upper_bound_tested)"},
  };
  // A passing check becomes an empty string, so passing and failing cases compare the same way.
  for (const auto& c : cases) {
    auto checked = evidence_rules_check(c.evidence, artifact, c.kind);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

}  // namespace
}  // namespace launcher_core::game_client
