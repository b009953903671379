/*
 * Reads, queries and raises the per-channel release floors in the data root. A missing file means
 * no floors, and launcher_release_floor treats that as 0 for every channel. Raising reads the
 * current floors first and writes only when a floor increases.
 */
#include "selfupdate_records/launcher_release_floors.hpp"

#include <fmt/format.h>

#include "json/record_codec.hpp"
#include "selfupdate_records/internal/store_failure.hpp"

namespace launcher_core::selfupdate_records {

std::string launcher_release_floors_write_json(const LauncherReleaseFloors& floors) { return json::to_text(floors); }

json::Result<LauncherReleaseFloors> launcher_release_floors_read_json(std::string_view text) {
  return json::from_text<LauncherReleaseFloors>(text);
}

SelfUpdateResult<std::optional<LauncherReleaseFloors>> launcher_release_floors_read(platform::FileSystem& fs,
                                                                                    const SelfUpdateLayout& layout) {
  const std::string path = root_file_path(layout, kReleaseFloorsFile);
  auto bytes = read_root_record(fs, layout, kReleaseFloorsFile, kReleaseFloorsReadLimit);
  if (!bytes) return internal::store_failure("launcher release floors read", path, bytes.error());
  // An absent file is not an error; it gives none.
  if (!*bytes) return std::nullopt;
  auto floors = launcher_release_floors_read_json(**bytes);
  if (!floors) {
    return protocol::io_failure(
        fmt::format("launcher release floors are malformed at {}: {}", path, floors.error().display()));
  }
  // The schema is checked only after parsing succeeds, so a malformed file reports the parse error
  // instead.
  if (floors->schema != 1) {
    return protocol::io_failure(
        fmt::format("launcher release floors at {} have unsupported schema {}", path, floors->schema));
  }
  return std::move(*floors);
}

std::uint64_t launcher_release_floor(const std::optional<LauncherReleaseFloors>& floors, std::string_view channel) {
  if (!floors) return 0;
  // The map's key type is std::string, so the channel is copied to look it up.
  const auto found = floors->floors.find(std::string(channel));
  return found == floors->floors.end() ? 0 : found->second;
}

Checked launcher_release_floors_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                      const LauncherReleaseFloors& floors) {
  // A copy is written, so schema 1 is forced whatever the caller passed.
  LauncherReleaseFloors written = floors;
  written.schema = 1;
  return selfupdate_record_write(fs, root_file_path(layout, kReleaseFloorsFile),
                                 launcher_release_floors_write_json(written));
}

Checked raise_launcher_release_floor(platform::FileSystem& fs, const SelfUpdateLayout& layout, std::string_view channel,
                                     std::uint64_t sequence) {
  auto floors = launcher_release_floors_read(fs, layout);
  if (!floors) return std::unexpected(std::move(floors.error()));
  // The earlier return covers read errors, so an empty record here only ever stands for an absent
  // file.
  LauncherReleaseFloors raised = *floors ? **floors : LauncherReleaseFloors{};
  // For a new channel, operator[] creates the entry at 0.
  std::uint64_t& floor = raised.floors[std::string(channel)];
  // With a floor of 12, a sequence of 12 writes nothing and 13 writes 13. A new channel with
  // sequence 0 also writes nothing.
  if (floor >= sequence) return {};
  floor = sequence;
  return launcher_release_floors_write(fs, layout, raised);
}

}  // namespace launcher_core::selfupdate_records

LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::LauncherReleaseFloors);
