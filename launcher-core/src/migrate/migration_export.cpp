/*
 * Reads and validates the legacy client's `migration-export.json`. The file is read through the
 * source binding and parsed into a MigrationExport, and each listed artifact is validated on its
 * own. A bad entry is counted and skipped rather than refusing the whole export. Every failure
 * becomes an ExportNotMigrated detail, never an error. A separate reader fetches one listed file
 * only when its size and SHA-256 match what the export claims.
 */
#include "migrate/migration_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "cap_dir/cap_open.hpp"
#include "crypto/sha256.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "migrate/migrate_log.hpp"

namespace launcher_core::migrate {
namespace {

constexpr std::size_t kArtifactPathLimit = 1024;

ExportReading not_migrated(std::string detail) { return std::unexpected(ExportNotMigrated{std::move(detail)}); }

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> whole_number(const json::Value* value) {
  // Negative, fractional or non-number values, and a missing key, all come back empty, so callers
  // treat them as absent.
  const json::Number* n = value ? value->if_number() : nullptr;
  if (!n || n->kind != json::Number::Kind::u64) return std::nullopt;
  return n->u;
}

// Returns null both for a missing key and for a value that is not a string.
const std::string* text_of(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value ? value->if_string() : nullptr;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::optional<ExportArtifact> artifact_of(const json::Value& element) {
  const json::Object* entry = element.if_object();
  if (!entry) return std::nullopt;
  const std::string* path = text_of(*entry, "path");
  const std::string* sha256 = text_of(*entry, "sha256");
  const auto size = whole_number(entry->find("size"));
  if (!path || !sha256 || !size || !export_artifact_path_valid(*path)) return std::nullopt;
  // Digests of either letter case are accepted and stored lowercase, so equal digests compare
  // equal as strings.
  if (sha256->size() != 64 || !std::all_of(sha256->begin(), sha256->end(), is_hex)) return std::nullopt;
  std::string lower(*sha256);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ExportArtifact{*path, std::move(lower), *size};
}

// The artifacts that pass, in order, and how many did not.
std::vector<ExportArtifact> artifacts_of(const json::Value* listed, std::size_t& malformed) {
  std::vector<ExportArtifact> artifacts;
  const json::Array* elements = listed ? listed->if_array() : nullptr;
  if (!elements) return artifacts;
  artifacts.reserve(elements->size());
  for (const json::Value& element : *elements) {
    if (auto artifact = artifact_of(element)) {
      artifacts.push_back(std::move(*artifact));
    } else {
      ++malformed;
    }
  }
  return artifacts;
}

}  // namespace

bool export_artifact_path_valid(std::string_view path) {
  if (path.empty() || path.size() > kArtifactPathLimit) return false;
  // Rejects absolute and home-relative forms before looking at components.
  if (path.front() == '/' || path.front() == '\\' || path.starts_with("~/")) return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  // Catches drive forms such as "C:data". The below-0x80 test stops a locale from counting a high
  // byte as a letter.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      static_cast<unsigned char>(path[0]) < 0x80) {
    return false;
  }
  std::size_t start = 0;
  // Walks the "/"-separated names. "data/pak0" passes, while "a//b", "a/./b" and a trailing "a/"
  // fail, each on an empty or dot name.
  while (true) {
    const auto slash = path.find('/', start);
    const auto name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

ExportReading migration_export_from_bytes(std::string_view bytes) {
  auto value = json::from_text<json::Value>(bytes);
  if (!value) return not_migrated(fmt::format("export is not JSON ({}): NOT MIGRATED", value.error().display()));
  const json::Object* object = value->if_object();
  if (!object) return not_migrated("export must be a JSON object");

  // Only schema 1 is understood. A missing, negative or fractional schema is refused before
  // anything else is read.
  const auto schema = whole_number(object->find("schema"));
  if (!schema) return not_migrated("export lacks a numeric schema");
  if (*schema != 1) return not_migrated(fmt::format("unknown export schema {}: NOT MIGRATED", *schema));
  const std::string* game = text_of(*object, "game");
  if (!game) return not_migrated("export lacks a game");
  const std::string* channel = text_of(*object, "channel");
  if (!channel) return not_migrated("export lacks a channel");

  MigrationExport accepted;
  if (const std::string* profile = text_of(*object, "profile")) accepted.profile = *profile;
  // A missing or non-whole timestamp becomes 0 instead of refusing the export.
  accepted.exported_at = whole_number(object->find("exported_at")).value_or(0);
  // Settings of any non-object type are dropped, leaving the default empty object.
  if (const json::Value* settings = object->find("settings"); settings && settings->if_object()) {
    accepted.settings = *settings->if_object();
  }
  std::size_t malformed = 0;
  accepted.artifacts = artifacts_of(object->find("artifacts"), malformed);
  // Reported before the game and channel are judged, so an export refused
  // for them still shows what else was wrong with it.
  if (malformed > 0) {
    log::warn(kMigrateLogTarget,
              fmt::format("migration export lists {} malformed blob entries; skipping (never opening)", malformed));
  }

  // Game and channel must come from these fixed sets. The strings are copied into the result only
  // after both pass.
  if (*game != "tamsel" && *game != "quon") {
    return not_migrated(fmt::format("export names unknown game '{}': NOT MIGRATED", *game));
  }
  if (*channel != "live" && *channel != "beta") {
    return not_migrated(fmt::format("export names unknown channel '{}': NOT MIGRATED", *channel));
  }
  accepted.game = *game;
  accepted.channel = *channel;
  return accepted;
}

ExportReading migration_export_parse(const SourceRootBinding& binding) {
  auto bytes =
      bound_source_read(binding, kMigrationExportName, SourceAccessPurpose::export_file, kMigrationExportLimit);
  if (!bytes) {
    // Missing and unreadable are told apart in the detail; the underlying read error is not
    // carried further.
    if (bytes.error().not_found()) return not_migrated("client export unavailable (missing): NOT MIGRATED");
    return not_migrated("client export unavailable (unreadable): NOT MIGRATED");
  }
  return migration_export_from_bytes(*bytes);
}

ExportReading migration_export_for_source(const SourceRootBinding& binding, std::string_view game,
                                          std::string_view channel) {
  auto read = migration_export_parse(binding);
  // The game and channel comparison applies only to a parsed export; a parse refusal passes
  // through with its own detail.
  if (read && (read->game != game || read->channel != channel)) {
    return not_migrated(fmt::format("export binds {}/{} but the source classifies as {}/{}: NOT MIGRATED", read->game,
                                    read->channel, game, channel));
  }
  return read;
}

std::optional<std::string> source_file_read_verified(const cap_dir::CapDir& dir, std::string_view relative,
                                                     std::string_view sha256, std::uint64_t size) {
  // Refuses sizes that reach size_t's maximum before the cast, so the count handed to read_all
  // cannot be truncated.
  if (size >= std::numeric_limits<std::size_t>::max()) return std::nullopt;
  auto file = cap_dir::cap_open_regular_file(dir, relative, platform::FileAccess::read);
  if (!file) return std::nullopt;
  auto bytes = platform::read_all(**file, static_cast<std::size_t>(size));
  // A short read, an over-long read and a hash mismatch are all folded into the same empty result.
  if (!bytes || bytes->size() != size || crypto::sha256_hex(*bytes) != sha256) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace launcher_core::migrate
