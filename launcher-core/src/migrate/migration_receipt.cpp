/*
 * Reads and writes the migration receipt in a given directory. Loading binds the directory without
 * creating it and opens the file as a regular file. It reads at most kMigrationReceiptLimit and
 * treats an oversized, unparsable or non-schema-1 file as an empty receipt after a warning.
 * Committing binds with creation, writes the whole serialized receipt to a fresh temporary name
 * and publishes it durably over the receipt's name. Upsert is load, then replace one entry, then
 * commit.
 */
#include "migrate/migration_receipt.hpp"

#include <fmt/format.h>

#include <utility>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_open.hpp"
#include "install/install_store.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "migrate/migrate_log.hpp"
#include "migrate/unfollowed_path.hpp"
#include "platform/current_process.hpp"
#include "platform/durable_write.hpp"

namespace launcher_core::migrate {
namespace {

// Returning an empty receipt means the next upsert commits only the entry it adds, so the entries
// of the unreadable file are not carried over.
MigrationReceiptFile corrupt() {
  log::warn(kMigrateLogTarget, "migration receipt corrupt or wrong schema; reconciling from destination bytes");
  return {};
}

// Writes `bytes` to the first free temporary name, synced and closed; its
// name.
std::expected<std::string, protocol::CoreError> write_temp(const cap_dir::CapDir& dir, std::string_view bytes) {
  // The pid and the process-wide counter keep the temporary names of this process apart from each
  // other and from those of other processes.
  const std::uint32_t pid = platform::current_process_id();
  for (int attempt = 0; attempt < kReceiptTempAttempts; ++attempt) {
    // The counter advances even for a name that turns out to exist, so this process never tries
    // the same name twice.
    std::string temp = migration_receipt_temp_name(pid, migration_receipt_temp_counter()++);
    // Which step the write reached, to tell a name that was never created
    // from a file that was not made durable.
    platform::DurableStep reached = platform::DurableStep::create;
    // The callback only records the last step reached, returning true every time, so a failure can
    // be placed before or after the file was created.
    auto written = platform::write_durable_temp_as(dir.handle(), temp, bytes, platform::kPrivateFileMode,
                                                   [&](platform::DurableStep step) {
                                                     reached = step;
                                                     return true;
                                                   });
    if (written) return temp;
    // A failure past the create step ends the commit instead of trying another name.
    if (reached != platform::DurableStep::create)
      return migration_io_failure("migration receipt temp not durable", written.error());
    // Somebody else's temporary file, or a stray one of a crash: left as
    // it is, and the next name tried.
    if (written.error().kind() == platform::IoKind::already_exists) continue;
    // Any create error other than already_exists ends the commit; only an existing name moves on
    // to the next attempt.
    return migration_io_failure("migration receipt temp refused", written.error());
  }
  // Reached only when all 32 names already existed.
  return protocol::io_failure("migration receipt temp namespace exhausted");
}

}  // namespace

std::string migration_receipt_key(std::string_view game, std::string_view channel) {
  return fmt::format("{}/{}", game, channel);
}

std::string migration_receipt_temp_name(std::uint32_t pid, std::uint64_t counter) {
  return fmt::format("{}.tmp.{}.{}", kMigrationReceiptName, pid, counter);
}

std::atomic<std::uint64_t>& migration_receipt_temp_counter() {
  // A function-local static, so every call in the process shares one counter, initialized once.
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::expected<std::optional<cap_dir::CapDir>, protocol::CoreError> migration_receipt_dir_bind(platform::FileSystem& fs,
                                                                                              const std::string& dir,
                                                                                              bool create) {
  // The path is checked without following a link, so a link at `dir` is seen as a non-directory
  // and refused below.
  auto info = stat_unfollowed(fs, dir);
  if (!info) {
    // Only not_found is tolerated; without `create` it means there is no receipt yet, while with
    // it the binding below makes the directory.
    if (!info.error().not_found()) return migration_io_failure("migration receipt directory unreadable", info.error());
    if (!create) return std::nullopt;
  } else if (info->kind != platform::EntryKind::directory) {
    return protocol::io_failure(fmt::format("refusing linked migration receipt directory at {}", dir));
  }
  auto bound = install::bind_directory(fs, dir);
  if (!bound) return migration_io_failure("migration receipt directory refused", bound.error());
  // The bound handle is checked once more, and a failed check is refused as a rebound directory.
  if (auto same = cap_dir::cap_check_binding(*bound); !same)
    return migration_io_failure("migration receipt directory rebound", same.error());
  return std::optional<cap_dir::CapDir>(std::move(*bound));
}

std::expected<MigrationReceiptFile, protocol::CoreError> migration_receipt_load(platform::FileSystem& fs,
                                                                                const std::string& dir) {
  auto bound = migration_receipt_dir_bind(fs, dir, false);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // An absent directory gives an empty receipt, with no warning.
  if (!*bound) return MigrationReceiptFile{};
  auto file = cap_dir::cap_open_regular_file(**bound, kMigrationReceiptName, platform::FileAccess::read);
  if (!file) {
    if (file.error().not_found()) return MigrationReceiptFile{};
    return migration_io_failure("migration receipt unreadable", file.error());
  }
  auto bytes = platform::read_all(**file, kMigrationReceiptLimit);
  if (!bytes) {
    if (bytes.error().too_large()) return corrupt();
    return migration_io_failure("migration receipt unreadable", bytes.error());
  }
  auto receipt = migration_receipt_file_read_json(*bytes);
  // A parse failure and a schema other than 1 are treated alike: an empty receipt after the
  // warning.
  if (!receipt || receipt->schema != 1) return corrupt();
  return std::move(*receipt);
}

std::expected<void, protocol::CoreError> migration_receipt_commit(platform::FileSystem& fs, const std::string& dir,
                                                                  const MigrationReceiptFile& receipt) {
  const std::string bytes = migration_receipt_file_write_json(receipt);
  // `create` is true here, so a commit makes the receipt directory when it is missing, unlike a
  // load.
  auto bound = migration_receipt_dir_bind(fs, dir, true);
  if (!bound) return std::unexpected(std::move(bound.error()));
  const cap_dir::CapDir& receipts = **bound;
  auto temp = write_temp(receipts, bytes);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // Renamed over the receipt's own name, never written through it, and the
  // directory synced so that the new receipt survives a crash.
  if (auto published = platform::publish_durable_temp(receipts.handle(), *temp, kMigrationReceiptName); !published) {
    return migration_io_failure("migration receipt commit failed", published.error());
  }
  return {};
}

std::expected<void, protocol::CoreError> migration_receipt_upsert(platform::FileSystem& fs, const std::string& dir,
                                                                  const MigrationTarget& target,
                                                                  MigrationReceiptEntry entry, std::uint64_t now) {
  auto receipt = migration_receipt_load(fs, dir);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  // These fields are always overwritten from the target and the time, whatever the caller set in
  // them.
  entry.source_home = path_label(target.source);
  entry.label = target.label;
  entry.source_kind = std::string(json::word_of(target.kind));
  entry.export_schema = 1;
  entry.updated_at = now;
  // insert_or_assign replaces an existing entry of the same key whole; for example, a completed
  // entry for "g/c" becomes uncompleted if the new entry says so.
  receipt->entries.insert_or_assign(migration_receipt_key(target.game, target.channel), std::move(entry));
  // The whole receipt is written back, with the other entries exactly as they were loaded.
  return migration_receipt_commit(fs, dir, *receipt);
}

}  // namespace launcher_core::migrate
