#pragma once
#include <optional>

#include "owner_state/recorded_process.hpp"
#include "platform/file_system.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// Whom the journal lets ask this owner to stop: the probe child a hand-off
// bound, with the hand-off's nonce.
namespace launcher_core::selfupdate_handoff {

// The journal's bound child as a cooperative-shutdown binding: none when
// there is no journal, it cannot be read or does not parse, it binds no
// complete child, or the child's pid or start time does not fit the
// binding. The journal is only looked at: an unreadable one is the
// start-up recovery's to keep as evidence, not a request's.
[[nodiscard]] std::optional<owner_state::ShutdownBinding> journal_shutdown_binding(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout);

}  // namespace launcher_core::selfupdate_handoff
