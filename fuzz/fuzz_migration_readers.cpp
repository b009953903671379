// What a migration reads from a legacy installation: the legacy client's
// export and an installed launcher's options file. Whatever they hold, an
// accepted export names only known games and channels and only artifact
// paths that stay inside the home, and the options bring in no launch
// argument outside the allowlist and only entries the settings store takes.
//
// The first byte chooses, counting modulo 2 from 'a':
//   'a' the rest is `migration-export.json`;
//   'b' the rest is an installed launcher's `settings.json`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "migrate/launcher_options_import.hpp"
#include "migrate/migration_export.hpp"
#include "protocol/settings_validation.hpp"
#include "seed_report.hpp"
#include "settings/legacy_settings_import.hpp"

namespace j = launcher_core::json;
namespace migrate = launcher_core::migrate;
namespace p = launcher_core::protocol;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool lower_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// No way out of the home, checked name by name apart from the rule itself.
bool stays_inside(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const auto name = path.substr(start, i - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = i + 1;
  }
  return true;
}

void migration_export(std::string_view bytes) {
  auto read = migrate::migration_export_from_bytes(bytes);
  const bool parses = j::from_text<j::Value>(bytes).has_value();
  if (!read) {
    require(!read.error().detail.empty());
    require(parses != read.error().detail.starts_with("export is not JSON ("));
    return;
  }
  require(parses);
  require(read->game == "tamsel" || read->game == "quon");
  require(read->channel == "live" || read->channel == "beta");
  require(read->schema == 1);
  for (const auto& artifact : read->artifacts) {
    require(migrate::export_artifact_path_valid(artifact.path));
    require(stays_inside(artifact.path));
    require(lower_hex(artifact.sha256));
  }
  fuzz_seed::accepted("export");
}

bool allowed_client_arg(std::string_view arg) {
  return arg == "--disable-telemetry" || arg == "-disable-telemetry" || arg == "--safe-mode" || arg == "-safe-mode";
}

void launcher_options(std::string_view bytes) {
  auto options = migrate::launcher_options_parse(bytes);
  if (!options) {
    require(options.error().is<p::CoreError::InvalidArgument>());
    return;
  }
  for (std::string_view game : {"tamsel", "quon"}) {
    auto mapped = migrate::launcher_options_for_game(*options, game);
    if (!mapped) continue;
    const auto& entry = mapped->entry;
    require(!entry.jvm_args);
    if (entry.client_args) {
      require(!entry.client_args->empty());
      for (const auto& arg : *entry.client_args) require(allowed_client_arg(arg));
    }
    require(entry.channels == launcher_core::settings::legacy_game_channels(game));
    require(p::validate_per_game_settings(game, entry).has_value());
    fuzz_seed::accepted("options");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (static_cast<std::uint8_t>(data[0] - 'a') % 2 == 0)
    migration_export(rest);
  else
    launcher_options(rest);
  return 0;
}
