#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

// Temporary names beside a record: "{name}.tmp.{pid}-{nanos}-{counter}",
// with the target's final name, this process's id, the nanoseconds since
// the Unix epoch on the caller's clock (0 before it) and a counter of the caller's own that starts
// at 0 and grows once per name. Unique within a process through the counter
// and across processes through the process id and the clock, so concurrent
// writers never share a temporary file.
namespace launcher_core::stored_files {

// The temporary name for `name`, taking the next value of `counter`.
[[nodiscard]] std::string temp_name(std::string_view name, std::atomic<std::uint64_t>& counter,
                                    const platform::Clock& clock);

// The temporary file beside `target`, in the same directory: its final
// name replaced by `temp_name` of it ("activation.json" for a target
// without one), with a counter of this function's own.
[[nodiscard]] std::string temp_sibling_path(const std::string& target, const platform::Clock& clock);

}  // namespace launcher_core::stored_files
