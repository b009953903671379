/*
 * Binds a migration's source root to an open directory handle, and routes later reads through that
 * handle rather than through paths. Binding resolves the parent through canonical_path but opens
 * the root itself without following links. source_root_still_bound repeats the binding check to
 * refuse a root that changed during the run. Opens made through bound_source_open are appended,
 * with their purpose, to a shared record guarded by a mutex.
 */
#include "migrate/source_root_binding.hpp"

#include <fmt/format.h>

#include <utility>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_open.hpp"
#include "migrate/migration_sources.hpp"
#include "platform/canonical_path.hpp"
#include "platform/path_parts.hpp"

namespace launcher_core::migrate {
namespace {

protocol::CoreError io(std::string message) { return protocol::CoreError::Io{std::move(message)}; }

std::string unopenable(std::string_view path, const platform::IoError& error) {
  return fmt::format("migration source root unopenable ({}): {}", path, error.message());
}

}  // namespace

void OpenedFilesRecord::append(std::string path, SourceAccessPurpose purpose) {
  // Appending and reading take the same mutex; entries() returns a copy made under it, so callers
  // never see an append in progress.
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(path), purpose});
}

std::vector<OpenedFilesRecord::Entry> OpenedFilesRecord::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::expected<SourceRootBinding, protocol::CoreError> migration_source_root_bind(
    platform::FileSystem& fs, std::string_view path, std::shared_ptr<OpenedFilesRecord> opened) {
  auto absolute = cap_dir::cap_absolute_path(path);
  if (!absolute) return std::unexpected(io(unopenable(path, absolute.error())));
  // A path with no final name cannot be split into a parent and a directory name to open without
  // following.
  if (!path_final_name(*absolute)) {
    return std::unexpected(io(fmt::format("migration source root has no final component: {}", path)));
  }
  const auto parts = platform::split_path(*absolute);

  // Links above the root are resolved here; only the root's own name stays unresolved, for the
  // nofollow open below.
  auto parent_path = platform::canonical_path(parts.parent);
  if (!parent_path) return std::unexpected(io(unopenable(path, parent_path.error())));
  auto parent = cap_dir::cap_bind_path(fs, *parent_path, cap_dir::CreateMissing::no);
  if (!parent) return std::unexpected(io(unopenable(path, parent.error())));

  auto root = cap_dir::cap_open_dir_nofollow(*parent, parts.name);
  if (!root) {
    return std::unexpected(
        io(fmt::format("refusing linked or unopenable migration source root at {}: {}", path, root.error().message())));
  }
  // A failure here is an Io error, whereas the same check failing later in source_root_still_bound
  // is reported as Conflict.
  if (auto bound = cap_dir::cap_check_binding(*root); !bound) {
    return std::unexpected(io(fmt::format("migration source root unbindable: {}", bound.error().message())));
  }
  return SourceRootBinding{std::make_shared<const cap_dir::CapDir>(std::move(*root)), std::move(opened)};
}

std::expected<void, protocol::CoreError> source_root_still_bound(const SourceRootBinding& binding) {
  if (auto same = cap_dir::cap_check_binding(*binding.root); !same) {
    return std::unexpected(protocol::CoreError::Conflict{
        fmt::format("migration source root changed under the run (rebind refused): {}", same.error().message())});
  }
  return {};
}

platform::IoResult<std::unique_ptr<platform::OpenFile>> bound_source_open_unrecorded(const SourceRootBinding& binding,
                                                                                     std::string_view relative) {
  // Records nothing; a caller that uses this and still wants the open listed calls
  // record_source_open itself.
  return cap_dir::cap_open_regular_file(*binding.root, relative, platform::FileAccess::read);
}

void record_source_open(const SourceRootBinding& binding, std::string_view relative, SourceAccessPurpose purpose) {
  // With no record attached, the open goes unlisted; the path stored is the root's child path, not
  // the relative one.
  if (binding.opened) binding.opened->append(binding.root->child_path(relative), purpose);
}

platform::IoResult<std::unique_ptr<platform::OpenFile>> bound_source_open(const SourceRootBinding& binding,
                                                                          std::string_view relative,
                                                                          SourceAccessPurpose purpose) {
  auto file = bound_source_open_unrecorded(binding, relative);
  if (!file) return std::unexpected(file.error());
  // Recorded only after the open succeeds, so the record never lists a file that could not be
  // opened.
  record_source_open(binding, relative, purpose);
  return file;
}

platform::IoResult<std::string> bound_source_read(const SourceRootBinding& binding, std::string_view relative,
                                                  SourceAccessPurpose purpose, std::size_t limit) {
  auto file = bound_source_open(binding, relative, purpose);
  if (!file) return std::unexpected(file.error());
  return platform::read_all(**file, limit);
}

}  // namespace launcher_core::migrate
