/*
 * Persists the checker state. The directory chain is created first, then the compact JSON goes
 * through the store's atomic record write. The path is joined without doubling a trailing slash,
 * so "root/" and "root" both name root/update-checker.json.
 */
#include <fmt/format.h>

#include "cap_dir/cap_bind.hpp"
#include "checker/checker_state.hpp"
#include "stored_files/record_write.hpp"

namespace launcher_core::checker {

std::expected<void, protocol::CoreError> checker_state_save(const std::string& dir, const install::InstallStore& store,
                                                            const CheckerState& state) {
  // Creation comes first because the atomic write needs the directory to exist for its temporary
  // sibling.
  if (auto made = cap_dir::create_dir_all_walk(store.files(), dir); !made) {
    return std::unexpected(protocol::CoreError(
        protocol::CoreError::Io{fmt::format("update-checker dir create failed: {}", made.error().reason())}));
  }
  const std::string path =
      dir.ends_with('/') ? dir + std::string(kCheckerStateFile) : fmt::format("{}/{}", dir, kCheckerStateFile);
  return stored_files::write_record_atomic(store.fs(), path, checker_state_write_json(state));
}

}  // namespace launcher_core::checker
