#pragma once
#include <expected>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::launcher_generations {

// Marks a placed generation read-only: every entry beneath `generation`
// that is not a directory loses its write bits and keeps the rest of its
// mode (an executable stays executable); directories keep theirs. Nothing
// is followed: a link is refused by the mode change. The first failure
// ends the seal and what was sealed stays sealed: `Io` "generation seal
// read failed at {}: {}", "generation seal entry failed: {}", "seal stat
// failed at {}: {}", "seal permissions failed at {}: {}". Callers seal only
// a tree they have just verified.
[[nodiscard]] std::expected<void, protocol::CoreError> generation_seal(platform::Directory& generation);

}  // namespace launcher_core::launcher_generations
