/*
 * Finds a user's data and home folders from the environment and the account database, accepting
 * only absolute paths. local_app_data_dir prefers XDG_DATA_HOME and otherwise builds
 * HOME/.local/share. user_profile_dir prefers HOME and otherwise uses the injected account lookup,
 * which account_home_dir provides through getpwuid_r.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::optional<std::filesystem::path> local_app_data_dir(const EnvironmentLookup& env) {
  // An empty or relative value is skipped and the next source is tried.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = env("HOME"); home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> account_home_dir() {
  // An entry's strings live in the caller's buffer; one too small is
  // reported as ERANGE and grown, up to a bound no real entry comes near.
  constexpr std::size_t kBufferLimit = std::size_t{1} << 20;
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it suggests no size; the search then starts at 16384 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int failed = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Doubling stops once the buffer reaches 1 MiB; an ERANGE at that size falls through to the
    // check below and gives nullopt.
    if (failed == ERANGE && buffer.size() < kBufferLimit) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // getpwuid_r returns 0 with found left null when the uid has no entry, so found is checked as
    // well as the result.
    if (failed != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> user_profile_dir(const EnvironmentLookup& env,
                                                      const AccountHomeLookup& account_home) {
  if (auto home = env("HOME"); home && !home->empty() && home->front() == '/') return std::filesystem::path(*home);
  auto home = account_home();
  if (!home || !home->is_absolute()) return std::nullopt;
  return home;
}

}  // namespace platform
