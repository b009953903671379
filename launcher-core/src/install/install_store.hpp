#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"
#include "stored_files/install_fs.hpp"

// The handle of one install root (`<data root>/installs`): the bound root
// directory, the install file system, one lock per game channel, the
// install reservations and the commit gate. The owner opens one store at
// start and shares it; copies share everything but the root path text.
//
// Layout beneath the root, per game channel `<game>/<channel>/`:
//   activation.json, activation.journal.json   the activation record and its journal
//   manifests/, manifests-dev/                  the manifest cache
//   versions/<digest>/<generation>/             placed generations
//   completion-<digest>-<generation>.json       their completion records
//   staging/<operation_id>/                     one install's staging
//
// Lock order: a channel lock first; while it is held the commit gate may
// be taken, and opening a directory takes the root-binding mutex for the
// moment of duplicating the root handle. Channel locks are not re-entrant:
// the operations that take one must not be called while holding it.
// Every operation does blocking file work: call it from a worker thread or
// the blocking pool.
namespace launcher_core::install {

using protocol::CoreError;
template <class T>
using InstallResult = std::expected<T, CoreError>;

// Whether a running or starting game client may still read the placed
// generation (digest, generation) of a game channel; the owner answers it
// from the instances it supervises. Asked with no install lock held.
using GenerationInUse = std::function<bool(std::string_view game, std::string_view channel, std::string_view digest,
                                           std::uint64_t generation)>;

// The self-update's folder beside the games under the install root; never
// a game.
inline constexpr std::string_view kLauncherGenerationsDir = "launcher-generations";

// Whether a folder name under the install root (or the game half of a
// "<game>/<channel>" key) can name a game: a safe id that is not the
// self-update's generations folder.
[[nodiscard]] bool is_game_folder_name(std::string_view name);

class InstallStore {
 public:
  // The install root as given to `install_store_open`.
  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const stored_files::InstallFs& fs() const { return *fs_; }
  // The file layer beneath the install file system.
  [[nodiscard]] platform::FileSystem& files() const { return *fs_->file_system; }
  [[nodiscard]] const platform::Clock& clock() const { return *fs_->clock; }
  // Whether an instance may still read the generation; false for every
  // generation when the store was opened without an answer (no owner, so
  // no instance).
  [[nodiscard]] bool generation_in_use(std::string_view game, std::string_view channel, std::string_view digest,
                                       std::uint64_t generation) const;

  struct Shared;  // the binding, locks, reservations and gate all copies share

 private:
  friend InstallStore install_store_open_with(std::string root, std::shared_ptr<const stored_files::InstallFs> fs,
                                              GenerationInUse in_use);
  friend const std::shared_ptr<Shared>& store_shared(const InstallStore& store);
  InstallStore(std::string root, std::shared_ptr<const stored_files::InstallFs> fs, std::shared_ptr<Shared> shared)
      : root_(std::move(root)), fs_(std::move(fs)), shared_(std::move(shared)) {}

  std::string root_;
  std::shared_ptr<const stored_files::InstallFs> fs_;
  std::shared_ptr<Shared> shared_;
};

// Opens the store of `root` over the real install file system built on
// `files` and `clock` (which must outlive every copy). Never fails: a root that cannot
// be bound is remembered, and every directory opened beneath it then
// fails with "install root capability initialization failed: {root}".
// `in_use` is what the reclaim of unused generations asks (the owner's
// instances); none means no instance runs.
[[nodiscard]] InstallStore install_store_open(std::string root, platform::FileSystem& files,
                                              const platform::Clock& clock, GenerationInUse in_use = {});
// The same over a given install file system (tests replace its slots).
[[nodiscard]] InstallStore install_store_open_with(std::string root, std::shared_ptr<const stored_files::InstallFs> fs,
                                                   GenerationInUse in_use = {});

// Binds a directory path the operator named: made absolute lexically, its
// longest existing prefix resolved to its final form (links along it
// followed, so a root under a linked directory binds), the missing names
// appended and created, and the result bound name by name without
// following links (cap_bind_path).
[[nodiscard]] platform::IoResult<cap_dir::CapDir> bind_directory(platform::FileSystem& files, std::string_view path);

// A fresh handle on the bound root; the binding's own handle is never
// handed out, so nobody works on files while holding the binding mutex.
[[nodiscard]] platform::IoResult<cap_dir::CapDir> install_root_dir(const InstallStore& store);

// The lock of one game channel, created on first use and kept for the
// store's life; not yet locked. Every read-modify-write of the channel's
// state happens under it.
[[nodiscard]] std::shared_ptr<std::mutex> install_channel_lock(const InstallStore& store, std::string_view game,
                                                               std::string_view channel);

// Taken by the install commit around its activation, inside the channel
// lock.
[[nodiscard]] std::mutex& install_commit_gate(const InstallStore& store);

// One install operation's claim on a game channel; leaving it (dropping the
// guard) frees the operation id for that channel again.
class InstallReservation {
 public:
  InstallReservation(InstallReservation&& other) noexcept;
  InstallReservation& operator=(InstallReservation&&) = delete;
  InstallReservation(const InstallReservation&) = delete;
  ~InstallReservation();

