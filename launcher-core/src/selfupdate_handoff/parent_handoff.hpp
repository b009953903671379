#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/platform_words.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/environment.hpp"
#include "platform/random_source.hpp"
#include "platform/services.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"
#include "selfupdate_records/gate_arbitration.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/self_update_records.hpp"

// The second half of an apply: the owner that staged a generation (the
// parent) starts that generation's entry point as a probe child, waits for
// its health ping, stops admitting work, points the generation pointer at
// it, gives up the owner lock and waits for the child, now the owner, to
// prove its activation. Before the lock is given up every failure rolls the
// operation back under the lock still held; after it the parent owns
// nothing, and the outcome says whether the child won, whether a rollback
// must be done under a lock taken again, or whether nothing may be done.
namespace launcher_core::selfupdate_handoff {

// How a hand-off ended short of an error.
namespace handoff {
// The child proved its activation; the parent must stop serving. The
// journal is the one the parent wrote last ("handoff_pending").
struct Committed {
  selfupdate_records::SelfUpdateJournal journal;
};
// Rolled back before the lock was given up; the parent serves on unless it
// has fenced its admissions already (`fenced`), when it must stop too.
struct RolledBack {
  std::string reason;
  selfupdate_records::SelfUpdateJournal journal;
  bool fenced = false;
};
// After the lock was given up, nothing may be decided here; nothing was
// signalled.
struct Stranded {
  std::string reason;
};
// After the lock was given up the child did not prove itself; it was
// stopped (`signalled`) or could not be, and the caller must take the lock
// again and roll the journal back.
struct RollbackRequired {
  bool signalled = false;
  std::string reason;
  selfupdate_records::SelfUpdateJournal journal;
};
}  // namespace handoff

using HandoffOutcome =
    std::variant<handoff::Committed, handoff::RolledBack, handoff::Stranded, handoff::RollbackRequired>;

// The admission drain's window: a fixed value, not the policy's.
inline constexpr std::chrono::nanoseconds kAdmissionDrainWindow = std::chrono::seconds{45};

struct HandoffRequest {
  selfupdate_records::SelfUpdateJournal journal;  // "staged"
  HandoffPolicy policy;
  selfupdate_records::SelfUpdateLayout layout;
  catalog::OsName os = catalog::OsName::linux;  // of the running build: the entry point's platform
  std::uint32_t parent_pid = 0;                 // this process's, which the journal and the child's variables name
  std::chrono::nanoseconds drain_window = kAdmissionDrainWindow;
};

// Whom the hand-off's variables start: a probe child, or a committed
// generation the post-commit supervision restarts.
enum class UpgradeChildKind : std::uint8_t { probe, restart };

// The hand-off's variables, in the order they are set: TAMSEL_UPGRADE "1",
// the nonce, the journal's target build identity and operation id, the
// parent's pid, TAMSEL_UPGRADE_RESTART "1" for a restart, the data root,
// the target generation.
[[nodiscard]] std::vector<platform::EnvironmentVariable> handoff_environment_pairs(
    const selfupdate_records::SelfUpdateJournal& journal, const selfupdate_records::SelfUpdateLayout& layout,
    std::string_view nonce, std::uint32_t parent_pid, UpgradeChildKind kind = UpgradeChildKind::probe);

// Runs the hand-off of the staged journal to its end on the calling thread;
// `owner_lock` is the owner's lock, whose slot the caller holds throughout
// and which is released (and emptied) once the pointer names the target.
// Errors of the records, the gates, the spawn and the release are returned
// as they are and left to the start-up recovery: a journal not "staged"
// ("parent handoff requires a staged journal, found '{}'"), an entry point
// that is no regular file ("target entry point is missing at {}"), the
// spawn, the journal writes, the pointer write, "owner lock release failed:
// {}". Before the release: a child without an identity is killed and the
// operation rolled back ("probe identity uninspectable after spawn"); no
// matching ping within the probe window rolls back with "probe health
// timeout" (a child still running with its identity is stopped once the
// "handoff" gate is won for "terminate") or "probe child died"; admissions that do not drain roll back fenced
// ("admission drain timeout"). After it: a settled proof from the spawned process within the release and activation
// windows commits; otherwise the "handoff" gate decides (see the outcomes' reasons in the source).
[[nodiscard]] protocol::SelfUpdateResult<HandoffOutcome> self_update_parent_handoff(
    const HandoffRequest& request, const HandoffParts& parts, std::optional<owner_state::OwnerLock>& owner_lock);

}  // namespace launcher_core::selfupdate_handoff
