#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "instances/instance_records.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// The one way an instance record reaches `<root>/instances/<id>.json`: the
// pretty JSON form through the durable record write, so after a crash the
// file holds the previous complete record or the new one.
namespace launcher_core::supervision {

using instances::InstanceRecord;

// Publishes `record` (the directory made owner-only first); `Io` "instance
// record write failed: {}", "instance record sync failed: {}" or "instance
// record commit failed: {}" with the system's text, or the directory's own
// refusal. An existing record file is only ever replaced whole.
[[nodiscard]] std::expected<void, protocol::CoreError> instance_record_publish(platform::FileSystem& files,
                                                                               std::string_view data_root,
                                                                               const InstanceRecord& record);

// The same for a caller that goes on whatever happens (the reaper): a
// failure is logged, never silent.
void instance_record_save(platform::FileSystem& files, std::string_view data_root, const InstanceRecord& record);

// Removes `<root>/instances/<id>.json`; a missing file is not a failure.
// Best effort, for the clean-up of a launch that failed after publishing.
void instance_record_remove(platform::FileSystem& files, std::string_view data_root, std::string_view instance_id);

}  // namespace launcher_core::supervision
