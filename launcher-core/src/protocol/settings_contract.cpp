#include "protocol/settings_contract.hpp"

namespace launcher_core::protocol {

std::vector<std::string> updated_keys_of(const SetSettingsRequest& patch) {
  std::vector<std::string> keys;
  if (patch.poll_minutes) keys.emplace_back("poll_minutes");
  if (patch.download_bandwidth_limit_kbps) keys.emplace_back("download_bandwidth_limit_kbps");
  if (patch.tray_on_close) keys.emplace_back("tray_on_close");
  if (patch.rollout_enrollment) keys.emplace_back("rollout_enrollment");
  if (patch.per_game) keys.emplace_back("per_game");
  return keys;
}

}  // namespace launcher_core::protocol
