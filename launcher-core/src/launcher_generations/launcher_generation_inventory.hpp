#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "catalog/platform_words.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// A generation's build identity is its inventory identity: one SHA-256
// over the files of its inventory scope (launcher_generation_layout.hpp), computed
// from their names, sizes and contents and nothing else (no times, modes,
// directories or the root's own name). The receipt states it, the signed
// launcher release names it, and a generation placed by the self-update
// bears it as its directory name.
namespace launcher_core::launcher_generations {

// One file of a generation: its path from the scope's root ("/"-separated,
// UTF-8 with unreadable bytes replaced), its size and the lowercase
// hexadecimal SHA-256 of its content.
struct InventoryFile {
  std::string relative;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const InventoryFile&, const InventoryFile&) = default;
};

// The identity of a list of files, in any order: for each file in
// ascending byte order of `relative` (a path that is a prefix of another
// first), the bytes `relative`, 0x00, `size` in decimal, 0x00, `sha256`,
// 0x0A, all into one SHA-256; its 64 lowercase hexadecimal digits.
[[nodiscard]] std::string inventory_identity_digest(std::vector<InventoryFile> files);

// Every file of the scope of the generation `generation` for `os`, each
// hashed as it is read (nothing is held but its digest), in walk order.
// Refusals: a link anywhere (`InvalidArgument` "generation contains a link
// at {}"), an empty scope ("generation inventory is empty at {}"); `Io`
// "generation read failed at {}: {}", "generation entry read failed at {}:
// {}", "generation file read failed at {}: {}"; the scope's own (macOS).
[[nodiscard]] std::expected<std::vector<InventoryFile>, protocol::CoreError> launcher_generation_inventory(
    platform::Directory& generation, catalog::OsName os);

// `inventory_identity_digest` of `launcher_generation_inventory`.
[[nodiscard]] std::expected<std::string, protocol::CoreError> generation_inventory_identity(
    platform::Directory& generation, catalog::OsName os);

// The same for a generation named by its path (links along the path
// followed, none beneath it); a directory that cannot be opened: `Io`
// "generation read failed at {}: {}".
[[nodiscard]] std::expected<std::string, protocol::CoreError> generation_inventory_identity(
    platform::FileSystem& fs, const std::string& generation, catalog::OsName os);

}  // namespace launcher_core::launcher_generations
