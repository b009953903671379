#include "stored_files/generation_placement.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_walk.hpp"

namespace launcher_core::stored_files {
namespace {

std::unexpected<protocol::CoreError> placement_failed(std::string_view step, const platform::IoError& error) {
  return protocol::io_failure(fmt::format("{}: {}", step, error.message()));
}

// The directory beneath `destination` that receives the file at `relative`,
// and the file's last name.
struct Landing {
  platform::IoResult<cap_dir::CapDir> dir;
  std::string_view name;
  std::string_view failed_step;
};

Landing landing_for(const cap_dir::CapDir& destination, std::string_view relative) {
  const auto slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {destination.duplicate(), relative, "generation dir open failed"};
  return {cap_dir::cap_open_dir_rel(destination, relative.substr(0, slash)), relative.substr(slash + 1),
          "generation dir create failed"};
}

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
  for (const std::string& relative : staged->files) {
    if (cancel.load())
      return std::unexpected(protocol::CoreError(protocol::CoreError::Cancelled{std::string(operation_id)}));
    Landing landing = landing_for(destination, relative);
    if (!landing.dir) return placement_failed(landing.failed_step, landing.dir.error());
    auto moved = staged_files == StagedFiles::flushed
                     ? move_flushed_within(fs, staging, relative, *landing.dir, landing.name)
                     : fs.install_fs_move_within(staging, relative, *landing.dir, landing.name);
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
