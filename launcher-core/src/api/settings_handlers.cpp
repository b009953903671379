#include "api/handlers.hpp"
#include "owner_state/owner_state.hpp"
#include "protocol/settings_validation.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_test_gates.hpp"

// The settings commands. Lock order, always: the context's settings lock
// (held until the answer is built, so two settings commands of one owner
// never interleave), then `.settings.lock` (inside the store, released
// before the store returns), then the owner state lock (only to replace
// the settings snapshot and publish). Subscribers therefore see
// `SettingsChanged` only once the snapshot holds the new values.
namespace launcher_core::api {

namespace {

settings::SettingsStore store_of(const CommandContext& context) {
  return settings::SettingsStore(*context.root(), context.services().files);
}

// Outside the owner a context may lack a data root: no file is guessed.
protocol::CoreError no_data_root() { return protocol::CoreError::Io{"data dir not configured"}; }

}  // namespace

HandlerResult<protocol::GetSettingsResponse> handle_get_settings(CommandContext& context) {
  if (!context.root()) return std::unexpected(no_data_root());
  std::lock_guard settings_lock(context.settings_lock());
  auto loaded = settings::settings_load(store_of(context), settings::CallerLock::not_held);
  if (const auto& state = context.owner_state()) state->lock()->settings = loaded.settings;
  protocol::GetSettingsResponse response;
  static_cast<protocol::LauncherSettings&>(response) = loaded.settings;
  if (loaded.degraded) response.degraded = true;
  return response;
}

HandlerResult<protocol::SetSettingsResponse> handle_set_settings(CommandContext& context,
                                                                 protocol::SetSettingsRequest request) {
  // Refused before any lock or file is touched.
  if (auto check = protocol::validate_settings_patch(request); !check) return std::unexpected(check.error());
  if (!context.root()) return std::unexpected(no_data_root());
  std::lock_guard settings_lock(context.settings_lock());
  settings::settings_test_gate_before_update(request);
  auto updated = settings::settings_update(store_of(context), request);
  if (!updated) return std::unexpected(std::move(updated.error()));
  settings::settings_test_gate_after_update(request);
  if (const auto& shared = context.owner_state()) {
    auto state = shared->lock();
    state->settings = updated->settings;
    if (!updated->updated_keys.empty()) {
      state->publish_event(protocol::CoreEvent::SettingsChanged{updated->updated_keys});
    }
  }
  protocol::SetSettingsResponse response;
  static_cast<protocol::LauncherSettings&>(response.settings) = updated->settings;
  response.updated_keys = std::move(updated->updated_keys);
  return response;
}

}  // namespace launcher_core::api
