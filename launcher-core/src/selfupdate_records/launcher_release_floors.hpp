#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "platform/file_system.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// `launcher-release-floors.json` in the data root: per channel, the
// `release_sequence` of the last launcher release an update committed to.
// A signed release below it is an older release replayed, never an update,
// so a downgrade cannot be offered or applied however validly it is
// signed. The floor is raised only after a committed update; a root
// without the file has no floor.
namespace launcher_core::selfupdate_records {

inline constexpr std::string_view kReleaseFloorsFile = "launcher-release-floors.json";
// A floor is a channel id and a number; this holds thousands of channels,
// far more than a launcher has.
inline constexpr std::size_t kReleaseFloorsReadLimit = std::size_t{64} << 10;

struct LauncherReleaseFloors {
  std::uint32_t schema = 1;
  std::map<std::string, std::uint64_t> floors;  // by channel
  friend bool operator==(const LauncherReleaseFloors&, const LauncherReleaseFloors&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<LauncherReleaseFloors>) {
  namespace j = json;
  using R = LauncherReleaseFloors;
  return j::record<R>("LauncherReleaseFloors", j::field("schema", &R::schema), j::field("floors", &R::floors));
}
// clang-format on

[[nodiscard]] std::string launcher_release_floors_write_json(const LauncherReleaseFloors& floors);
[[nodiscard]] json::Result<LauncherReleaseFloors> launcher_release_floors_read_json(std::string_view text);

// The floors of the root, or none without the file. Read without following
// a link, a regular file only, at most kReleaseFloorsReadLimit bytes; what
// cannot be read is `Io` "launcher release floors read failed at {}: {}",
// bytes that are no floors record "launcher release floors are malformed
// at {}: {}" (the reader's message), another schema "launcher release
// floors at {} have unsupported schema {}". Nothing is written.
[[nodiscard]] SelfUpdateResult<std::optional<LauncherReleaseFloors>> launcher_release_floors_read(
    platform::FileSystem& fs, const SelfUpdateLayout& layout);

// The floor of `channel`: 0 without floors or without an entry for it.
[[nodiscard]] std::uint64_t launcher_release_floor(const std::optional<LauncherReleaseFloors>& floors,
                                                   std::string_view channel);

// Durably writes the floors (schema 1) to the root, with the record
// store's write.
[[nodiscard]] Checked launcher_release_floors_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                                    const LauncherReleaseFloors& floors);

// Raises the floor of `channel` to `sequence` (a floor already as high is
// left, never lowered) and writes the floors when it changed. Floors that
// cannot be read are an error, never replaced by a record that forgets
// them; so is a failed write.
[[nodiscard]] Checked raise_launcher_release_floor(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                                   std::string_view channel, std::uint64_t sequence);

}  // namespace launcher_core::selfupdate_records
