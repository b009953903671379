#include "settings/launch_arg_allowlist.hpp"

#include <optional>
#include <string_view>

namespace launcher_core::settings {
namespace {

// The name an argument gives after its one or two leading dashes, or
// nothing for an argument without a dash. "---x" names "-x", which no
// allowed name matches.
std::optional<std::string_view> argument_name(std::string_view arg) {
  if (arg.starts_with("--")) return arg.substr(2);
  if (arg.starts_with("-")) return arg.substr(1);
  return std::nullopt;
}

bool is_allowed(std::string_view arg) {
  auto name = argument_name(arg);
  if (!name || name->find('=') != std::string_view::npos) return false;
  return *name == "disable-telemetry" || *name == "safe-mode";
}

}  // namespace

LaunchArgCounts allowlist_migrated_launch_args(protocol::PerGameSettings& entry) {
  LaunchArgCounts counts;
  if (entry.client_args) {
    std::vector<std::string> kept;
    for (auto& arg : *entry.client_args) {
      if (is_allowed(arg)) {
        kept.push_back(std::move(arg));
      } else {
        ++counts.client_refused;
      }
    }
    counts.client_kept = kept.size();
    if (kept.empty()) {
      entry.client_args.reset();
    } else {
      entry.client_args = std::move(kept);
    }
  }
  if (entry.jvm_args) counts.jvm_refused = entry.jvm_args->size();
  entry.jvm_args.reset();
  return counts;
}

}  // namespace launcher_core::settings
