#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "migrate/migration_receipt_records.hpp"
#include "migrate/migration_sources.hpp"
#include "protocol/core_error.hpp"

// The migration receipt `migration-receipt.json` in the data root: read
// whole (within a bound), tolerated when corrupt, and replaced by a durable
// write. Every failure is `CoreError::Io` with a fixed text; nothing here is
// followed through a link.
namespace launcher_core::migrate {

inline constexpr std::string_view kMigrationReceiptName = "migration-receipt.json";

// The most a receipt may hold. It has an entry per game and channel (four
// today), each listing a release's files at most three times over (adopted,
// staged, missing) at a few hundred bytes a file: a receipt of even ten
// thousand files per release stays far below this. A larger one is no
// receipt this program wrote, and reads as corrupt.
inline constexpr std::size_t kMigrationReceiptLimit = std::size_t{64} << 20;

// How many temporary names one commit tries.
inline constexpr int kReceiptTempAttempts = 32;

// The key of a receipt entry: "<game>/<channel>".
[[nodiscard]] std::string migration_receipt_key(std::string_view game, std::string_view channel);

// The temporary name of a commit: "migration-receipt.json.tmp.<pid>.<counter>".
[[nodiscard]] std::string migration_receipt_temp_name(std::uint32_t pid, std::uint64_t counter);

// The process-wide counter the temporary names take their last part from:
// it starts at 0 and grows by one for every name tried.
[[nodiscard]] std::atomic<std::uint64_t>& migration_receipt_temp_counter();

// Binds the receipt directory. Without `create` an absent directory is
// none; with it, missing directories are created. Refusals (`Io`):
// "migration receipt directory unreadable: {}", "refusing linked migration
// receipt directory at {}" (a link or a non-directory at the path),
// "migration receipt directory refused: {}", "migration receipt directory
// rebound: {}".
[[nodiscard]] std::expected<std::optional<cap_dir::CapDir>, protocol::CoreError> migration_receipt_dir_bind(
    platform::FileSystem& fs, const std::string& dir, bool create);

// The receipt of `dir`: empty when the directory or the file is absent, and
// empty (with the warning "migration receipt corrupt or wrong schema;
// reconciling from destination bytes", target `launcher_core::migrate`)
// when the file is no receipt of schema 1 or is over the bound; the file
// is then left for the next commit to replace. A file that is a link, a
// hard link or no regular file, or that cannot be read: `Io` "migration
// receipt unreadable: {}".
[[nodiscard]] std::expected<MigrationReceiptFile, protocol::CoreError> migration_receipt_load(platform::FileSystem& fs,
                                                                                              const std::string& dir);

// Replaces the receipt durably: written compactly to a temporary file of
// its own (a name that exists, another writer's or a stray one, is passed
// over and left alone), synced, renamed over the receipt, and the directory
// synced. After a failure the previous receipt stands. `Io` refusals: those
// of the binding, "migration receipt temp refused: {}", "migration receipt
// temp namespace exhausted" (32 names taken), "migration receipt temp not
// durable: {}", "migration receipt commit failed: {}".
[[nodiscard]] std::expected<void, protocol::CoreError> migration_receipt_commit(platform::FileSystem& fs,
                                                                                const std::string& dir,
                                                                                const MigrationReceiptFile& receipt);

// Loads the receipt, puts `entry` under the target's game and channel (the
// entry of that key replaced whole, the others kept as read) and commits.
// The entry's source, label and kind come from the target, its export
// schema is 1 and `updated_at` is `now` (Unix seconds).
[[nodiscard]] std::expected<void, protocol::CoreError> migration_receipt_upsert(platform::FileSystem& fs,
                                                                                const std::string& dir,
                                                                                const MigrationTarget& target,
                                                                                MigrationReceiptEntry entry,
                                                                                std::uint64_t now);

}  // namespace launcher_core::migrate
