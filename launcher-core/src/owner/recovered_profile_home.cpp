/*
 * Decides whether a profile home named by a recovered instance record may be handed out again. It
 * checks the ids, then walks down from the data root one directory handle at a time, refusing any
 * link along the way. If a component is absent, the computed path is returned as it stands. If the
 * profile folder exists, its siblings are scanned for a case-only twin. Nothing is created or
 * changed.
 */
#include "owner/recovered_profile_home.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace launcher_core::owner {

namespace {

using protocol::CoreError;

// Plain ASCII ranges with no locale, so bytes above 127 never count as letters.
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Shifts only 'A' to 'Z'; every other byte, non-ASCII included, stays as it is.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size check comes first because std::equal with three iterators would otherwise read past the
// end of b.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

enum class HomeStep { absent, present };

// Looks at `name` in `dir` without following it: a link there is refused,
// as it would point the profile home somewhere else.
std::expected<HomeStep, CoreError> not_linked(platform::Directory& dir, std::string_view name) {
  auto info = dir.stat(name);
  if (!info) {
    if (info.error().not_found()) return HomeStep::absent;
    return std::unexpected(CoreError::Io{info.error().message()});
  }
  if (info->kind == platform::EntryKind::symlink) {
    return std::unexpected(CoreError::Conflict{fmt::format("profile home is a link: {}", dir.child_path(name))});
  }
  return HomeStep::present;
}

}  // namespace

// The rules are tried in order and only the first failure is reported. For example, "Ab" fails the
// start rule and "a b" fails the character rule. The 64 limit counts bytes.
std::expected<std::string, CoreError> validate_profile_id(std::string_view profile) {
  const char* reason = nullptr;
  if (profile.empty()) {
    reason = "is empty";
  } else if (profile.size() > 64) {
    reason = "exceeds 64 characters";
  } else if (!lower_or_digit(profile.front())) {
    reason = "must start with a lowercase ASCII letter or digit";
  } else if (!std::all_of(profile.begin() + 1, profile.end(),
                          [](char c) { return lower_or_digit(c) || c == '_' || c == '-'; })) {
    reason = "contains invalid characters (lowercase ASCII letters, digits, '_' and '-' only)";
  }
  if (reason)
    return std::unexpected(CoreError::InvalidArgument{"launch", fmt::format("profile id {}: {}", profile, reason)});
  return std::string(profile);
}

std::expected<std::string, CoreError> recovered_profile_home(platform::FileSystem& fs, const std::string& data_root,
                                                             std::string_view game, std::string_view profile) {
  if (auto valid = validate_profile_id(profile); !valid) {
    return std::unexpected(
        CoreError::Conflict{fmt::format("recovered profile id inadmissible: {}", valid.error().display())});
  }
  if (!platform::is_valid_entry_name(game)) {
    return std::unexpected(CoreError::Conflict{fmt::format("recovered game id inadmissible: {}", game)});
  }
  // Built before any check, so every early "absent" return yields the same path.
  const std::string home = fmt::format("{}/profiles/{}/{}", data_root, game, profile);

  auto root = fs.open_directory(data_root);
  if (!root) return std::unexpected(CoreError::Io{root.error().message()});
  std::unique_ptr<platform::Directory> dir = std::move(*root);
  // Checks "profiles" and then the game folder. Once one is absent, nothing below it can exist, so
  // the home is fine as it stands.
  for (std::string_view name : {std::string_view("profiles"), game}) {
    auto step = not_linked(*dir, name);
    if (!step) return std::unexpected(step.error());
    if (*step == HomeStep::absent) return home;
    // Each open is relative to the handle whose entry was just checked, so the next check looks
    // inside that directory rather than resolving the path again.
    auto next = dir->open_dir(name);
    if (!next) return std::unexpected(CoreError::Io{next.error().message()});
    dir = std::move(*next);
  }
  auto step = not_linked(*dir, profile);
  if (!step) return std::unexpected(step.error());
  if (*step == HomeStep::absent) return home;
  // Two homes that differ only in letter case would be one home on a file
  // system that folds case; refuse to pick one.
  auto names = dir->list();
  if (!names) return std::unexpected(CoreError::Io{names.error().message()});
  // The exact name is skipped. For profile "main", a sibling "Main" is a Conflict, while "main2"
  // is not.
  for (const auto& name : *names) {
    if (name != profile && equal_ignoring_case(name, profile)) {
      return std::unexpected(CoreError::Conflict{
          fmt::format("profile home {} collides in letter case with {}", home, dir->child_path(name))});
    }
  }
  return home;
}

}  // namespace launcher_core::owner