 private:
  friend InstallResult<InstallReservation> install_reservation_enter(const InstallStore&, std::string_view,
                                                                     std::string_view, std::string_view);
  InstallReservation(std::shared_ptr<InstallStore::Shared> shared, std::string key)
      : shared_(std::move(shared)), key_(std::move(key)) {}
  std::shared_ptr<InstallStore::Shared> shared_;
  std::string key_;
};

// Enters (game, channel, operation id). The same id already entered on the
// channel is `Conflict` "install operation {} is already running on {}/{}":
// the two would share one staging directory, and the second would empty
// the first's.
[[nodiscard]] InstallResult<InstallReservation> install_reservation_enter(const InstallStore& store,
                                                                          std::string_view game,
                                                                          std::string_view channel,
                                                                          std::string_view operation_id);

// `InvalidArgument` {"install_update", "game is not a safe id"}, then the
// same for "channel"; the command text is the same whatever checks.
[[nodiscard]] InstallResult<void> check_install_ids(std::string_view game, std::string_view channel);

// Exactly 64 characters of 0-9 and a-f: upper case is not a digest.
[[nodiscard]] bool is_manifest_digest(std::string_view text);

// `CoreError::Io` "{context}: {I/O error text}".
[[nodiscard]] CoreError io_context_error(std::string_view context, const platform::IoError& error);

// `<root>/<game>/<channel>`, each created when missing (a plain directory
// required); ids are the caller's to check.
[[nodiscard]] platform::IoResult<cap_dir::CapDir> open_record_dir(const InstallStore& store, std::string_view game,
                                                                  std::string_view channel);
// The same directory, never created; not-found keeps its kind.
[[nodiscard]] platform::IoResult<cap_dir::CapDir> open_channel_dir(const InstallStore& store, std::string_view game,
                                                                   std::string_view channel);

// Replaces the record at `relative` beneath `dir` atomically and durably;
// `Io` "record commit failed: {}".
[[nodiscard]] InstallResult<void> commit_record_file(const stored_files::InstallFs& fs, const cap_dir::CapDir& dir,
                                                     std::string_view relative, std::string_view bytes);

// The channel directory's path, after proving that the path still names
// the directory opened: `Io` "game path resolution refused: {}" or "game
// path binding changed: {}". No id check.
[[nodiscard]] InstallResult<std::string> install_channel_dir_bound(const InstallStore& store, std::string_view game,
                                                                   std::string_view channel);

// Removes the child `name`, whatever it is; missing is success; one other
// failure is followed by exactly one more attempt, whose outcome stands.
[[nodiscard]] platform::IoResult<void> remove_child_tolerant(const cap_dir::CapDir& dir, std::string_view name);

// Whether the regular file at `relative` holds exactly `bytes`; any
// failure answers false. Reads at most one byte more than `bytes`.
[[nodiscard]] bool file_holds_bytes(const cap_dir::CapDir& dir, std::string_view relative, std::string_view bytes);

}  // namespace launcher_core::install
