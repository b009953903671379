/*
 * Keeps one release-floor note per operation in the root, named
 * "self-update-floor.<operation>.json". The name is built from the operation id, and
 * pending_release_floor_owner reads the operation back out of a file name through the shared
 * record-name parser.
 */
#include "selfupdate_records/pending_release_floor.hpp"

#include <fmt/format.h>

#include "json/record_codec.hpp"
#include "selfupdate_records/internal/store_failure.hpp"

namespace launcher_core::selfupdate_records {
namespace {

constexpr std::string_view kPrefix = "self-update-floor.";
constexpr std::string_view kSuffix = ".json";
// A channel id and two numbers; far below the store's bound.
constexpr std::size_t kNoteReadLimit = std::size_t{4} << 10;

}  // namespace

std::string pending_release_floor_write_json(const PendingReleaseFloor& floor) { return json::to_text(floor); }

json::Result<PendingReleaseFloor> pending_release_floor_read_json(std::string_view text) {
  return json::from_text<PendingReleaseFloor>(text);
}

std::string pending_release_floor_file_name(std::string_view operation_id) {
  // For operation "abc" the name is "self-update-floor.abc.json".
  return fmt::format("{}{}{}", kPrefix, operation_id, kSuffix);
}

std::optional<std::string_view> pending_release_floor_owner(std::string_view name) {
  // Uses the same prefix and suffix as pending_release_floor_file_name.
  return operation_of_record_name(name, kPrefix, kSuffix);
}

Checked pending_release_floor_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                    const PendingReleaseFloor& floor) {
  PendingReleaseFloor written = floor;
  written.schema = 1;
  // The file is named after the note's own operation_id, so it can be read back by that operation.
  return selfupdate_record_write(fs, root_file_path(layout, pending_release_floor_file_name(floor.operation_id)),
                                 pending_release_floor_write_json(written));
}

SelfUpdateResult<std::optional<PendingReleaseFloor>> pending_release_floor_read(platform::FileSystem& fs,
                                                                                const SelfUpdateLayout& layout,
                                                                                std::string_view operation_id) {
  const std::string name = pending_release_floor_file_name(operation_id);
  const std::string path = root_file_path(layout, name);
  // An absent note gives none, not an error.
  auto bytes = read_root_record(fs, layout, name, kNoteReadLimit);
  if (!bytes) return internal::store_failure("release floor note read", path, bytes.error());
  if (!*bytes) return std::nullopt;
  auto floor = pending_release_floor_read_json(**bytes);
  // A note that parses but has another schema, names an operation other than its file's, or has an
  // empty channel is malformed. Unlike the floors reader, the parser's message is not included.
  if (!floor || floor->schema != 1 || floor->operation_id != operation_id || floor->channel.empty()) {
    return protocol::io_failure(fmt::format("release floor note is malformed at {}", path));
  }
  return std::move(*floor);
}

}  // namespace launcher_core::selfupdate_records

LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::PendingReleaseFloor);
