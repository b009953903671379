/*
 * Decides whether a production migration may proceed: it evaluates the settings-import evidence
 * gates and refuses with NotImplemented when any gate relevant to the game lacks evidence.
 */
#include "migrate/client_evidence_gate.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "game_client/evidence_gates.hpp"

namespace launcher_core::migrate {

std::expected<void, protocol::CoreError> client_evidence_gate(ManifestFixture fixture, OwnerMode mode,
                                                              std::string_view game) {
  // Either short-circuit skips gate evaluation entirely.
  if (fixture == ManifestFixture::given || mode == OwnerMode::dev) return {};
  namespace cc = game_client;
  const auto absent =
      cc::gate_evidence_evaluate(cc::GateScope::settings_import, cc::client_source_pins(), cc::required_gate_ids());
  std::vector<std::string> missing;
  const std::string prefix = fmt::format("{}-", game);
  // An empty game keeps every absent id. Otherwise only ids starting with the game and a dash
  // count, e.g. "tamsel-" for tamsel.
  for (const auto& id : absent) {
    if (game.empty() || id.starts_with(prefix)) missing.push_back(id);
  }
  if (missing.empty()) return {};
  return std::unexpected(protocol::CoreError::NotImplemented{
      "migrate_existing", "plan_16",
      fmt::format("migration PENDING for '{}': required client evidence absent: {}",
                  game.empty() ? std::string_view("installed-launcher sources") : game, fmt::join(missing, ", "))});
}

}  // namespace launcher_core::migrate
