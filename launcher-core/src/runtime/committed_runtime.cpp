/*
 * Decides whether a runtime already in the cache may be reused by proving its completion record
 * and its tree against the request's descriptor. The record named by the archive digest is read
 * and parsed, and its identity and inventory are compared with the descriptor. The digest
 * directory is then opened without following links and walked, and every inventoried file is
 * hashed again. Once the record parses, every mismatch comes from `CommittedCheck` and so carries
 * one operation and artifact. Only when all checks pass does the record become a
 * `CommittedRuntime`.
 */
#include "runtime/committed_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cap_dir/cap_walk.hpp"
#include "runtime/runtime_admission.hpp"
#include "stored_files/file_digest.hpp"

namespace launcher_core::runtime {
namespace {

// Holds the artifact text "runtime <digest>", so every mismatch raised in one check names the same
// runtime.
class CommittedCheck {
 public:
  explicit CommittedCheck(std::string_view digest) : artifact_(fmt::format("runtime {}", digest)) {}

  [[nodiscard]] std::unexpected<CoreError> mismatch(std::string expected, std::string found) const {
    return std::unexpected(CoreError(
        CoreError::VerificationMismatch{"resolve_runtime", artifact_, std::move(expected), std::move(found)}));
  }

 private:
  std::string artifact_;
};

}  // namespace

std::vector<RuntimeFile> sorted_inventory(const std::vector<RuntimeFile>& files) {
  std::vector<RuntimeFile> sorted = files;
  // A stable sort keeps entries with equal names in descriptor order. Names are compared as
  // `std::string`, byte by byte.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RuntimeFile& a, const RuntimeFile& b) { return a.name < b.name; });
  return sorted;
}

RuntimeResult<std::optional<CommittedRuntime>> check_committed_runtime(const RuntimeStore& store,
                                                                       const RuntimeRequest& request,
                                                                       const cap_dir::CapDir& cache_root) {
  const RuntimeDescriptor& d = request.descriptor;
  const std::string& digest = d.sha256;
  const CommittedCheck check(digest);

  auto text = cache_root.handle().read_file(runtime_completion_name(digest), kRuntimeCompletionReadLimit);
  if (!text) {
    // A missing record means the runtime is not committed, even when a tree named by the digest
    // exists. Any other read error is an Io failure.
    if (text.error().not_found()) return std::nullopt;
    return protocol::io_failure(fmt::format("runtime completion record read failed: {}", text.error().message()));
  }
  auto record = runtime_completion_read_json(text->bytes);
  if (!record) {
    return protocol::io_failure(
        fmt::format("runtime completion record is corrupt; refusing: {}", record.error().display()));
  }
  // Only schemas 1 and 2 are accepted. The version goes through `same_runtime_version` rather than
  // a plain text comparison.
  if ((record->schema != 1 && record->schema != 2) || record->archive_digest != digest ||
      record->archive_size != d.size || !same_runtime_version(record->version, d.version)) {
    return check.mismatch(fmt::format("digest={}/size={}/version={}", digest, d.size, d.version),
                          "completion record binds a different archive identity");
  }
  const std::vector<RuntimeFile> inventory = sorted_inventory(d.files);
  // Both the equality helper and the count must agree before the tree is looked at.
  if (!catalog::runtime_files_equal(record->files, inventory) || record->files.size() != inventory.size()) {
    return check.mismatch(fmt::format("{} authenticated runtime files", inventory.size()),
                          "completion inventory differs from the authenticated descriptor");
  }

  auto kind = cap_dir::cap_entry_kind(cache_root, digest);
  if (!kind)
    return protocol::io_failure(fmt::format("committed runtime unreadable; refusing: {}", kind.error().message()));
  // The kind is checked before opening, so a file or any other non-directory at the digest name is
  // refused as Io with its path.
  if (*kind != cap_dir::EntryKind::Dir) {
    return protocol::io_failure(
        fmt::format("refusing non-directory runtime entry at {}", cache_root.child_path(digest)));
  }
  // The directory is opened without following a link, so the walk and the hashing below stay
  // beneath the cache root.
  auto entry = cap_dir::cap_open_dir_nofollow(cache_root, digest, cap_dir::DirAccess::writable);
  if (!entry) {
    return protocol::io_failure(fmt::format("committed runtime unreadable; refusing: {}", entry.error().message()));
  }
  auto tree = cap_dir::cap_walk_tree(*entry);
  if (!tree)
    return protocol::io_failure(fmt::format("committed runtime scan failed; refusing: {}", tree.error().message()));
  // Any entry the walk reports as other than a regular file or directory refuses the runtime
  // before anything is hashed.
  if (!tree->others.empty()) {
    return check.mismatch("regular runtime files",
                          fmt::format("non-regular entries: {}", fmt::join(tree->others, ", ")));
  }
  // The walked paths form a set whose size must equal the inventory's. For example, 11 files
  // present against 10 inventoried is a mismatch even if all 10 hash correctly.
  const std::set<std::string, std::less<>> present(tree->files.begin(), tree->files.end());
  if (present.size() != inventory.size()) {
    return check.mismatch(fmt::format("{} inventoried files", inventory.size()),
                          fmt::format("{} files present", present.size()));
  }
  // Each inventoried file must be present and hash to its declared size and digest. The first
  // failure stops the check and names that file.
  for (const RuntimeFile& file : inventory) {
    std::string expected = fmt::format("size={}/sha256={}", file.size, file.sha256);
    if (!present.contains(file.name)) {
      return check.mismatch(std::move(expected), fmt::format("{}: missing from committed runtime", file.name));
    }
    auto measured = stored_files::verify_file_digest(*entry, file.name);
    if (!measured) {
      return check.mismatch(std::move(expected),
                            fmt::format("{}: unreadable: {}", file.name, measured.error().display()));
    }
    if (measured->size != file.size || measured->digest != file.sha256) {
      return check.mismatch(std::move(expected),
                            fmt::format("{}: size={}/sha256={}", file.name, measured->size, measured->digest));
    }
  }

  RuntimeCompletion committed = std::move(*record);
  // A schema 1 record never counts as having passed its smoke test, so the runtime still owes one.
  if (committed.schema == 1) committed.smoke_passed = false;
  // The resolved value comes from the store for this request, not from the record.
  return CommittedRuntime{std::move(committed), store.resolved(request)};
}

}  // namespace launcher_core::runtime
