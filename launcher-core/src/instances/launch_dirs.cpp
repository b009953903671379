/*
 * Prepares the directories of one launch and checks the profile homes named by recovered records.
 * `launch_dirs_prepare` picks one of two layouts: a profile home under `<data
 * root>/profiles/<game>/<profile>`, or an existing client home given by the root. Both layouts put
 * the acknowledgement folder at `<data root>/instances/<id>.ack`. The profile layout checks for
 * links before and after creating directories, then checks the directory's spelling, then creates
 * and secures each launch directory. Metadata is read through the parent's directory handle, so
 * the last component itself is examined.
 */
#include "instances/launch_dirs.hpp"

#include <fmt/format.h>

#include "instances/instance_ids.hpp"
#include "platform/canonical_path.hpp"
#include "platform/directory_tree.hpp"
#include "platform/owner_only.hpp"
#include "platform/path_parts.hpp"
#include "text/safe_id.hpp"
#include "text/utf8.hpp"

namespace launcher_core::instances {

namespace {

using protocol::CoreError;

std::string last_component(const std::string& path) { return platform::split_path(path).name; }

// Opens the parent and stats the name inside it; a failure to open the parent, such as a missing
// parent, comes back as that open's error.
std::expected<platform::EntryInfo, platform::IoError> stat_no_follow(platform::FileSystem& files,
                                                                     const std::string& path) {
  const auto [parent, name] = platform::split_path(path);
  auto dir = files.open_directory(parent);
  if (!dir) return std::unexpected(dir.error());
  return (*dir)->stat(name);
}

// Turns a create failure into an Io error naming the path; unlike `secure_launch_dir`, nothing
// here checks who owns the result.
std::expected<void, CoreError> create_profile_dirs(platform::FileSystem& files, const std::string& path) {
  if (auto made = files.create_directories(path, platform::kPrivateDirMode); !made) {
    return std::unexpected(CoreError::Io{fmt::format("dir create failed for {}: {}", path, made.error().reason())});
  }
  return {};
}

// Checks the game directory first, then the profile directory, because a link at the game level
// would redirect every profile beneath it. A missing directory passes, since only the error case
// of each result is used.
std::expected<void, CoreError> check_profile_links(platform::FileSystem& files, const std::string& game_dir,
                                                   const std::string& profile_dir) {
  if (auto game = profile_home_not_linked(files, game_dir, "game"); !game) return std::unexpected(game.error());
  if (auto profile = profile_home_not_linked(files, profile_dir, "profile"); !profile) {
    return std::unexpected(profile.error());
  }
  return {};
}

// With data root "/d", game "g" and profile "p", the home is "/d/profiles/g/p/home", the session
// file is "/d/profiles/g/p/home/supervisor.session", and the home is also the working directory.
std::expected<LaunchDirs, CoreError> prepare_profile_layout(platform::FileSystem& files, const std::string& data_root,
                                                            std::string ack_dir, std::string_view game,
                                                            std::string_view profile, std::string_view data_dir_name) {
  const std::string game_dir = fmt::format("{}/profiles/{}", data_root, game);
  const std::string profile_dir = fmt::format("{}/{}", game_dir, profile);
  if (auto checked = check_profile_links(files, game_dir, profile_dir); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto made = create_profile_dirs(files, profile_dir); !made) return std::unexpected(made.error());
  // Again on what now exists: a link planted between the check and the
  // creation must not become the home.
  if (auto checked = check_profile_links(files, game_dir, profile_dir); !checked) {
    return std::unexpected(checked.error());
  }
  // The spelling can only be checked once the directory exists, so this check comes after creation
  // and the second link check.
  if (auto spelled = profile_home_no_case_collision(profile_dir, profile); !spelled) {
    return std::unexpected(spelled.error());
  }
  LaunchDirs dirs;
  dirs.client_home = profile_dir + "/home";
  dirs.client_data_dir = fmt::format("{}/{}", dirs.client_home, data_dir_name);
  dirs.session_file = dirs.client_home + "/supervisor.session";
  dirs.ack_dir = std::move(ack_dir);
  // The home is secured before the data directory inside it, and the first failure stops the rest;
  // each directory is created if missing and must then pass the owner check.
  for (const std::string* dir : {&dirs.client_home, &dirs.client_data_dir, &dirs.ack_dir}) {
    if (auto secured = secure_launch_dir(files, *dir); !secured) return std::unexpected(secured.error());
  }
  dirs.working_dir = dirs.client_home;
  return dirs;
}

std::expected<LaunchDirs, CoreError> prepare_client_home_layout(platform::FileSystem& files,
                                                                const std::string& client_home, std::string ack_dir,
                                                                std::string_view data_dir_name) {
  // This layout requires the home to be an absolute path that can already be opened; the home is
  // neither created nor owner-checked. Only the data directory below it is created, and the
  // session file and working directory live in that data directory rather than in the home.
  if (!client_home.starts_with('/') || !files.open_directory(client_home)) {
    return std::unexpected(CoreError::Io{fmt::format("client home {} is not an existing directory", client_home)});
  }
  LaunchDirs dirs;
  dirs.client_home = client_home;
  dirs.client_data_dir = fmt::format("{}/{}", client_home, data_dir_name);
  if (auto made = create_profile_dirs(files, dirs.client_data_dir); !made) return std::unexpected(made.error());
  dirs.ack_dir = std::move(ack_dir);
  if (auto secured = secure_launch_dir(files, dirs.ack_dir); !secured) return std::unexpected(secured.error());
  dirs.session_file = dirs.client_data_dir + "/session";
  dirs.working_dir = dirs.client_data_dir;
  return dirs;
}

}  // namespace

// Gives false for a missing path and true for any present entry that is not a link, a regular file
// included; any other metadata failure becomes an Io error.
std::expected<bool, CoreError> profile_home_not_linked(platform::FileSystem& files, const std::string& path,
                                                       std::string_view label) {
  auto info = stat_no_follow(files, path);
  if (!info) {
    if (info.error().not_found()) return false;
    return std::unexpected(
        CoreError::Io{fmt::format("{} home metadata failed for {}: {}", label, path, info.error().reason())});
  }
  if (info->kind == platform::EntryKind::symlink) {
    return std::unexpected(CoreError::Conflict{
        fmt::format("{} home {} is a symlink or junction; refusing aliased mutable home", label, path)});
  }
  return true;
}

std::expected<void, CoreError> profile_home_no_case_collision(const std::string& profile_dir,
                                                              std::string_view profile) {
  // A failure to canonicalize, including a missing directory, is an Io error; callers reach this
  // only for a directory they have just created or found.
  auto canonical = platform::canonical_path(profile_dir);
  if (!canonical) {
    return std::unexpected(CoreError::Io{
        fmt::format("profile home canonicalize failed for {}: {}", profile_dir, canonical.error().reason())});
  }
  const std::string last = last_component(*canonical);
  // The last component of the canonical path must equal `profile` byte for byte; an empty or
  // non-UTF-8 last name is refused as the same Conflict.
  if (last.empty() || !text::is_valid_utf8(last) || last != profile) {
    return std::unexpected(CoreError::Conflict{fmt::format(
        "profile home {} resolves to a filesystem-equivalent name; refusing case-insensitive collision", profile_dir)});
  }
  return {};
}

// Creation comes first, then the directory is opened and its own metadata passed to `require_own`;
// a failure in any of these three steps is an Io error naming the path.
std::expected<void, CoreError> secure_launch_dir(platform::FileSystem& files, const std::string& path) {
  if (auto made = files.create_directories(path, platform::kPrivateDirMode); !made) {
    return std::unexpected(CoreError::Io{fmt::format("dir create failed for {}: {}", path, made.error().reason())});
  }
  auto secure_failed = [&](const platform::IoError& error) {
    return std::unexpected(CoreError::Io{fmt::format("dir secure failed for {}: {}", path, error.reason())});
  };
  auto dir = files.open_directory(path);
  if (!dir) return secure_failed(dir.error());
  auto info = (*dir)->stat_self();
  if (!info) return secure_failed(info.error());
  if (auto own = platform::require_own(*info, "secure", path); !own) return secure_failed(own.error());
  return {};
}

std::expected<LaunchDirs, CoreError> launch_dirs_prepare(const LaunchDirsRoot& root, std::string_view instance_id,
                                                         std::string_view game, std::string_view profile,
                                                         std::string_view data_dir_name) {
  // Built before the layout is chosen, so both layouts place it alike: data root "/d" and id
  // "inst-x" give "/d/instances/inst-x.ack".
  std::string ack_dir = fmt::format("{}/instances/{}", root.data_root, ack_dir_name(instance_id));
  // A set client home wins, and `game` and `profile` are then not used.
  auto dirs =
      root.client_home
          ? prepare_client_home_layout(root.files, *root.client_home, std::move(ack_dir), data_dir_name)
          : prepare_profile_layout(root.files, root.data_root, std::move(ack_dir), game, profile, data_dir_name);
  if (!dirs) return dirs;
  // Checks the home of either layout, since both the data root and a given client home may hold
  // any bytes.
  if (!text::is_valid_utf8(dirs->client_home)) return std::unexpected(CoreError::Io{"profile home is not UTF-8"});
  // Filled only on success, in the order the header gives.
  dirs->launch_dirs = {dirs->client_home, dirs->client_data_dir, dirs->ack_dir};
  return dirs;
}

std::string ack_dir_name(std::string_view instance_id) { return fmt::format("{}.ack", instance_id); }

// A missing or unopenable instances directory ends quietly, and the result of the removal is
// dropped, so nothing is reported either way.
void ack_dir_remove(platform::FileSystem& files, const std::string& data_root, std::string_view instance_id) {
  auto instances = files.open_directory(data_root + "/instances");
  if (!instances) return;
  (void)platform::remove_tree(**instances, ack_dir_name(instance_id));
}

// The order is profile id admissibility, then game safety, then links, then spelling. An
// inadmissible profile id becomes a Conflict that carries its message.
std::expected<void, CoreError> recovered_profile_home(platform::FileSystem& files, const std::string& data_root,
                                                      std::string_view game, std::string_view profile) {
  if (auto valid = validate_profile_id(profile); !valid) {
    return std::unexpected(
        CoreError::Conflict{fmt::format("recovered profile id inadmissible: {}", valid.error().display())});
  }
  // The game comes from a record on disk: it reaches a path only as a safe id.
  if (!text::is_safe_id(game)) {
    return std::unexpected(CoreError::Conflict{fmt::format("recovered game id inadmissible: {}", game)});
  }
  const std::string game_dir = fmt::format("{}/profiles/{}", data_root, game);
  const std::string profile_dir = fmt::format("{}/{}", game_dir, profile);
  if (auto checked = check_profile_links(files, game_dir, profile_dir); !checked) {
    return std::unexpected(checked.error());
  }
  auto exists = profile_home_not_linked(files, profile_dir, "profile");
  if (!exists) return std::unexpected(exists.error());
  // A profile directory that does not exist is accepted here, since nothing is created and
  // canonicalization needs an existing path.
  if (!*exists) return {};
  return profile_home_no_case_collision(profile_dir, profile);
}

}  // namespace launcher_core::instances
