/*
 * Builds a generation's inventory by walking its scope and hashing each non-directory entry,
 * refusing links and scopes with no files. From that list, the identity digest sorts files by path
 * and hashes one framed record per file. The generation_inventory_identity overloads chain the
 * two, and the path overload first opens the directory. The receipt is skipped only at the scope's
 * top, and only when the scope says so.
 */
#include "launcher_generations/launcher_generation_inventory.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "crypto/sha256.hpp"
#include "launcher_generations/internal/walk_wording.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "protocol/self_update_errors.hpp"
#include "stored_files/file_digest.hpp"
#include "text/lower_hex.hpp"
#include "text/utf8.hpp"

namespace launcher_core::launcher_generations {
namespace {

// The first template words a directory that cannot be opened or listed; the second words a failed
// look at a single entry.
constexpr internal::WalkTexts kInventoryWalk{"generation read failed at {0}: {1}",
                                             "generation entry read failed at {0}: {1}"};

// The content of one file streamed through SHA-256.
std::expected<InventoryFile, protocol::CoreError> hash_file(const platform::TreeEntry& entry) {
  auto read_failed = [&](const platform::IoError& error) {
    return protocol::io_failure(
        fmt::format("generation file read failed at {}: {}", entry.dir.child_path(entry.name), error.reason()));
  };
  auto file = entry.dir.open_file(entry.name, platform::FileAccess::read);
  if (!file) return read_failed(file.error());
  auto hashed = stored_files::hash_open_file(**file);
  if (!hashed) return read_failed(hashed.error().error);
  return InventoryFile{text::utf8_lossy(entry.relative), hashed->size, std::move(hashed->digest)};
}

}  // namespace

// The vector is taken by value, so sorting never reorders the caller's list, and stable_sort keeps
// equal paths in input order.
std::string inventory_identity_digest(std::vector<InventoryFile> files) {
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(files.begin(), files.end(),
                   [](const InventoryFile& a, const InventoryFile& b) { return a.relative < b.relative; });
  crypto::Sha256 identity;
  for (const InventoryFile& file : files) {
    identity.update(file.relative);
    // The NUL separators keep fields apart: without them, name "x1" with size 2 and name "x" with
    // size 12 would both feed "x12".
    identity.update(std::string_view("\0", 1));
    identity.update(fmt::format("{}", file.size));
    identity.update(std::string_view("\0", 1));
    identity.update(file.sha256);
    identity.update("\n");
  }
  return text::lower_hex(identity.finish());
}

std::expected<std::vector<InventoryFile>, protocol::CoreError> launcher_generation_inventory(
    platform::Directory& generation, catalog::OsName os) {
  auto scope = generation_inventory_scope(generation, os);
  if (!scope) return std::unexpected(std::move(scope.error()));
  std::vector<InventoryFile> files;
  auto visit = [&](const platform::TreeEntry& entry) -> std::expected<void, protocol::CoreError> {
    // Links are checked before the receipt skip, so even a link named as the receipt is refused.
    if (entry.info.kind == platform::EntryKind::symlink) {
      return std::unexpected(protocol::self_update_refusal(
          fmt::format("generation contains a link at {}", entry.dir.child_path(entry.name))));
    }
    // relative is measured from the scope root, so only a receipt directly at the top matches; one
    // deeper in the tree is hashed like any file.
    if (scope->excludes_receipt && entry.relative == kReceiptName) return {};
    auto file = hash_file(entry);
    if (!file) return std::unexpected(std::move(file.error()));
    files.push_back(std::move(*file));
    return {};
  };
  if (auto walked = internal::walk_worded(*scope->root, kInventoryWalk, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  // A scope holding only directories, or only the skipped receipt, counts as empty.
  if (files.empty()) {
    return std::unexpected(
        protocol::self_update_refusal(fmt::format("generation inventory is empty at {}", scope->root->path())));
  }
  return files;
}

std::expected<std::string, protocol::CoreError> generation_inventory_identity(platform::Directory& generation,
                                                                              catalog::OsName os) {
  auto files = launcher_generation_inventory(generation, os);
  if (!files) return std::unexpected(std::move(files.error()));
  return inventory_identity_digest(std::move(*files));
}

std::expected<std::string, protocol::CoreError> generation_inventory_identity(platform::FileSystem& fs,
                                                                              const std::string& generation,
                                                                              catalog::OsName os) {
  // Only opening the directory can fail here; everything after it goes through the Directory
  // overload.
  auto dir = fs.open_directory(generation);
  if (!dir) {
    return protocol::io_failure(fmt::format("generation read failed at {}: {}", generation, dir.error().reason()));
  }
  return generation_inventory_identity(**dir, os);
}

}  // namespace launcher_core::launcher_generations
