#pragma once
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/mount_table.hpp"
#include "protocol/core_error.hpp"

// Whether a running Linux launcher is the AppImage of the generation the
// self-update selects. An AppImage runs from a mount of itself below
// "/tmp/.mount_…": the running executable is a file inside that mount, the
// mount's source is the outer AppImage, and the generation beside the outer
// AppImage lists every inner file's digest in `inner-inventory.json`.
namespace launcher_core::launcher_generations {

inline constexpr std::string_view kAppImageMountPrefix = "/tmp/.mount_";
inline constexpr std::string_view kInnerInventoryName = "inner-inventory.json";
// An inventory of a few thousand inner files stays far below this.
inline constexpr std::size_t kInnerInventoryReadLimit = std::size_t{4} << 20;

// The generation directory of an outer AppImage: the path resolved
// (links followed), a regular file, whose folder holds a regular
// `build-identity.json` (links followed). `InvalidArgument`
// ("apply_self_update") "outer AppImage path does not resolve at {}" (the
// path as given), "outer AppImage is not a file at {}" (resolved), "outer
// AppImage path has no parent directory", "outer AppImage is not a
// generation (no build-identity.json at {})" (the folder).
[[nodiscard]] std::expected<std::string, protocol::CoreError> generation_dir_from_appimage(platform::FileSystem& fs,
                                                                                           const std::string& path);

// The source of the AppImage mount that holds `path`, from a table in the
// mountinfo layout: of the lines whose mount point (fifth field before the
// lone "-") begins with "/tmp/.mount_" and is `path` or one of its parents
// (by components), the longest mount point wins, the earlier line on a
// tie; its source is the second field after the "-". Fields are decoded
// with `mount_field_unescape`. None when no line matches.
[[nodiscard]] std::optional<std::string> appimage_mount_source(std::string_view table, std::string_view path);

// The path inside the mount of an executable at
// "/tmp/.mount_<anything>/<inner>": <inner>'s components joined by "/";
// none for any other path, or when nothing follows the mount.
[[nodiscard]] std::optional<std::string> appimage_inner_path(std::string_view executable);

// `inner-inventory.json`: one JSON object, inner path to the lowercase
// hexadecimal SHA-256 of that file (a repeated path keeps its last digest).
[[nodiscard]] std::optional<std::map<std::string, std::string>> inner_inventory_parse(std::string_view bytes);

// True only when every check holds, false otherwise (it never fails), in
// this order: the executable resolves to a regular file below
// "/tmp/.mount_"; the expected generation resolves; the outer AppImage (the
// one given, else the generation's entry point) resolves to a regular file
// whose generation (`generation_dir_from_appimage`) is the expected one; a
// mount that holds the executable has the outer AppImage as its source (an
// absolute source resolving to it, any other the same file name; no such
// mount, or no readable table, skips this); and the executable's digest is
// the one the generation's inner inventory gives its inner path (compared
// in constant time).
[[nodiscard]] bool appimage_generation_self_verify(platform::FileSystem& fs, const platform::MountTable& mounts,
                                                   const std::string& executable,
                                                   const std::string& expected_generation,
                                                   const std::optional<std::string>& outer_appimage);

}  // namespace launcher_core::launcher_generations
