#pragma once
#include "platform/services.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"

namespace launcher_core::selfupdate_handoff {

// What the start-up recovery, the post-commit supervision and the
// owner-side arbitration reach the system and the owner through. The
// caller builds each table; a test passes a made-up process table, a
// stepped clock and a control that records what it was told.
struct RecoveryTables {
  // The records, the owner lock, the commit gates (their lock waits and
  // the claimant's identity), and the random source of the nonce a
  // restarted generation is bound with.
  platform::Services services;
  HandoffProcessOps& processes;
  HandoffClock& clock;
  HandoffControl& control;
};

}  // namespace launcher_core::selfupdate_handoff
