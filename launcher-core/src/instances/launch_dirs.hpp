#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// The directories one launch hands to its client: a home, the client's data
// directory inside it, the session file it is told to use and the directory
// for its readiness acknowledgement. A profile home that is a link, or that
// the file system would also open under another spelling, is refused: the
// client writes there, and an alias would let it write elsewhere.
namespace launcher_core::instances {

struct LaunchDirs {
  std::string client_home;  // also `-Duser.home` and TAMSEL_LAUNCH_PROFILE_HOME
  std::string client_data_dir;
  std::string session_file;
  std::string ack_dir;
  std::string working_dir;
  // [client home, client data directory, acknowledgement directory].
  std::vector<std::string> launch_dirs;
};

// Where a supervisor puts its launches.
struct LaunchDirsRoot {
  platform::FileSystem& files;
  std::string data_root;
  // The user's own home, when the owner runs on the default data root;
  // the client then uses it as a normally installed client would.
  std::optional<std::string> client_home;
};

// Whether `path` exists, never following a link; a link there is a
// `Conflict` naming `label` ("game" or "profile").
[[nodiscard]] std::expected<bool, protocol::CoreError> profile_home_not_linked(platform::FileSystem& files,
                                                                               const std::string& path,
                                                                               std::string_view label);

// The existing profile directory must resolve to a last name spelled
// exactly as `profile`.
[[nodiscard]] std::expected<void, protocol::CoreError> profile_home_no_case_collision(const std::string& profile_dir,
                                                                                      std::string_view profile);

// Creates `path` and its missing parents for the owner alone (0700 at
// creation). An existing directory is not changed: one that another user
// owns or that others may write is refused instead.
[[nodiscard]] std::expected<void, protocol::CoreError> secure_launch_dir(platform::FileSystem& files,
                                                                         const std::string& path);

[[nodiscard]] std::expected<LaunchDirs, protocol::CoreError> launch_dirs_prepare(const LaunchDirsRoot& root,
                                                                                 std::string_view instance_id,
                                                                                 std::string_view game,
                                                                                 std::string_view profile,
                                                                                 std::string_view data_dir_name);

// `<instance id>.ack`: the name of an instance's acknowledgement folder in
// `<data root>/instances`.
[[nodiscard]] std::string ack_dir_name(std::string_view instance_id);

// Removes the acknowledgement folder of `instance_id` with whatever its
// client left in it, never following a link; once the instance is retired
// (or never started), nothing reads it again. Best effort.
void ack_dir_remove(platform::FileSystem& files, const std::string& data_root, std::string_view instance_id);

// The start-up check of a profile home named by a surviving instance's
// record: the profile id is admissible, no link on the way, and an existing
// profile directory is spelled as its id. Nothing is created or changed.
[[nodiscard]] std::expected<void, protocol::CoreError> recovered_profile_home(platform::FileSystem& files,
                                                                              const std::string& data_root,
                                                                              std::string_view game,
                                                                              std::string_view profile);

}  // namespace launcher_core::instances
