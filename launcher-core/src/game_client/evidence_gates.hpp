#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// What is proven about each game client's side of the launch contract:
// claims about the client's source (proven by a receipt) and evidence gates
// (proven by a completed gate record whose prerequisite claims' receipts it
// binds). Nothing in this system records a receipt or evidence, so the two
// fixed lists evaluate every gate as absent; the migration refuses its
// settings import while any of that scope's gates is absent.
namespace launcher_core::game_client {

// Always visited in this order.
enum class Game : std::uint8_t { quon, tamsel };
enum class ClaimKind : std::uint8_t { readiness_hook, settings_export, snapshot_restore };
// In kind order; each has one evidence variant (same index in `Evidence`).
enum class GateKind : std::uint8_t {
  nonce_handshake_observed,
  two_instance_isolation_run,
  token_setting_same_file_export_test,
  state_change_then_fail_rollback_test,
  runtime_matrix_pin_test,
};

[[nodiscard]] std::string_view game_name(Game game);
[[nodiscard]] std::string_view claim_kind_name(ClaimKind kind);
[[nodiscard]] std::string_view gate_kind_name(GateKind kind);
// "<game>-<kind>".
[[nodiscard]] std::string claim_id(Game game, ClaimKind kind);
[[nodiscard]] std::string gate_id(Game game, GateKind kind);

struct ClientClaim {
  std::string id;  // must be claim_id(game, kind)
  std::string repository;
  std::optional<std::string> receipt;  // proves the claim; evidence that needs it must bind it
  Game game = Game::quon;
  ClaimKind kind = ClaimKind::readiness_hook;
};

// The client build the evidence was taken on.
struct Artifact {
  std::string client_version;
  std::string artifact_digest;
  std::string source_revision;
  Game game = Game::quon;
};

struct HandshakeEvidence {
  std::string nonce;
  std::string reported_version;  // as the client reported it in the handshake
};
struct IsolationEvidence {
  std::string host_os;
  std::string root_a;  // the data roots of the two instances
  std::string root_b;
  bool distinct_caches_observed = false;
};
struct TokenExportEvidence {
  std::string safe_setting;
  std::string exporter;
  std::uint32_t source_profile_opens = 0;  // how often the launcher opened the source profile
  bool canary_reached_launcher = false;
};
struct RollbackEvidence {
  std::uint64_t settings_generation = 0;
  bool old_client_reads_settings = false;
};
struct RuntimeMatrixEvidence {
  std::string os;
  std::string arch;
  std::uint32_t java_feature_version = 0;
  bool upper_bound_tested = false;
};
using Evidence =
    std::variant<HandshakeEvidence, IsolationEvidence, TokenExportEvidence, RollbackEvidence, RuntimeMatrixEvidence>;

struct Observation {
  Artifact artifact;
  Evidence evidence;
  GateKind gate = GateKind::nonce_handshake_observed;
};

struct CompletionDetails {
  std::vector<std::string> bound_receipts;  // receipts of the prerequisite claims
  std::string completed_by;
  std::string procedure;
  std::string log_location;
  std::string log_digest;
  std::string host;
  std::uint64_t completed_at = 0;  // Unix seconds
  std::string notes;
};

struct GateAbsent {};
struct GateObserved {
  Observation observation;
};
struct GateCompleted {
  Observation observation;
  CompletionDetails details;
};
using GateState = std::variant<GateAbsent, GateObserved, GateCompleted>;

struct GateRecord {
  std::string id;  // gate_id of its game and kind
  GateState state;
  Game game = Game::quon;
};

struct ClaimError {
  enum class Kind : std::uint8_t { invalid_claim, receipt_binding, prereq_coverage };
  Kind kind = Kind::prereq_coverage;
  std::string text;  // the message, or the claim id of a coverage failure
  friend bool operator==(const ClaimError&, const ClaimError&) = default;
};

// `PrereqCoverage { id: "quon-readiness-hook" }`, `InvalidClaim("...")`, ...
[[nodiscard]] std::string claim_error_text(const ClaimError& error);

struct GateInputError {
  enum class Kind : std::uint8_t {
    claim_id_mismatch,
    missing_claim,
    duplicate_claim,
    unexpected_claim,
    missing_gate,
    duplicate_gate,
    unexpected_gate,
    gate_game_mismatch,
    rejected_record,         // an observation or a completion that does not hold
    failed_prereq_coverage,  // message: the claim error's text
  };
  Kind kind = Kind::missing_claim;
  std::string id;
  std::string message;  // for the last two kinds
  friend bool operator==(const GateInputError&, const GateInputError&) = default;
};

enum class GateScope : std::uint8_t {
  runtime_matrix = 0,
  launch_readiness = 1,
  settings_import = 2,  // the migration's
  snapshot_restore = 3,
  everything = 4,
};

// The six claims of the client sources, none with a receipt.
[[nodiscard]] std::vector<ClientClaim> client_source_pins();
// The ten evidence gates, all absent.
[[nodiscard]] std::vector<GateRecord> required_gate_ids();

// The ids of the scope's gates that are not proven, in the scope's order;
// inputs that fail `gate_inputs_validate` leave every gate of the scope
// absent. Never fails and logs nothing.
[[nodiscard]] std::vector<std::string> gate_evidence_evaluate(GateScope scope, const std::vector<ClientClaim>& claims,
                                                              const std::vector<GateRecord>& gates);

[[nodiscard]] std::expected<void, GateInputError> gate_inputs_validate(const std::vector<ClientClaim>& claims,
                                                                       const std::vector<GateRecord>& gates);
[[nodiscard]] std::expected<std::pair<Game, GateKind>, std::string> gate_id_parse(std::string_view id);
[[nodiscard]] std::expected<void, std::string> evidence_rules_check(const Evidence& evidence, const Artifact& artifact,
                                                                    GateKind kind);
[[nodiscard]] std::expected<void, ClaimError> prerequisite_coverage_check(
    Game game, GateKind kind, const std::vector<std::string>& bound_receipts, const std::vector<ClientClaim>& claims);

}  // namespace launcher_core::game_client
