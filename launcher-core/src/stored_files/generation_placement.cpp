#include "stored_files/generation_placement.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <utility>

#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_walk.hpp"

namespace launcher_core::stored_files {
namespace {

std::unexpected<protocol::CoreError> placement_failed(std::string_view step, const platform::IoError& error) {
  return protocol::io_failure(fmt::format("{}: {}", step, error.message()));
}

// The directory beneath `destination` that receives the files of one
// staged directory: the walk gives a directory's files one after the
// other, so it is opened (or made) once for them all. Made directories are
// durable with the destination's tree (sync_stage_tree).
class Landing {
 public:
  explicit Landing(const cap_dir::CapDir& destination) : destination_(&destination) {}

  // The directory for the file at `relative`, and the file's last name.
  std::expected<std::pair<const cap_dir::CapDir*, std::string_view>, protocol::CoreError> at(
      std::string_view relative) {
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) return std::pair{destination_, relative};
    const std::string_view folder = relative.substr(0, slash);
    if (!dir_ || folder != folder_) {
      dir_.reset();
      auto made = cap_dir::cap_open_dir_rel(*destination_, folder, cap_dir::NewDirs::synced_with_tree);
      if (!made) return placement_failed("generation dir create failed", made.error());
      dir_.emplace(std::move(*made));
      folder_ = folder;
    }
    return std::pair{&*dir_, relative.substr(slash + 1)};
  }

 private:
  const cap_dir::CapDir* destination_;
  std::string folder_;
  std::optional<cap_dir::CapDir> dir_;
};

}  // namespace

std::expected<void, protocol::CoreError> place_generation(const InstallFs& fs, const cap_dir::CapDir& staging,
                                                          const cap_dir::CapDir& destination,
                                                          const std::atomic<bool>& cancel,
                                                          std::string_view operation_id, StagedFiles staged_files) {
  auto staged = cap_dir::cap_walk_tree(staging);
  if (!staged) return placement_failed("stage scan failed", staged.error());
  if (!staged->others.empty()) {
    return protocol::io_failure(
        fmt::format("staging contains non-regular entries: {}", fmt::join(staged->others, ", ")));
  }
  Landing landing(destination);
  for (const std::string& relative : staged->files) {
    if (cancel.load())
      return std::unexpected(protocol::CoreError(protocol::CoreError::Cancelled{std::string(operation_id)}));
    auto to = landing.at(relative);
    if (!to) return std::unexpected(std::move(to.error()));
    const auto [dir, name] = *to;
    auto moved = staged_files == StagedFiles::flushed ? move_flushed_within(fs, staging, relative, *dir, name)
                                                      : fs.install_fs_move_within(staging, relative, *dir, name);
    if (!moved) {
      return placement_failed("generation place failed", moved.error());
    }
  }
  return {};
}

std::expected<void, protocol::CoreError> sync_stage_tree(const cap_dir::CapDir& dir) {
  if (auto synced = cap_dir::cap_sync_tree(dir); !synced)
    return placement_failed("stage dir sync failed", synced.error());
  return {};
}

}  // namespace launcher_core::stored_files
