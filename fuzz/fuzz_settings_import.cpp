// Settings that come from elsewhere: a legacy settings file found in the
// working directory, and one game's settings brought in by a migration.
// Whatever they hold, what the import keeps must be a document the store
// can write and read back, and no launch argument outside the allowlist may
// get through.
//
// The first byte chooses, counting modulo 2 from 'a':
//   'a' the legacy file: the rest is the file's bytes, imported from disk;
//   'b' the migrated merge: the rest is {"game","channel","stored","imported"}
//       with the stored entry (as settings.json holds it, or null) and the
//       imported one.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "json/record_codec.hpp"
#include "platform/file_system.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/settings_validation.hpp"
#include "scratch_dir.hpp"
#include "seed_report.hpp"
#include "settings/launch_arg_allowlist.hpp"
#include "settings/legacy_settings_import.hpp"
#include "settings/migrated_settings_merge.hpp"

namespace j = launcher_core::json;
namespace p = launcher_core::protocol;
namespace settings = launcher_core::settings;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool allowed_client_arg(std::string_view arg) {
  return arg == "--disable-telemetry" || arg == "-disable-telemetry" || arg == "--safe-mode" || arg == "-safe-mode";
}

void require_allowlisted(const p::PerGameSettings& entry) {
  require(!entry.jvm_args);
  if (entry.client_args) {
    require(!entry.client_args->empty());
    for (const auto& arg : *entry.client_args) require(allowed_client_arg(arg));
  }
}

// The document is one the store would write, and its text reads back as
// the same document.
void require_storable(const p::LauncherSettings& document) {
  require(p::validate_settings_document(document).has_value());
  auto text = p::settings_document_text(document);
  require(text.has_value());
  auto again = j::from_text<p::LauncherSettings>(*text);
  require(again && *again == document);
}

void legacy_file(std::string_view bytes) {
  const auto path = fuzz_scratch::directory() / "settings.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto imported = settings::import_legacy_settings_file(platform::posix_file_system(), path.string());
  auto value = j::from_text<j::Value>(bytes);
  if (!value) {
    require(!imported && imported.error() == p::CoreError(p::CoreError::Serialization{value.error().display()}));
    return;
  }
  const j::Object* object = value->if_object();
  if (!object) {
    require(!imported && imported.error().is<p::CoreError::InvalidArgument>());
    return;
  }
  require(imported.has_value());
  fuzz_seed::accepted("legacy");
  require(imported->per_game.size() == 1 && imported->per_game.contains(std::string(settings::kLegacyGame)));
  for (const auto& [game, entry] : imported->per_game) {
    require(entry.channels == settings::legacy_game_channels(game));
    require_allowlisted(entry);
  }
  require_storable(*imported);

  // Another game gets its own channels, and the same values otherwise.
  auto other = settings::import_legacy_settings(*object, "quon");
  require(other.per_game.size() == 1 && other.per_game.at("quon").channels == settings::legacy_game_channels("quon"));
  (void)settings::allowlist_migrated_launch_args(other.per_game.at("quon"));
  require_storable(other);
}

struct MergeCase {
  std::string game;
  std::string channel;
  j::Value stored;
  j::Value imported;
};

// clang-format off
constexpr auto json_record(j::Tag<MergeCase>) {
  return j::record<MergeCase>("MergeCase", j::field("game", &MergeCase::game),
                              j::field("channel", &MergeCase::channel),
                              j::field("stored", &MergeCase::stored).defaulted(),
                              j::field("imported", &MergeCase::imported));
}
// clang-format on

bool sets_any_field(const p::PerGameSettings& e) {
  return e.scale || e.mode || e.hw_accel || e.jvm_args || e.client_args;
}

// The field of `merged` is the stored one when that was set, else the
// imported one, and it was reported filled exactly in that second case.
template <class F>
void require_field(std::string_view name, const F& stored, const F& imported, const F& merged,
                   const std::vector<std::string>& filled) {
  const bool reported = std::find(filled.begin(), filled.end(), name) != filled.end();
  if (stored) {
    require(merged == stored && !reported);
  } else {
    require(merged == imported && reported == imported.has_value());
  }
}

void migrated_merge(std::string_view text) {
  auto input = j::from_text<MergeCase>(text);
  if (!input) return;
  std::optional<p::PerGameSettings> stored;
  if (!input->stored.is_null()) {
    auto entry = p::read_per_game_entry(input->game, input->stored);
    if (!entry) return;
    stored = std::move(*entry);
  }
  auto read = j::from_value<p::PerGameSettings>(input->imported);
  if (!read) return;
  p::PerGameSettings imported = std::move(*read);

  // The caller filters the launch arguments before the merge sees them.
  const p::PerGameSettings unfiltered = imported;
  const auto counts = settings::allowlist_migrated_launch_args(imported);
  require_allowlisted(imported);
  require(counts.jvm_refused == (unfiltered.jvm_args ? unfiltered.jvm_args->size() : 0));
  require(counts.client_kept + counts.client_refused == (unfiltered.client_args ? unfiltered.client_args->size() : 0));
  require(counts.client_kept == (imported.client_args ? imported.client_args->size() : 0));

  // The checks the import makes before it touches a file.
  const std::string& game = input->game;
  const std::string& channel = input->channel;
  if (game.empty() || game.size() > 64 || (channel != "live" && channel != "beta")) return;
  if (!p::validate_per_game_settings(game, imported) || !sets_any_field(imported)) return;

  auto rendered = settings::render_settings_conflicts(stored ? &*stored : nullptr, game, channel, imported);
  if (auto* conflict = std::get_if<settings::SettingsConflict>(&rendered)) {
    require(stored.has_value());
    require(conflict->text.starts_with(fmt::format("settings conflict for {}/{}: ", p::shown_game_id(game), channel)));
    require(conflict->text.ends_with(" already set by another source; not overwriting"));
    fuzz_seed::accepted("conflict");
    return;
  }
  const auto& merged = std::get<settings::MergedSettingsEntry>(rendered);
  const p::PerGameSettings before = stored.value_or(p::PerGameSettings{});
  const auto& filled = merged.filled_keys;
  require_field("scale", before.scale, imported.scale, merged.entry.scale, filled);
  require_field("mode", before.mode, imported.mode, merged.entry.mode, filled);
  require_field("hw_accel", before.hw_accel, imported.hw_accel, merged.entry.hw_accel, filled);
  require_field("jvm_args", before.jvm_args, imported.jvm_args, merged.entry.jvm_args, filled);
  require_field("client_args", before.client_args, imported.client_args, merged.entry.client_args, filled);
  const auto& channels = merged.entry.channels;
  require(std::is_sorted(channels.begin(), channels.end()));
  require(std::find(channels.begin(), channels.end(), channel) != channels.end());
  const bool added = channels.size() != before.channels.size();
  require(merged.changed == (!filled.empty() || added));

  // A stored entry that the store accepted, merged with an import that
  // passed the same checks, is still one it accepts: the merge never has
  // to refuse what it built.
  require(p::validate_per_game_settings(game, merged.entry).has_value());
  p::LauncherSettings document;
  document.per_game.emplace(game, merged.entry);
  require_storable(document);
  fuzz_seed::accepted("merged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (static_cast<std::uint8_t>(data[0] - 'a') % 2 == 0)
    legacy_file(rest);
  else
    migrated_merge(rest);
  return 0;
}
