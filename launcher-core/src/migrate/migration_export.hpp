#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "json/value.hpp"
#include "migrate/source_root_binding.hpp"

// `migration-export.json`: what a legacy client home says it holds, written
// by the legacy game client at the root of its home. The reader never
// fails with an error: every problem is a not-migrated outcome whose detail
// the migration reports.
namespace launcher_core::migrate {

inline constexpr std::string_view kMigrationExportName = "migration-export.json";

// The most an export may hold. Its largest part is the artifact list; at
// about 1.2 KiB for the longest entry this admits tens of thousands of
// files, far beyond any release, and keeps a planted file from exhausting
// the owner.
inline constexpr std::size_t kMigrationExportLimit = std::size_t{32} << 20;

// A file the home holds, as the export lists it.
struct ExportArtifact {
  std::string path;    // relative to the home's root (export_artifact_path_valid)
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::uint64_t size = 0;
  friend bool operator==(const ExportArtifact&, const ExportArtifact&) = default;
};

// An accepted export.
struct MigrationExport {
  std::string game;     // "tamsel" or "quon"
  std::string channel;  // "live" or "beta"
  std::string profile;  // the client profile it was taken from; may be empty
  json::Object settings;
  std::vector<ExportArtifact> artifacts;  // in file order, duplicates kept
  std::uint64_t exported_at = 0;
  std::uint32_t schema = 1;
  friend bool operator==(const MigrationExport&, const MigrationExport&) = default;
};

// Why an export cannot be used; the detail is what a report shows
// ("unknown export schema 2: NOT MIGRATED", ...).
struct ExportNotMigrated {
  std::string detail;
  friend bool operator==(const ExportNotMigrated&, const ExportNotMigrated&) = default;
};

using ExportReading = std::expected<MigrationExport, ExportNotMigrated>;

// Reads an export from its bytes. A key of the wrong type counts as absent;
// of a key given twice the later counts; malformed artifact entries are
// skipped, never opened, and reported once as a warning (target
// `launcher_core::migrate`).
[[nodiscard]] ExportReading migration_export_from_bytes(std::string_view bytes);

// Reads `migration-export.json` directly under the bound root (a regular
// file with one name, recorded as the export) within its bound.
[[nodiscard]] ExportReading migration_export_parse(const SourceRootBinding& binding);

// As `migration_export_parse`, and refuses an export whose game and channel
// are not the source's: "export binds {}/{} but the source classifies as
// {}/{}: NOT MIGRATED".
[[nodiscard]] ExportReading migration_export_for_source(const SourceRootBinding& binding, std::string_view game,
                                                        std::string_view channel);

// True for a path the export may name: 1 to 1,024 bytes; not starting with
// "/", "\", "~/" or a drive letter and ":"; no NUL and no "\"; split at "/",
// no empty name and no "." or "..".
[[nodiscard]] bool export_artifact_path_valid(std::string_view path);

// The bytes of the regular file (one name, no link on the way) at
// `relative` under `dir`, only when there are exactly `size` of them and
// they hash to `sha256`; nothing otherwise, whatever the reason. Reads at
// most `size` + 1 bytes.
[[nodiscard]] std::optional<std::string> source_file_read_verified(const cap_dir::CapDir& dir,
                                                                   std::string_view relative, std::string_view sha256,
                                                                   std::uint64_t size);

}  // namespace launcher_core::migrate
