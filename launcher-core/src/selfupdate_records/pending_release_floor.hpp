#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "platform/file_system.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// `self-update-floor.<op>.json` in the data root: the channel and the
// `release_sequence` of the release an operation stages, which becomes the
// channel's floor once the operation commits. The apply writes it beside
// the operation's other records before the hand-off, so that the winner,
// which never saw the signed release, can raise the floor when it
// finalizes; the reclaim removes it once the journal names another
// operation.
namespace launcher_core::selfupdate_records {

struct PendingReleaseFloor {
  std::uint32_t schema = 1;
  std::string operation_id;
  std::string channel;
  std::uint64_t release_sequence = 0;
  friend bool operator==(const PendingReleaseFloor&, const PendingReleaseFloor&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<PendingReleaseFloor>) {
  namespace j = json;
  using R = PendingReleaseFloor;
  return j::record<R>("PendingReleaseFloor", j::field("schema", &R::schema),
                      j::field("operation_id", &R::operation_id), j::field("channel", &R::channel),
                      j::field("release_sequence", &R::release_sequence));
}
// clang-format on

[[nodiscard]] std::string pending_release_floor_write_json(const PendingReleaseFloor& floor);
[[nodiscard]] json::Result<PendingReleaseFloor> pending_release_floor_read_json(std::string_view text);

// "self-update-floor.<op>.json"
[[nodiscard]] std::string pending_release_floor_file_name(std::string_view operation_id);
// The operation a name of that form belongs to; none for any other name.
[[nodiscard]] std::optional<std::string_view> pending_release_floor_owner(std::string_view name);

// Durably writes the note (schema 1) with the record store's write.
[[nodiscard]] Checked pending_release_floor_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                                  const PendingReleaseFloor& floor);

// The note of `operation_id`, or none without one. Read like every record
// of the root (no link, a regular file, bounded); `Io` "release floor note
// read failed at {}: {}"; bytes that are no note of that operation, or of
// another schema, "release floor note is malformed at {}".
[[nodiscard]] SelfUpdateResult<std::optional<PendingReleaseFloor>> pending_release_floor_read(
    platform::FileSystem& fs, const SelfUpdateLayout& layout, std::string_view operation_id);

}  // namespace launcher_core::selfupdate_records
