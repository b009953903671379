#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// What every launcher generation directory holds, per platform: its entry
// point (the launcher executable a hand-off or an owner start runs), its
// receipt, and the part of it that its build identity covers.
//
//   windows  <gen>/tamsel-launcher.exe
//   linux    the one regular file directly in <gen> whose extension is
//            exactly "AppImage" (the outer AppImage)
//   macos    <gen>/Tamsel Games Launcher.app/Contents/MacOS/tamsel-launcher
//
// The receipt is <gen>/build-identity.json on every platform.
namespace launcher_core::launcher_generations {

inline constexpr std::string_view kReceiptName = "build-identity.json";
inline constexpr std::string_view kWindowsEntryPoint = "tamsel-launcher.exe";
inline constexpr std::string_view kMacBundle = "Tamsel Games Launcher.app";
inline constexpr std::string_view kMacBundleExecutable = "Contents/MacOS/tamsel-launcher";
inline constexpr std::string_view kAppImageExtension = "AppImage";

// The entry point of the generation at `generation`. Windows and macOS are
// joined without looking at the disk. Linux lists the directory and keeps
// the regular files (links followed: a link to a regular file counts, a
// directory never does) whose extension is exactly "AppImage"; failures:
// `Io` "generation read failed at {}: {}", "generation entry read failed:
// {}"; `InvalidArgument` "Linux generation has no outer AppImage at {}",
// "Linux generation has {} outer AppImages, expected exactly one".
[[nodiscard]] std::expected<std::string, protocol::CoreError> generation_entry_point(platform::FileSystem& fs,
                                                                                     const std::string& generation,
                                                                                     catalog::OsName os);

// The generation directory of a running entry point, from the path alone:
// its parent (Windows, Linux), or four levels up (macOS: executable,
// MacOS, Contents, bundle). `InvalidArgument` "upgrade child entry point
// has no parent directory", "macOS entry point is not inside
// Contents/MacOS", "macOS entry point is not inside a bundle", "macOS
// bundle is not inside a generation".
[[nodiscard]] std::expected<std::string, protocol::CoreError> generation_dir_from_entry_point(std::string_view entry,
                                                                                              catalog::OsName os);

// The parent directory of `path` as text, with the path's own rules: a
// trailing "/" and "." components do not count, the root and the empty
// path have none, and a bare name's parent is the empty path.
[[nodiscard]] std::optional<std::string> parent_path(std::string_view path);

// Which part of a generation its build identity covers: the tree beneath
// `root`, without the receipt at its top when `excludes_receipt`.
struct InventoryScope {
  std::unique_ptr<platform::Directory> root;
  bool excludes_receipt = false;
};

// Windows and Linux: the generation itself without its receipt. macOS: the
// bundle, which must be a directory (links followed), else
// `InvalidArgument` "macOS generation is missing {bundle} at {generation}".
[[nodiscard]] std::expected<InventoryScope, protocol::CoreError> generation_inventory_scope(
    platform::Directory& generation, catalog::OsName os);

}  // namespace launcher_core::launcher_generations
