#pragma once
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "launch/launch_manifest.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// A client never runs from the shared install tree or runtime cache: each
// launch gets a private, read-only copy of its game files and its Java
// runtime under `<data root>/snapshots/<instance id>`, every byte checked
// against the signed manifest on the way in. The Java executable is written
// from the very bytes that were checked, and pinned by digest before and
// after the copy.
namespace launcher_core::launch {

// The inventory name of the Java executable on this host.
inline constexpr std::string_view kJavaInventoryName = "bin/java";

// A copy of `path` when it names an existing file (links followed), else
// `Io` "java is not a file: {}".
[[nodiscard]] std::expected<std::string, protocol::CoreError> java_file_check(platform::FileSystem& files,
                                                                              const std::string& path);

// The executable's digest against the inventory's.
[[nodiscard]] std::expected<void, protocol::CoreError> java_binary_pin(platform::FileSystem& files,
                                                                       const std::string& java_path,
                                                                       std::string_view expected_sha256,
                                                                       std::string_view operation_id);

struct SnapshotInputs {
  platform::FileSystem& files;
  std::string data_root;
  const LaunchManifest& manifest;
  std::string generation_dir;
  std::string java_path;
  bool system_java = false;  // the dev-mode system Java: no runtime copy
  std::string instance_id;
  std::string operation_id;
};

struct SnapshotPaths {
  std::string game_dir;   // snapshots/<id>/gen
  std::string java_path;  // snapshots/<id>/rt/bin/java, or the system Java as given
};

// On failure no snapshot is left behind.
[[nodiscard]] std::expected<SnapshotPaths, protocol::CoreError> java_snapshot_create(const SnapshotInputs& inputs);

// Copies `source` to a new `target` (parents created) while hashing it; a
// copy whose size or digest differs is removed and refused.
[[nodiscard]] std::expected<void, protocol::CoreError> snapshot_copy_verified(
    platform::FileSystem& files, const std::string& source, const std::string& target, std::uint64_t size,
    std::string_view sha256, std::string_view label, std::string_view operation_id);

// Best effort: write bits back on directories, then the whole tree removed,
// links inside removed as links and never followed.
void snapshot_remove(platform::FileSystem& files, const std::string& data_root, std::string_view instance_id);

// Removes every snapshot whose name is not in `keep`.
void snapshots_prune_orphans(platform::FileSystem& files, const std::string& data_root,
                             const std::set<std::string, std::less<>>& keep);

}  // namespace launcher_core::launch
