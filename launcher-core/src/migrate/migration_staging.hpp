#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "cap_dir/cap_folders.hpp"
#include "install/staged_identities.hpp"
#include "protocol/core_error.hpp"

// The migration's staging: verified byte-exact copies of the files a
// release adopts from a legacy home, kept under the data root in
// `migration-staging/<game>/<channel>/<manifest digest>/` at each
// artifact's own name, so that a later attempt or run can use them without
// the legacy home, and so that the install takes each as its own staged
// file (a move, install/ready_artifacts.hpp). A copy is written to a
// temporary file of its own first, hashed as it is written, synced, and
// renamed over its name; a copy that no longer verifies is replaced the
// same way, never written through. The identity a copy had once synced
// (install::FileIdentity) vouches for the digest it was written with until
// it moves. Nothing is followed through a link.
namespace launcher_core::migrate {

inline constexpr std::string_view kMigrationStagingDir = "migration-staging";

// True for a text that can stand as one name in a path: 1 to 256 bytes,
// none of "/", "\" and NUL, and neither "." nor "..".
[[nodiscard]] bool is_safe_path_component(std::string_view text);

// Binds the staging directory of a release, creating what is missing. The
// game and the channel must each be one path name ("migration staging
// game/channel refused"), the digest 64 lowercase hexadecimal characters
// ("migration staging digest refused"). Further `Io` refusals: "migration
// staging directory unreadable: {}", "refusing linked migration staging
// directory at {}", "migration staging directory refused: {}", "migration
// staging directory rebound: {}".
[[nodiscard]] std::expected<cap_dir::CapDir, protocol::CoreError> migration_staging_bind(platform::FileSystem& fs,
                                                                                         const std::string& data_root,
                                                                                         std::string_view game,
                                                                                         std::string_view channel,
                                                                                         std::string_view digest);

// The staging directory of a release as it stands, nothing created or
// followed on the way; none when it is absent or cannot be opened.
[[nodiscard]] std::optional<cap_dir::CapDir> migration_staging_find(platform::FileSystem& fs,
                                                                    const std::string& data_root, std::string_view game,
                                                                    std::string_view channel, std::string_view digest);

// Whether a plain regular file of `size` bytes stands at `rel` (its bytes
// are not read).
[[nodiscard]] bool staged_copy_sized(const cap_dir::CapDir& staging, std::string_view rel, std::uint64_t size);

// Bytes on their way into staging: a new file under a temporary name in
// the staging directory (a name no artifact can have, so an interrupted
// copy is never taken for a staged one). Removed when the value goes,
// unless it was moved to an artifact's name. The staging directory must
// outlive it.
class IncomingCopy {
 public:
  // "migration staged copy refused: {}" when no temporary file can be made.
  [[nodiscard]] static std::expected<IncomingCopy, protocol::CoreError> create(const cap_dir::CapDir& staging);

  IncomingCopy(IncomingCopy&&) noexcept;
  IncomingCopy& operator=(IncomingCopy&&) noexcept;
  IncomingCopy(const IncomingCopy&) = delete;
  IncomingCopy& operator=(const IncomingCopy&) = delete;
  ~IncomingCopy();

  // Where the bytes go, until `finish`.
  [[nodiscard]] platform::WritableFile& file() const { return *file_; }
  // Syncs the file, takes its identity and closes it: "migration staged
  // copy not durable: {}".
  [[nodiscard]] std::expected<void, protocol::CoreError> finish();
  // The identity of the finished file.
  [[nodiscard]] const install::FileIdentity& identity() const { return identity_; }

 private:
  struct Place;
  IncomingCopy(std::unique_ptr<Place> place, std::unique_ptr<platform::WritableFile> file);

  std::unique_ptr<Place> place_;
  std::unique_ptr<platform::WritableFile> file_;
  install::FileIdentity identity_;

  friend std::expected<install::FileIdentity, protocol::CoreError> stage_copy(const cap_dir::FolderEntry&,
                                                                              IncomingCopy&, std::string_view,
                                                                              std::uint64_t, bool);
};

// What one pass of `reclaim_incoming_copies` removed and left, as paths.
struct IncomingCopiesReclaim {
  std::vector<std::string> removed;
  std::vector<std::string> failures;  // what kept the pass from looking, or a copy left for the next pass
  friend bool operator==(const IncomingCopiesReclaim&, const IncomingCopiesReclaim&) = default;
};

// Removes, from every release's staging, the incoming copies of migrations
// that no longer run: a migration cut short while it copied (its owner
// killed) leaves them, and each would otherwise count against the room of
// every later run. A copy's name ("~incoming.<pid>.<n>") says whose it is:
// a copy of another process was left by an owner that ended (only the
// owner holding the data root's lock migrates into it, so the caller must
// be that owner), and one of this process is a running migration's only
// while its `IncomingCopy` lives. Nothing else is taken for one: a name of
// another shape, or a directory, stays. A failure to look into the staging
// other than "not found" keeps every copy for this pass; a copy that cannot
// be removed stays for the next; both are reported and logged, as is each
// removal.
[[nodiscard]] IncomingCopiesReclaim reclaim_incoming_copies(platform::FileSystem& fs, const std::string& data_root);

// What stands at a staged copy's name.
enum class StagedCopyState : std::uint8_t {
  verified,  // a regular file with one name, of the size, hashing to the digest
  absent,    // nothing, or a directory on the way is missing
  differs,   // a regular file with other bytes, or one that cannot be read
  refused,   // something that is no plain regular file: a link, a directory, a hard link
};

struct StagedCopyCheck {
  StagedCopyState state = StagedCopyState::absent;
  platform::IoError refusal;       // why, for `refused`
  install::FileIdentity identity;  // of the copy read, for `verified`
};

// Checks the copy at `rel` against `sha256` and `size`, reading at most one
// byte more than `size`.
[[nodiscard]] StagedCopyCheck staged_copy_check(const cap_dir::CapDir& staging, std::string_view rel,
                                                std::string_view sha256, std::uint64_t size);

// Makes `at` (a copy's name in its folder of the staging,
// cap_dir::FolderCursor) hold the finished incoming bytes (`size` bytes
// hashing to `sha256`): a copy there that verifies is kept; otherwise the
// bytes are renamed over it (the incoming file itself when `last_use`, else
// a synced copy of it). The identity of the copy it then holds. `Io`
// refusals: "migration staged copy tampered: {}" (something that is no
// plain regular file stands there), "migration staged copy not durable:
// {}". The new name is durable once the staging is synced
// (migration_staging_sync).
[[nodiscard]] std::expected<install::FileIdentity, protocol::CoreError> stage_copy(const cap_dir::FolderEntry& at,
                                                                                   IncomingCopy& incoming,
                                                                                   std::string_view sha256,
                                                                                   std::uint64_t size, bool last_use);

// Makes the names of the copies staged so far durable: every directory of
// the staging synced once (cap_dir::cap_sync_tree), which also refuses a
// staging that holds anything but plain files and directories: "migration
// staged copy not durable: {}".
[[nodiscard]] std::expected<void, protocol::CoreError> migration_staging_sync(const cap_dir::CapDir& staging);

// Removes the staging directory of a release with everything in it, links
// as links; an absent one is success.
[[nodiscard]] platform::IoResult<void> migration_staging_remove(platform::FileSystem& fs, const std::string& data_root,
                                                                std::string_view game, std::string_view channel,
                                                                std::string_view digest);

}  // namespace launcher_core::migrate
