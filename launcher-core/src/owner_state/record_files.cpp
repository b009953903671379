/*
 * Reads and durably replaces the owner's record files inside an opened directory, turning
 * file-layer errors into the shapes the callers need. A read treats a missing file as an absent
 * record rather than a failure. A replace first writes a private temporary file durably, then
 * publishes it over the record, and the error names which stage failed.
 */
#include "owner_state/internal/record_files.hpp"

#include <fmt/format.h>

#include "platform/durable_write.hpp"

namespace launcher_core::owner_state::internal {

using protocol::io_failure;

platform::IoResult<std::optional<std::string>> read_record_file(platform::Directory& dir, std::string_view name,
                                                                std::size_t limit) {
  auto content = dir.read_file(name, limit);
  if (!content) {
    // Only not-found becomes an absent record; any other read error is passed up unchanged.
    if (content.error().not_found()) return std::optional<std::string>{};
    return std::unexpected(content.error());
  }
  return std::optional<std::string>{std::move(content->bytes)};
}

std::expected<void, protocol::CoreError> replace_record_file(platform::Directory& dir, std::string_view name,
                                                             std::string_view bytes, RecordFamily family) {
  // The durable write says which step failed only through its gate, which
  // is asked before each step: the last step it was asked about is the
  // one that failed.
  platform::DurableStep reached = platform::DurableStep::create;
  const platform::DurableStepGate note_step = [&](platform::DurableStep step) {
    reached = step;
    // Returning true lets every step go ahead, so the gate only watches and never stops the write.
    return true;
  };
  auto temp = platform::write_durable_temp(dir, name, bytes, platform::kPrivateFileMode, note_step);
  if (!temp) {
    // Only a failure at the sync step is reported as a sync failure; a failure at any earlier step
    // is reported as a write failure.
    if (reached == platform::DurableStep::sync) {
      return io_failure(fmt::format("journal sync failed: {}", temp.error().message()));
    }
    return io_failure(fmt::format("journal write failed: {}", temp.error().message()));
  }
  if (auto published = platform::publish_durable_temp(dir, *temp, name); !published) {
    const char* what =
        family == RecordFamily::activation_journal ? "journal replace failed" : "recovery status replace failed";
    return io_failure(fmt::format("{}: {}", what, published.error().message()));
  }
  return {};
}

}  // namespace launcher_core::owner_state::internal
