/*
 * Implements the install store handle and its helpers. Opening binds the root once and keeps the
 * outcome in a Shared block that every copy of the store points to. That block holds the binding
 * behind its own mutex, a lazily filled map of per-channel mutexes, the set of reservation keys,
 * the commit gate and the in-use answer. Directory helpers start from a fresh duplicate of the
 * bound root and open the game, then the channel, below it. Record commits, binding checks,
 * tolerant removal and byte comparison are small wrappers over the cap_dir layer.
 */
#include "install/install_store.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_errors.hpp"
#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "command_table/install_commands.hpp"
#include "platform/canonical_path.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::install {

// The generations folder is refused by name first, whatever is_safe_id says of it.
bool is_game_folder_name(std::string_view name) { return name != kLauncherGenerationsDir && text::is_safe_id(name); }

struct InstallStore::Shared {
  // Marks a root that could not be bound; the variant holds either the bound directory or this
  // marker.
  struct BindingFailed {};
  std::mutex binding_mutex;
  std::variant<cap_dir::CapDir, BindingFailed> binding;

  std::mutex locks_mutex;
  // Each lock is held by shared_ptr, so a caller keeps it valid after locks_mutex is released;
  // entries are never erased here.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<std::mutex>, std::less<>> channel_locks;

  std::mutex reservations_mutex;
  // Entries are added by install_reservation_enter and erased by the reservation's destructor.
  std::set<std::string> reservations;  // "game/channel/operation id": safe ids hold no "/"

  std::mutex commit_gate;

  // Const and set in the constructor, so it is read without any mutex.
  const GenerationInUse in_use;  // set once at opening

  Shared(std::variant<cap_dir::CapDir, BindingFailed> bound, GenerationInUse answer)
      : binding(std::move(bound)), in_use(std::move(answer)) {}
};

// A friend accessor, the only way the free functions here reach the shared block.
const std::shared_ptr<InstallStore::Shared>& store_shared(const InstallStore& store) { return store.shared_; }

InstallStore install_store_open(std::string root, platform::FileSystem& files, const platform::Clock& clock,
                                GenerationInUse in_use) {
  return install_store_open_with(std::move(root), stored_files::real_install_fs(files, clock), std::move(in_use));
}

InstallStore install_store_open_with(std::string root, std::shared_ptr<const stored_files::InstallFs> fs,
                                     GenerationInUse in_use) {
  // The root is bound once, at opening; a failure is kept as BindingFailed for the store's whole
  // life.
  auto bound = bind_directory(*fs->file_system, root);
  // Why binding failed is not kept: every later opening names the root.
  auto shared = bound
                    ? std::make_shared<InstallStore::Shared>(std::move(*bound), std::move(in_use))
                    : std::make_shared<InstallStore::Shared>(InstallStore::Shared::BindingFailed{}, std::move(in_use));
  return InstallStore(std::move(root), std::move(fs), std::move(shared));
}

bool InstallStore::generation_in_use(std::string_view game, std::string_view channel, std::string_view digest,
                                     std::uint64_t generation) const {
  // An empty answer means false for every generation.
  return shared_->in_use && shared_->in_use(game, channel, digest, generation);
}

platform::IoResult<cap_dir::CapDir> bind_directory(platform::FileSystem& files, std::string_view path) {
  // Example: for /a/b/c where only /a exists, "c" and then "b" are collected, /a is resolved, and
  // /b/c is appended to its final form.
  auto absolute = cap_dir::cap_absolute_path(path);
  if (!absolute) return std::unexpected(absolute.error());
  // The longest prefix that exists, in its final form; the names below it
  // are created by the bind.
  std::string prefix = *absolute;
  std::vector<std::string> missing;
  auto canonical = platform::canonical_path(prefix);
  // Only not-found walks up a level; any other error ends the loop and is returned below.
  while (!canonical && canonical.error().not_found()) {
    const auto slash = prefix.rfind('/');
    // Stops at "/" or at a path with no slash, where no shorter prefix is left to try.
    if (prefix.size() <= 1 || slash == std::string::npos) break;
    missing.push_back(prefix.substr(slash + 1));
    // A slash at index 0 means the parent is the filesystem root itself.
    prefix = slash == 0 ? std::string("/") : prefix.substr(0, slash);
    canonical = platform::canonical_path(prefix);
  }
  if (!canonical) return std::unexpected(canonical.error());
  std::string full = *canonical;
  // The missing names were collected deepest first, so they are appended in reverse.
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    // Avoids a doubled slash when the resolved prefix is "/".
    if (full.back() != '/') full += '/';
    full += *name;
  }
  return cap_dir::cap_bind_path(files, full, cap_dir::CreateMissing::yes);
}

platform::IoResult<cap_dir::CapDir> install_root_dir(const InstallStore& store) {
  auto& shared = *store_shared(store);
  std::lock_guard lock(shared.binding_mutex);
  // The duplicate is made under the mutex, and the caller works on its own handle outside it.
  if (const auto* root = std::get_if<cap_dir::CapDir>(&shared.binding)) return root->duplicate();
  return std::unexpected(platform::io_message(
      platform::IoKind::other, fmt::format("install root capability initialization failed: {}", store.root())));
}

