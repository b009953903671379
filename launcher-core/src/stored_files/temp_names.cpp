/*
 * Builds unique names for temporary files placed beside a target. temp_name formats one name from
 * the caller's atomic counter, the process id and the clock. temp_sibling_path splits the target,
 * replaces its last component using temp_name, and rejoins it to the parent.
 */
#include "stored_files/temp_names.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/clock.hpp"
#include "platform/process_identity.hpp"
#include "stored_files/plain_path.hpp"
#include "text/utf8.hpp"

namespace launcher_core::stored_files {

std::string temp_name(std::string_view name, std::atomic<std::uint64_t>& counter, const platform::Clock& clock) {
  // fetch_add yields the value before the increment, so the first name from a fresh counter ends
  // in 0.
  const std::uint64_t count = counter.fetch_add(1);
  const auto since_epoch = clock.now_system().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t shown = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  return fmt::format("{}.tmp.{}-{}-{}", name, platform::ProcessProbe::self_pid(), shown, count);
}

std::string temp_sibling_path(const std::string& target, const platform::Clock& clock) {
  // One counter serves every call of this function in the process; because it is atomic,
  // concurrent calls still get distinct values.
  static std::atomic<std::uint64_t> counter{0};
  const PlainPath parts = split_plain_path(target);
  if (parts.name.empty()) {
    // No final name to replace: the temporary file goes beneath the path.
    const std::string base = target.ends_with('/') ? target : target + "/";
    return base + temp_name("activation.json", counter, clock);
  }
  const std::string temp = temp_name(text::utf8_lossy(parts.name), counter, clock);
  if (parts.parent.empty()) return temp;
  // E.g. parent "/data" and name "a.json" give "/data/a.json.tmp.<pid>-<nanos>-<n>"; a root parent
  // gives "/a.json.tmp…" rather than "//a.json.tmp…".
  return parts.parent == "/" ? "/" + temp : parts.parent + "/" + temp;
}

}  // namespace launcher_core::stored_files
