#pragma once
#include <expected>
#include <string>

#include "catalog/platform_words.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// Whether a generation can be started at all: its entry point found by the
// platform's rule and a regular file there. The hand-off asks before it
// starts a probe child; the placement asks before a generation is placed,
// so that one which could never be started is refused with nothing left
// behind.
namespace launcher_core::launcher_generations {

// The entry point of the generation at `generation` (`generation_entry_point`,
// its refusals returned), which must be a regular file, links followed:
// whatever cannot be looked at counts as missing, `InvalidArgument` "target
// entry point is missing at {}".
[[nodiscard]] std::expected<std::string, protocol::CoreError> runnable_entry_point(platform::FileSystem& fs,
                                                                                   const std::string& generation,
                                                                                   catalog::OsName os);

}  // namespace launcher_core::launcher_generations
