/*
 * Decides which evidence gates for the two game clients are still unproven within a scope. The
 * inputs are client claims, each of which may carry a receipt, and gate records that are absent,
 * observed or completed. gate_inputs_validate checks both inputs as a whole against fixed expected
 * sets of claim and gate ids. gate_evidence_evaluate then lists, in report order, each scoped gate
 * that is not proven. A completed gate counts only when the receipts it binds cover the claims its
 * kind rests on. Ids have the form "<game>-<kind>" and are parsed back at the first dash.
 */
#include "game_client/evidence_gates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "text/debug_quote.hpp"
#include "text/white_space.hpp"

namespace launcher_core::game_client {

namespace {

// The order of these arrays fixes the order of ids in client_source_pins, required_gate_ids and
// the everything scope, and gate_id_parse recognises only the values listed here.
constexpr std::array kGames = {Game::quon, Game::tamsel};
constexpr std::array kClaimKinds = {ClaimKind::readiness_hook, ClaimKind::settings_export, ClaimKind::snapshot_restore};
constexpr std::array kGateKinds = {GateKind::nonce_handshake_observed, GateKind::two_instance_isolation_run,
                                   GateKind::token_setting_same_file_export_test,
                                   GateKind::state_change_then_fail_rollback_test, GateKind::runtime_matrix_pin_test};

// The claims an evidence gate rests on, tested in this order.
std::vector<ClaimKind> prerequisites(GateKind kind) {
  switch (kind) {
    case GateKind::nonce_handshake_observed:
      return {ClaimKind::readiness_hook};
    case GateKind::token_setting_same_file_export_test:
      return {ClaimKind::settings_export};
    case GateKind::state_change_then_fail_rollback_test:
      return {ClaimKind::snapshot_restore, ClaimKind::readiness_hook};
    case GateKind::two_instance_isolation_run:
    case GateKind::runtime_matrix_pin_test:
      // Isolation and runtime-matrix gates rest on no claim, so prerequisite_coverage_check passes
      // for them whatever receipts they bind.
      return {};
  }
  // Reached only by a value outside the enumerators.
  return {};
}

// One gate a scope reports.
struct ClaimGate {
  Game game;
  ClaimKind kind;
};
struct EvidenceGate {
  Game game;
  GateKind kind;
};
// Has no record of its own: it is proven by the same game's two-instance isolation record.
struct DataRootOverrideGate {
  Game game;
};
// Built for one game only, and proven only by that game's runtime-matrix record with the upper
// bound tested.
struct RuntimeUpperBoundGate {
  Game game;
};
using ScopeGate = std::variant<ClaimGate, EvidenceGate, DataRootOverrideGate, RuntimeUpperBoundGate>;

// Data-root and upper-bound gates have no GateKind, so their ids get their own suffixes here
// instead of coming from claim_id or gate_id.
std::string scope_gate_id(const ScopeGate& gate) {
  struct {
    std::string operator()(const ClaimGate& g) const { return claim_id(g.game, g.kind); }
    std::string operator()(const EvidenceGate& g) const { return gate_id(g.game, g.kind); }
    std::string operator()(const DataRootOverrideGate& g) const {
      return fmt::format("{}-data-root-override-tested", game_name(g.game));
    }
    std::string operator()(const RuntimeUpperBoundGate& g) const {
      return fmt::format("{}-runtime-upper-bound", game_name(g.game));
    }
  } id;
  return std::visit(id, gate);
}

// The scope's gates in the order they are reported.
std::vector<ScopeGate> scope_gates(GateScope scope) {
  // Example: launch_readiness yields two readiness claims, two handshake gates, two isolation
  // gates and two data-root gates, eight ids, with each pair in kGames order.
  std::vector<ScopeGate> gates;
  auto claims_of_both = [&](ClaimKind kind) {
    for (Game game : kGames) gates.push_back(ClaimGate{game, kind});
  };
  auto evidence_of_both = [&](GateKind kind) {
    for (Game game : kGames) gates.push_back(EvidenceGate{game, kind});
  };
  auto data_root_of_both = [&] {
    for (Game game : kGames) gates.push_back(DataRootOverrideGate{game});
  };
  switch (scope) {
    case GateScope::runtime_matrix:
      evidence_of_both(GateKind::runtime_matrix_pin_test);
      gates.push_back(RuntimeUpperBoundGate{Game::tamsel});
      break;
    case GateScope::launch_readiness:
      claims_of_both(ClaimKind::readiness_hook);
      evidence_of_both(GateKind::nonce_handshake_observed);
      evidence_of_both(GateKind::two_instance_isolation_run);
      data_root_of_both();
      break;
    case GateScope::settings_import:
      // Unlike claims_of_both, this loop interleaves by game: both claims of the first game come
      // before either claim of the second.
      for (Game game : kGames) {
        gates.push_back(ClaimGate{game, ClaimKind::settings_export});
        gates.push_back(ClaimGate{game, ClaimKind::snapshot_restore});
      }
      evidence_of_both(GateKind::two_instance_isolation_run);
      evidence_of_both(GateKind::token_setting_same_file_export_test);
      evidence_of_both(GateKind::state_change_then_fail_rollback_test);
      data_root_of_both();
      break;
    case GateScope::snapshot_restore:
      claims_of_both(ClaimKind::readiness_hook);
      claims_of_both(ClaimKind::snapshot_restore);
      evidence_of_both(GateKind::nonce_handshake_observed);
      evidence_of_both(GateKind::state_change_then_fail_rollback_test);
      break;
    // Nineteen gates in all: 6 claims, 10 evidence gates, 2 data-root gates and the one
    // upper-bound gate.
    case GateScope::everything:
      for (Game game : kGames) {
        for (ClaimKind kind : kClaimKinds) gates.push_back(ClaimGate{game, kind});
      }
      for (Game game : kGames) {
        for (GateKind kind : kGateKinds) gates.push_back(EvidenceGate{game, kind});
      }
      data_root_of_both();
      gates.push_back(RuntimeUpperBoundGate{Game::tamsel});
      break;
  }
  return gates;
}

// Returns only the first match; after a passing validation there is at most one, since duplicate
// claim ids are refused and each id must equal claim_id(game, kind).
const ClientClaim* first_claim(const std::vector<ClientClaim>& claims, Game game, ClaimKind kind) {
  auto it = std::ranges::find_if(claims, [&](const ClientClaim& c) { return c.game == game && c.kind == kind; });
  return it == claims.end() ? nullptr : &*it;
}

// The completed record of an evidence gate whose prerequisite claims are
// covered; none when the gate is not proven.
const GateCompleted* proven_record(const std::vector<GateRecord>& gates, const std::vector<ClientClaim>& claims,
                                   Game game, GateKind kind) {
  const std::string id = gate_id(game, kind);
  // Matches on both the id and the game field; validation has already required the two to agree.
  auto it = std::ranges::find_if(gates, [&](const GateRecord& g) { return g.id == id && g.game == game; });
  if (it == gates.end()) return nullptr;
  const auto* completed = std::get_if<GateCompleted>(&it->state);
  if (!completed) return nullptr;
  const auto& observation = completed->observation;
  // Coverage is judged with the game and gate stored in the observation, which check_gate_record
  // has required to match this record.
  if (!prerequisite_coverage_check(observation.artifact.game, observation.gate, completed->details.bound_receipts,
                                   claims)) {
    return nullptr;
  }
  return completed;
}

bool proven(const ScopeGate& gate, const std::vector<ClientClaim>& claims, const std::vector<GateRecord>& gates) {
  struct {
    const std::vector<ClientClaim>& claims;
    const std::vector<GateRecord>& gates;
    bool operator()(const ClaimGate& g) const {
      const ClientClaim* claim = first_claim(claims, g.game, g.kind);
      // A claim gate needs only a receipt to be present; its value is not checked here.
      return claim && claim->receipt;
    }
    bool operator()(const EvidenceGate& g) const { return proven_record(gates, claims, g.game, g.kind) != nullptr; }
    bool operator()(const DataRootOverrideGate& g) const {
      return proven_record(gates, claims, g.game, GateKind::two_instance_isolation_run) != nullptr;
    }
    bool operator()(const RuntimeUpperBoundGate& g) const {
      // Any other game can never prove this gate.
      if (g.game != Game::tamsel) return false;
      const GateCompleted* record = proven_record(gates, claims, g.game, GateKind::runtime_matrix_pin_test);
      if (!record) return false;
      const auto* matrix = std::get_if<RuntimeMatrixEvidence>(&record->observation.evidence);
      // Completed records are never run through check_rules, so the upper-bound flag is tested
      // again here.
      return matrix && matrix->upper_bound_tested;
    }
  } test{claims, gates};
  return std::visit(test, gate);
}

std::expected<void, std::string> artifact_check(const Artifact& artifact) {
  if (text::is_blank(artifact.client_version)) {
    return std::unexpected(std::string("artifact client_version must be non-blank"));
  }
  return {};
}

// Accepts both letter cases: "0aF1" passes, "abc" fails for its odd length, and an empty nonce
// fails.
bool is_hex_nonce(std::string_view nonce) {
  return !nonce.empty() && nonce.size() % 2 == 0 && std::ranges::all_of(nonce, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_absolute_root(std::string_view host_os, std::string_view root) {
  // Off Windows, only a leading slash makes a root absolute.
  if (host_os != "windows") return !root.empty() && root.front() == '/';
  // ORing with 0x20 folds an ASCII capital to lower case for the drive-letter test. The size bound
  // makes "C:/" alone fail while "C:/x" passes. A root starting with two backslashes is also
  // accepted.
  const bool drive = root.size() >= 4 && ((root[0] | 0x20) >= 'a' && (root[0] | 0x20) <= 'z') && root[1] == ':' &&
                     (root[2] == '/' || root[2] == '\\');
  return drive || root.starts_with("\\\\");
}

using RuleResult = std::expected<void, std::string>;

RuleResult fail(std::string message) { return std::unexpected(std::move(message)); }

RuleResult check_rules(const HandshakeEvidence& e, const Artifact& artifact) {
  if (!is_hex_nonce(e.nonce)) return fail("handshake evidence needs a non-empty even-length hex nonce");
  // Compared exactly, with no trimming or case folding.
  if (e.reported_version != artifact.client_version) {
    return fail(fmt::format("handshake reported version '{}' does not match artifact version '{}'", e.reported_version,
                            artifact.client_version));
  }
  return {};
}

RuleResult check_rules(const IsolationEvidence& e, const Artifact&) {
  // host_os is also what selects the path rules for the two roots below.
  if (e.host_os != "windows" && e.host_os != "macos" && e.host_os != "linux") {
    return fail(fmt::format("isolation evidence host_os must be windows/macos/linux, got '{}'", e.host_os));
  }
  if (!is_absolute_root(e.host_os, e.root_a) || !is_absolute_root(e.host_os, e.root_b)) {
    return fail("isolation evidence needs two absolute roots");
  }
  // A plain string comparison, so "/a" and "/a/" count as different roots.
  if (e.root_a == e.root_b) return fail("isolation evidence roots must differ");
  if (!e.distinct_caches_observed) return fail("isolation run that never observed distinct caches proves nothing");
  return {};
}

RuleResult check_rules(const TokenExportEvidence& e, const Artifact&) {
  if (text::is_blank(e.safe_setting) || text::is_blank(e.exporter)) {
    return fail("export evidence needs the safe setting that reached the artifact (an empty exporter proves nothing)");
  }
  // Any nonzero count fails, and the count is echoed in the message.
  if (e.source_profile_opens != 0) {
    return fail(fmt::format("launcher opened the source profile {} time(s): read-then-filter violates NEVER-READ",
                            e.source_profile_opens));
  }
  if (e.canary_reached_launcher) return fail("token canary reached a launcher surface");
  return {};
}

RuleResult check_rules(const RollbackEvidence& e, const Artifact&) {
  if (!e.old_client_reads_settings) {
    return fail("rollback evidence needs the old client reading usable settings afterwards");
  }
  return {};
}

RuleResult check_rules(const RuntimeMatrixEvidence& e, const Artifact&) {
  if (text::is_blank(e.os) || text::is_blank(e.arch)) {
    return fail("runtime-matrix evidence needs OS and arch");
  }
  // Zero is treated as no version given.
  if (e.java_feature_version == 0) return fail("runtime-matrix evidence needs the tested Java feature version");
  if (!e.upper_bound_tested) {
    return fail("runtime-matrix completion requires the upper-bound negative (upper_bound_tested)");
  }
  return {};
}

// Each expected id exactly once among `ids`: the first that is missing or
// repeated, in the order of `expected`.
template <class Kind>
std::expected<void, GateInputError> each_once(const std::vector<std::string>& expected,
                                              const std::vector<std::string>& ids, Kind missing, Kind duplicate) {
  // Counts each expected id among ids. Ids that are not expected are ignored here and caught by
  // the callers' own loop. Example: expected {a, b} with ids {b, b} reports a missing, because a
  // is checked first.
  for (const auto& id : expected) {
    const auto count = std::ranges::count(ids, id);
    if (count == 0) return std::unexpected(GateInputError{missing, id, {}});
    if (count > 1) return std::unexpected(GateInputError{duplicate, id, {}});
  }
  return {};
}

// Absent records need only a parseable id whose game matches. Observed records must also match
// their observation and pass the artifact and evidence rules. Completed records must match their
// observation and pass prerequisite coverage, but their evidence rules are not run.
std::expected<void, GateInputError> check_gate_record(const GateRecord& gate, const std::vector<ClientClaim>& claims) {
  using K = GateInputError::Kind;
  auto parsed = gate_id_parse(gate.id);
  // The parse error text is dropped; any id that does not parse is reported as unexpected_gate.
  if (!parsed) return std::unexpected(GateInputError{K::unexpected_gate, gate.id, {}});
  const auto [game, kind] = *parsed;
  if (game != gate.game) return std::unexpected(GateInputError{K::gate_game_mismatch, gate.id, {}});
  auto rejected = [&](std::string message) {
    return std::unexpected(GateInputError{K::rejected_record, gate.id, std::move(message)});
  };
  auto matches = [&](const Observation& o) { return o.gate == kind && o.artifact.game == game; };
  if (const auto* observed = std::get_if<GateObserved>(&gate.state)) {
    const Observation& o = observed->observation;
    if (!matches(o)) return rejected("observation game/gate does not match the gate record");
    if (auto ok = artifact_check(o.artifact); !ok) return rejected(ok.error());
    if (auto ok = evidence_rules_check(o.evidence, o.artifact, kind); !ok) return rejected(ok.error());
  } else if (const auto* completed = std::get_if<GateCompleted>(&gate.state)) {
    const Observation& o = completed->observation;
    if (!matches(o)) return rejected("completion game/gate does not match the gate record");
    if (auto ok = prerequisite_coverage_check(o.artifact.game, o.gate, completed->details.bound_receipts, claims);
        !ok) {
      // The claim error is carried as rendered text, because GateInputError holds a string.
      return std::unexpected(GateInputError{K::failed_prereq_coverage, gate.id, claim_error_text(ok.error())});
    }
  }
  return {};
}

}  // namespace

// Any value other than Game::quon gets the second name.
std::string_view game_name(Game game) { return game == Game::quon ? "quon" : "tamsel"; }

std::string_view claim_kind_name(ClaimKind kind) {
  switch (kind) {
    case ClaimKind::readiness_hook:
      return "readiness-hook";
    case ClaimKind::settings_export:
      return "settings-export";
    case ClaimKind::snapshot_restore:
      return "snapshot-restore";
  }
  // Reached only by a value outside the enumerators; the same holds for the fallback in
  // gate_kind_name.
  return "readiness-hook";
}

std::string_view gate_kind_name(GateKind kind) {
  switch (kind) {
    case GateKind::nonce_handshake_observed:
      return "nonce-handshake-observed";
    case GateKind::two_instance_isolation_run:
      return "two-instance-isolation-run";
    case GateKind::token_setting_same_file_export_test:
      return "token-setting-same-file-export-test";
    case GateKind::state_change_then_fail_rollback_test:
      return "state-change-then-fail-rollback-test";
    case GateKind::runtime_matrix_pin_test:
      return "runtime-matrix-pin-test";
  }
  return "nonce-handshake-observed";
}

std::string claim_id(Game game, ClaimKind kind) { return fmt::format("{}-{}", game_name(game), claim_kind_name(kind)); }

std::string gate_id(Game game, GateKind kind) { return fmt::format("{}-{}", game_name(game), gate_kind_name(kind)); }

// Example: a prereq_coverage error renders as "PrereqCoverage { id: ", then the debug-quoted text,
// then " }". The other two kinds wrap the quoted text in their name and parentheses.
std::string claim_error_text(const ClaimError& error) {
  std::string out;
  switch (error.kind) {
    case ClaimError::Kind::invalid_claim:
      out = "InvalidClaim(";
      break;
    case ClaimError::Kind::receipt_binding:
      out = "ReceiptBinding(";
      break;
    case ClaimError::Kind::prereq_coverage:
      out = "PrereqCoverage { id: ";
      break;
  }
  text::append_debug_quoted(out, error.text);
  out += error.kind == ClaimError::Kind::prereq_coverage ? " }" : ")";
  return out;
}

// Six claims, three per game in kClaimKinds order. Their ids come from claim_id, so this list also
// serves as the expected claim set.
std::vector<ClientClaim> client_source_pins() {
  std::vector<ClientClaim> claims;
  for (Game game : kGames) {
    const std::string repository = game == Game::quon ? "quon-zarn-client" : "Tamsel-Games/tamsel-client";
    for (ClaimKind kind : kClaimKinds) claims.push_back(ClientClaim{claim_id(game, kind), repository, {}, game, kind});
  }
  return claims;
}

// Ten records, five per game, each in the absent state; gate_inputs_validate uses their ids as the
// expected gate set.
std::vector<GateRecord> required_gate_ids() {
  std::vector<GateRecord> gates;
  for (Game game : kGames) {
    for (GateKind kind : kGateKinds) gates.push_back(GateRecord{gate_id(game, kind), GateAbsent{}, game});
  }
  return gates;
}

// Splits at the first dash, so a game name must contain no dash while a kind name may. Example:
// "<game>-runtime-matrix-pin-test" puts the whole kind name in rest.
std::expected<std::pair<Game, GateKind>, std::string> gate_id_parse(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::unexpected(fmt::format("malformed gate id '{}'", id));
  const std::string_view prefix = id.substr(0, dash);
  const std::string_view rest = id.substr(dash + 1);
  auto game = std::ranges::find_if(kGames, [&](Game g) { return game_name(g) == prefix; });
  if (game == kGames.end()) return std::unexpected(fmt::format("unknown gate game '{}' in id '{}'", prefix, id));
  auto kind = std::ranges::find_if(kGateKinds, [&](GateKind k) { return gate_kind_name(k) == rest; });
  if (kind == kGateKinds.end()) return std::unexpected(fmt::format("unknown gate kind '{}'", rest));
  return std::pair{*game, *kind};
}

std::expected<void, std::string> evidence_rules_check(const Evidence& evidence, const Artifact& artifact,
                                                      GateKind kind) {
  // Relies on the Evidence alternatives being declared in GateKind order, alternative i belonging
  // to the kind whose value is i; evidence of another kind is refused before any rule runs.
  if (evidence.index() != static_cast<std::size_t>(kind)) {
    return std::unexpected(fmt::format("evidence variant does not belong to gate '{}'", gate_kind_name(kind)));
  }
  return std::visit([&](const auto& e) { return check_rules(e, artifact); }, evidence);
}

std::expected<void, ClaimError> prerequisite_coverage_check(Game game, GateKind kind,
                                                            const std::vector<std::string>& bound_receipts,
                                                            const std::vector<ClientClaim>& claims) {
  // Prerequisites are tried in order, and the first one uncovered is reported. Example: a rollback
  // gate whose bound receipts hold the restore claim's receipt but not the readiness claim's fails
  // with that game's readiness-hook claim id.
  for (ClaimKind needed : prerequisites(kind)) {
    const ClientClaim* claim = first_claim(claims, game, needed);
    // Uncovered means one of three things: no such claim, a claim with no receipt, or a receipt
    // that is not among those the gate bound.
    if (!claim || !claim->receipt || std::ranges::find(bound_receipts, *claim->receipt) == bound_receipts.end()) {
      return std::unexpected(ClaimError{ClaimError::Kind::prereq_coverage, claim_id(game, needed)});
    }
  }
  return {};
}

std::expected<void, GateInputError> gate_inputs_validate(const std::vector<ClientClaim>& claims,
                                                         const std::vector<GateRecord>& gates) {
  using K = GateInputError::Kind;
  // Each claim id must equal the id built from its own game and kind before set membership is
  // checked, so a mislabelled claim fails as claim_id_mismatch.
  for (const auto& claim : claims) {
    if (claim.id != claim_id(claim.game, claim.kind)) {
      return std::unexpected(GateInputError{K::claim_id_mismatch, claim.id, {}});
    }
  }
  std::vector<std::string> expected_claims;
  for (const auto& claim : client_source_pins()) expected_claims.push_back(claim.id);
  std::vector<std::string> claim_ids;
  for (const auto& claim : claims) claim_ids.push_back(claim.id);
  if (auto ok = each_once(expected_claims, claim_ids, K::missing_claim, K::duplicate_claim); !ok) return ok;
  // Reached only when every expected id appears exactly once, so any id left over here is a
  // surplus.
  for (const auto& id : claim_ids) {
    if (std::ranges::find(expected_claims, id) == expected_claims.end()) {
      return std::unexpected(GateInputError{K::unexpected_claim, id, {}});
    }
  }

  // Per-record checks come before the set checks, so a bad record is reported ahead of a missing
  // or duplicate gate.
  for (const auto& gate : gates) {
    if (auto ok = check_gate_record(gate, claims); !ok) return ok;
  }
  std::vector<std::string> expected_gates;
  for (const auto& gate : required_gate_ids()) expected_gates.push_back(gate.id);
  std::vector<std::string> gate_ids;
  for (const auto& gate : gates) gate_ids.push_back(gate.id);
  if (auto ok = each_once(expected_gates, gate_ids, K::missing_gate, K::duplicate_gate); !ok) return ok;
  for (const auto& id : gate_ids) {
    if (std::ranges::find(expected_gates, id) == expected_gates.end()) {
      return std::unexpected(GateInputError{K::unexpected_gate, id, {}});
    }
  }
  return {};
}

std::vector<std::string> gate_evidence_evaluate(GateScope scope, const std::vector<ClientClaim>& claims,
                                                const std::vector<GateRecord>& gates) {
  const auto scoped = scope_gates(scope);
  // Validation covers the whole input, not just the scope, so an invalid claim or record anywhere
  // makes every scoped gate absent.
  const bool valid = gate_inputs_validate(claims, gates).has_value();
  std::vector<std::string> absent;
  for (const auto& gate : scoped) {
    // When valid is false, proven is not called, so it only ever runs on validated inputs.
    if (!valid || !proven(gate, claims, gates)) absent.push_back(scope_gate_id(gate));
  }
  return absent;
}

}  // namespace launcher_core::game_client
