#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// Reading and replacing the owner's own start-up records; for the files of
// owner/ only.
namespace launcher_core::owner_state::internal {

// Where the information events of recovery go.
inline constexpr std::string_view kStateLogTarget = "launcher_core::owner::state";

// Reads `name` whole, without following a link and refusing anything that
// is not a regular file; none when it does not exist.
[[nodiscard]] platform::IoResult<std::optional<std::string>> read_record_file(
    platform::Directory& dir, std::string_view name, std::size_t limit = platform::kDefaultReadLimit);

// Which record a replacement writes, for the text of its failure.
enum class RecordFamily { activation_journal, recovery_status };

// Writes `bytes` to a new temporary file beside `name` (created exclusively,
// written, synced), moves it over `name` and syncs the directory. Failures
// are CoreError::Io: "journal write failed: {}" (creating or writing the
// temporary file), "journal sync failed: {}", and "journal replace failed:
// {}" or "recovery status replace failed: {}" (moving it into place). The
// temporary file is removed on any failure before the move.
[[nodiscard]] std::expected<void, protocol::CoreError> replace_record_file(platform::Directory& dir,
                                                                           std::string_view name,
                                                                           std::string_view bytes, RecordFamily family);

}  // namespace launcher_core::owner_state::internal
