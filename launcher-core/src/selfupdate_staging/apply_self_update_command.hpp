#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "catalog/platform_words.hpp"
#include "checker/checker_context.hpp"
#include "checker/update_fetch.hpp"
#include "install/install_store.hpp"
#include "network/http_client_settings.hpp"
#include "owner_state/authority_state.hpp"
#include "owner_state/owner_lock.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/services.hpp"
#include "protocol/self_update_contract.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/parent_handoff.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/self_update_records.hpp"
#include "selfupdate_staging/launcher_release_verify.hpp"
#include "selfupdate_staging/self_update_check.hpp"

// The owner's two self-update commands, `self_update_check` and
// `apply_self_update`, from their requests to their answers: which trust
// and which release source a request asks for, which outcome of the check
// becomes which state word, and the apply's steps up to a staged
// generation, each refusal and recovery on the way. The handlers only
// build the run from the owner's context and hand the answer back.
namespace launcher_core::selfupdate_staging {

// Both commands follow this channel of launcher releases.
inline constexpr std::string_view kSelfUpdateChannel = "live";

// Every wait of the two commands, with the owner's values.
struct SelfUpdateTimeouts {
  // The release document and its sidecar, each whole within the body stall.
  checker::FetchStalls documents;
  std::chrono::milliseconds payload_header_stall{std::chrono::seconds{30}};
  std::chrono::milliseconds payload_body_stall{std::chrono::seconds{60}};
  // The hand-off's admission drain.
  std::chrono::nanoseconds drain = selfupdate_handoff::kAdmissionDrainWindow;
  // Taking the owner lock again for a rollback the hand-off left to the
  // apply.
  owner_state::LockRetryTiming relock;
};

// What the commands run with: the owner's services (their environment is
// what a probe child inherits, before the hand-off's own variables), its
// settings and where its records lie.
struct SelfUpdateCommandRun {
  platform::Services services;
  const network::HttpClientSettings& http;
  selfupdate_records::SelfUpdateLayout layout;
  TrustMode mode = TrustMode::production;
  bool early_enrollment = false;
  // Present: a data root without a checker state keeps the roll drawn.
  const install::InstallStore* install_store = nullptr;
  // Where releases come from when a request names no origin.
  std::string default_origin;
  std::uint32_t pid = 0;  // this owner's
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  SelfUpdateTimeouts timeouts;
  // The windows of the hand-off, and of the apply's recovery pass (which
  // never supervises inline).
  selfupdate_handoff::HandoffPolicy policy;
  // Runs the document fetches; empty: the guarded fetch on this thread.
  checker::FetchRunner fetch;
};

// The trust a request's fixture asks for: none, persisted; both keys in dev
// mode, that key; neither key, the development test root in dev mode and
// the persisted store in production. Otherwise `InvalidArgument`
// {command}: "key_id and public_key_hex must be supplied together or not
// at all" in dev mode, "fixture trust anchors are dev-only; refused in
// production mode" in production.
[[nodiscard]] protocol::SelfUpdateResult<TrustAnchorSource> self_update_fixture_anchor(
    TrustMode mode, std::string_view command, const std::optional<protocol::DevManifestFixture>& fixture);

// The release source: the origin without a fixture; a fixture outside dev
// mode is `InvalidArgument` {command, "fixture manifest input is dev-only;
// refused in production mode"}, one without a manifest path "self-update
// fixture requires manifest_path", without a signature path "self-update
// fixture requires manifest_sig_path"; else its two paths.
[[nodiscard]] protocol::SelfUpdateResult<LauncherReleaseSource> self_update_release_source(
    TrustMode mode, std::string_view command, std::string origin,
    const std::optional<protocol::DevManifestFixture>& fixture);

// The answer of a launcher that runs no installed generation: "skipped-dev-run"
// with this program's version.
[[nodiscard]] protocol::SelfUpdateCheckResponse self_update_check_skipped();

// `self_update_check` on a data root: no pointer, "skipped-dev-run"; the
// fixture's trust, then its source, settled (refusals returned); the
// check run on the "live" channel, whose failure is the answer
// "check-failed" (the error dropped); an available update
// "update-available" with the candidate, `enrolled` and `required`; else
// "up-to-date", with `enrolled` true and no candidate when enrolled, with
// the candidate and `enrolled` false otherwise. `current_version` is
// `active_generation_version`. A pointer that cannot be read is an error.
[[nodiscard]] protocol::SelfUpdateResult<protocol::SelfUpdateCheckResponse> self_update_check_answer(
    const SelfUpdateCommandRun& run, const protocol::SelfUpdateCheckRequest& request);

// The apply's fence: the owner's authority fenced once the answer of
// `apply_self_update` has been written (`AuthorityState::fence_after_reply`),
// so that an answer that ends this owner reaches its client first.
void fence_after_apply_reply(owner_state::AuthorityState& authority);

// Who restarts a finalized commit whose generation does not run: the
// recovery, supervising it; or the owner road started again in this
// process once this owner has stopped, as a fresh start would.
enum class FinalizedRestart : std::uint8_t { recovery, next_owner_start };

// A recovery pass over an unsettled journal (`owner_recovery_pass`), the
// slot's mutex held throughout; an empty slot is `LockError` "handoff
// control holds no lock".
[[nodiscard]] protocol::SelfUpdateResult<selfupdate_handoff::RecoveryOutcome> recover_unsettled_journal(
    const SelfUpdateCommandRun& run, owner_state::OwnerLockSlot& slot);

// How far an apply got short of the hand-off: an answer, or a generation
// staged with its journal and supervision export written, from which the
// hand-off starts.
struct ApplyStaged {
  selfupdate_records::SelfUpdateJournal journal;
  // The release staged: its sequence is the channel's floor once the
  // hand-off commits.
  std::uint64_t release_sequence = 0;
};
using ApplyProgress = std::variant<protocol::ApplySelfUpdateResponse, ApplyStaged>;

// `apply_self_update` on a data root, up to the staged generation, in this
// order: a fixture outside dev mode refused; no pointer, "skipped-dev-run";
// `self_update_preflight_writable`; the operation id (the request's, else
// `self_update_operation_id`); a journal that is not settled recovered
// first (`recover_unsettled_journal`): a generation to serve goes on, a
// winner holding the binding or a target that serves fences the owner
// (`fence_after_apply_reply`) and answers "applying" with a restart, a blocked
// recovery is `Conflict` with its text, no generation "skipped-dev-run".
// A finalized commit whose generation does not run is restarted only
// under supervision, which a serving owner cannot give while it serves:
// with `FinalizedRestart::next_owner_start` the apply leaves it to the next
// start of the owner, made at once (the authority fenced after the reply,
// the owner road to start again), and answers "applying" with a restart;
// with `recovery` the recovery restarts it. Then:
// the fixture's trust and source settled for "apply_self_update"; the check
// (its failure returned); no update available, "up-to-date";
// `self_update_apply` with the request's overlay directory (else the
// fixture's); the operation's release-floor note (the staged release's
// sequence, for the winner to raise the floor with); the supervision
// export of `state`'s running clients.
// Past the recovery, a failure writes no journal and leaves the pointer as
// it is.
[[nodiscard]] protocol::SelfUpdateResult<ApplyProgress> apply_self_update_to_staged(
    const SelfUpdateCommandRun& run, const protocol::ApplySelfUpdateRequest& request, owner_state::OwnerLockSlot& slot,
    owner_state::AuthorityState& authority, owner_state::SharedOwnerState* state,
    FinalizedRestart restart = FinalizedRestart::recovery);

// The apply from its staged generation on: the hand-off runs on `parts`
// (the owner's: its services, its process table, the clock the hand-off
// started, and its live control, which takes the operation's health pings
// while it lives) with the
// slot's mutex held (an empty slot is `LockError` "handoff control holds no
// lock") and its outcome becomes the answer. Committed: the channel's
// release floor raised to the staged release's sequence, `fence_after_apply_reply`,
// "applying" with a restart. Rolled back: "rolled-back", with a restart
// (and `fence_after_apply_reply`) only when admissions were fenced already.
// Stranded: `fence_after_apply_reply`, `Conflict` "self-update stranded: {}". A
// rollback left to the apply: the slot's lock dropped and the owner lock
// taken again within `timeouts.relock` (`fence_after_apply_reply` and `Conflict`
// "post-handoff rollback blocked: lock held after {}" with the hand-off's
// reason when it cannot be), the journal rolled back under it with the
// inert control, `fence_after_apply_reply`, "rolled-back" with a restart, or
// `Conflict` "post-handoff rollback failed; lock state uncertain". The
// hand-off's own errors are returned as they are, with `fence_after_apply_reply`
// when admissions were fenced before (the owner never serves again then).
[[nodiscard]] protocol::SelfUpdateResult<protocol::ApplySelfUpdateResponse> apply_staged_handoff(
    const SelfUpdateCommandRun& run, const ApplyStaged& staged, const selfupdate_handoff::HandoffParts& parts,
    owner_state::OwnerLockSlot& slot, owner_state::AuthorityState& authority);

}  // namespace launcher_core::selfupdate_staging
