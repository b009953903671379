#include <fmt/format.h>

#include "log/log.hpp"
#include "owner_state/internal/instance_files.hpp"
#include "owner_state/internal/record_files.hpp"
#include "owner_state/startup_recovery.hpp"
#include "platform/durable_write.hpp"
#include "text/utf8.hpp"

// Quarantined instance records: moving a record aside, and the instance
// ids the start-up sweep keeps because of them.
namespace launcher_core::owner_state {

namespace {

// Numbered names tried before a record is left where it is.
constexpr unsigned kQuarantineNameAttempts = 1000;

// "<stem>.<n>.json" for the n-th clash; the extension stays, so the record
// is still read and reserved at the next start.
std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  if (auto stem = internal::json_record_stem(name)) return fmt::format("{}.{}.json", *stem, n);
  return fmt::format("{}.{}", name, n);
}

bool quarantine_name_taken(platform::Directory& dir, std::string_view name) {
  auto info = dir.stat(name);
  return info || !info.error().not_found();
}

// The record's bytes under `dest` in `quarantine`, synced, before the
// original goes: a crash between leaves two copies, never none.
bool copy_into(platform::Directory& instances, std::string_view name, platform::Directory& quarantine,
               std::string_view dest) {
  auto content = instances.read_file(name, kInstanceRecordReadLimit);
  if (!content) return false;
  auto file = quarantine.create_file(dest, platform::kPrivateFileMode);
  if (!file) return false;
  if (!platform::write_all(**file, content->bytes) || !(*file)->sync() || !(*file)->close()) {
    (void)quarantine.unlink(dest);  // a partial copy is no record; the original stays
    return false;
  }
  return static_cast<bool>(quarantine.sync());
}

}  // namespace

namespace internal {

std::optional<std::string_view> json_record_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return std::nullopt;
  return name.substr(0, dot);
}

std::expected<instances::InstanceRecord, RecordReadFailure> read_instance_record(platform::Directory& dir,
                                                                                 std::string_view name) {
  auto content = dir.read_file(name, kInstanceRecordReadLimit);
  if (!content) return std::unexpected(RecordReadFailure{RecordReadFailure::Kind::io, content.error().reason()});
  auto record = instances::instance_record_read_json(content->bytes);
  if (!record) return std::unexpected(RecordReadFailure{RecordReadFailure::Kind::parse, record.error().display()});
  return std::move(*record);
}

}  // namespace internal

std::optional<std::string> quarantine_instance_record(platform::Directory& instances, std::string_view name) {
  (void)instances.make_dir(kQuarantineDir, platform::kPrivateDirMode);  // it may well exist
  auto quarantine = instances.open_dir(kQuarantineDir);
  if (!quarantine) return std::nullopt;
  platform::Directory& aside = **quarantine;

  for (unsigned n = 0; n < kQuarantineNameAttempts; ++n) {
    const std::string dest = numbered_name(name, n);
    // Never over an earlier record: both are evidence.
    if (quarantine_name_taken(aside, dest)) continue;
    // Synced where it lands, then where it left: the reservation it stands
    // for must not be undone by a power cut, and it is never lost on the
    // way.
    auto moved = platform::move_durably(instances, name, aside, dest, platform::Overwrite::no);
    if (!moved) {
      // Moved, but a sync failed: not known to be durable, so not trusted.
      if (!quarantine_name_taken(instances, name)) return std::nullopt;
      if (quarantine_name_taken(aside, dest)) continue;  // taken meanwhile
      if (!copy_into(instances, name, aside, dest)) return std::nullopt;
      if (!instances.unlink(name)) return std::nullopt;  // the copy stays
    }
    const std::string path = aside.child_path(dest);
    log::info(internal::kStateLogTarget, fmt::format("Quarantined uncertain instance record: {}", path));
    return path;
  }
  return std::nullopt;
}

std::set<std::string> startup_sweep(const OwnerState& state, platform::FileSystem& fs, const std::string& data_root) {
  std::set<std::string> keep;
  for (const auto& [id, record] : state.live_instances) keep.insert(id);
  for (const auto& [key, id] : state.quarantined_profiles()) keep.insert(id);
  for (const auto& [key, id] : state.quarantined_versions()) keep.insert(id);
  for (const auto& [key, id] : state.quarantined_runtimes()) keep.insert(id);

  auto root = fs.open_directory(data_root);
  if (!root) return keep;
  auto instances = (*root)->open_dir(kInstancesDir);
  if (!instances) return keep;
  auto quarantine = (*instances)->open_dir(kQuarantineDir);
  if (!quarantine) return keep;
  auto names = (*quarantine)->list();
  if (!names) return keep;
  for (const auto& name : *names) {
    auto stem = internal::json_record_stem(name);
    if (stem && !text::find_utf8_fault(*stem)) keep.insert(std::string(*stem));
  }
  return keep;
}

}  // namespace launcher_core::owner_state