std::shared_ptr<std::mutex> install_channel_lock(const InstallStore& store, std::string_view game,
                                                 std::string_view channel) {
  auto& shared = *store_shared(store);
  std::lock_guard lock(shared.locks_mutex);
  auto key = std::make_pair(std::string(game), std::string(channel));
  // The first request for a channel inserts an empty pointer, which is filled just below.
  auto& entry = shared.channel_locks[std::move(key)];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

std::mutex& install_commit_gate(const InstallStore& store) { return store_shared(store)->commit_gate; }

// Moving from a shared_ptr leaves it empty, so the moved-from guard's destructor erases nothing.
InstallReservation::InstallReservation(InstallReservation&& other) noexcept
    : shared_(std::move(other.shared_)), key_(std::move(other.key_)) {}

InstallReservation::~InstallReservation() {
  // A moved-from guard holds no claim.
  if (!shared_) return;
  std::lock_guard lock(shared_->reservations_mutex);
  shared_->reservations.erase(key_);
}

InstallResult<InstallReservation> install_reservation_enter(const InstallStore& store, std::string_view game,
                                                            std::string_view channel, std::string_view operation_id) {
  const auto& shared = store_shared(store);
  std::string key = fmt::format("{}/{}/{}", game, channel, operation_id);
  std::lock_guard lock(shared->reservations_mutex);
  // A false second from insert means the key is already held.
  if (!shared->reservations.insert(key).second) {
    return std::unexpected<CoreError>(CoreError::Conflict{
        fmt::format("install operation {} is already running on {}/{}", operation_id, game, channel)});
  }
  return InstallReservation(shared, std::move(key));
}

InstallResult<void> check_install_ids(std::string_view game, std::string_view channel) {
  if (!text::is_safe_id(game))
    return std::unexpected<CoreError>(
        CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name), "game is not a safe id"});
  if (!text::is_safe_id(channel)) {
    return std::unexpected<CoreError>(
        CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name), "channel is not a safe id"});
  }
  return {};
}

bool is_manifest_digest(std::string_view text) {
  // Exactly 64 characters, each a digit or a lower-case a to f.
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

CoreError io_context_error(std::string_view context, const platform::IoError& error) {
  return CoreError::Io{fmt::format("{}: {}", context, error.message())};
}

platform::IoResult<cap_dir::CapDir> open_record_dir(const InstallStore& store, std::string_view game,
                                                    std::string_view channel) {
  auto root = install_root_dir(store);
  if (!root) return root;
  // Creating each level lets records be written into a channel seen for the first time.
  auto game_dir = cap_dir::cap_open_or_create_dir(*root, game);
  if (!game_dir) return game_dir;
  return cap_dir::cap_open_or_create_dir(*game_dir, channel);
}

platform::IoResult<cap_dir::CapDir> open_channel_dir(const InstallStore& store, std::string_view game,
                                                     std::string_view channel) {
  auto root = install_root_dir(store);
  if (!root) return root;
  // Opening without creating, so a missing game or channel reaches the caller as not-found.
  auto game_dir = cap_dir::cap_open_child_dir(*root, game);
  if (!game_dir) return game_dir;
  return cap_dir::cap_open_child_dir(*game_dir, channel);
}

InstallResult<void> commit_record_file(const stored_files::InstallFs& fs, const cap_dir::CapDir& dir,
                                       std::string_view relative, std::string_view bytes) {
  if (auto written = fs.install_fs_write_under(dir, relative, bytes); !written) {
    return std::unexpected(io_context_error("record commit failed", written.error()));
  }
  return {};
}

InstallResult<std::string> install_channel_dir_bound(const InstallStore& store, std::string_view game,
                                                     std::string_view channel) {
  auto dir = open_channel_dir(store, game, channel);
  if (!dir) return std::unexpected(io_context_error("game path resolution refused", dir.error()));
  // cap_check_binding proves the path still names the directory just opened before the text is
  // handed out.
  if (auto bound = cap_dir::cap_check_binding(*dir); !bound) {
    return std::unexpected(io_context_error("game path binding changed", bound.error()));
  }
  return dir->path();
}

platform::IoResult<void> remove_child_tolerant(const cap_dir::CapDir& dir, std::string_view name) {
  auto removed = cap_dir::cap_remove_child(dir, name);
  // Missing counts as removed; any other failure gets exactly one more attempt.
  if (removed || removed.error().not_found()) return {};
  removed = cap_dir::cap_remove_child(dir, name);
  if (removed || removed.error().not_found()) return {};
  // The second failure is what the caller sees.
  return removed;
}

bool file_holds_bytes(const cap_dir::CapDir& dir, std::string_view relative, std::string_view bytes) {
  auto file = cap_dir::cap_open_regular_file(dir, relative, platform::FileAccess::read);
  // A missing file or one that is not a regular file answers false.
  if (!file) return false;
  auto held = platform::read_all(**file, bytes.size());
  return held && *held == bytes;
}

}  // namespace launcher_core::install
