#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "checker/checker_context.hpp"
#include "checker/update_fetch.hpp"
#include "install/install_store.hpp"
#include "network/http_client_settings.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/services.hpp"
#include "protocol/self_update_contract.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/parent_handoff.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_staging/launcher_release_verify.hpp"
#include "selfupdate_staging/self_update_check.hpp"

// What the owner's two self-update commands, `self_update_check` and
// `apply_self_update`, run with (`SelfUpdateCommandRun`), how a request
// becomes the check of a launcher release (which trust and which release
// source it asks for), and `self_update_check` from its request to its
// answer: which outcome of the check becomes which state word. The apply,
// which runs the same check first, is apply_self_update_command.hpp's. The
// handlers only build the run from the owner's context and hand the answer
// back.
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

// The check a request asks for, its trust and source settled for
// `command` (`self_update_fixture_anchor`, then `self_update_release_source`
// with the run's default origin when the request names none; refusals
// returned), on the "live" channel, at the run's clock.
[[nodiscard]] protocol::SelfUpdateResult<SelfUpdateCheckInput> self_update_check_input(
    const SelfUpdateCommandRun& run, std::string_view command, const std::optional<std::string>& origin,
    const std::optional<protocol::DevManifestFixture>& fixture);

// `run_self_update_check` with the run's services, HTTP settings, document
// stalls and fetch runner.
[[nodiscard]] protocol::SelfUpdateResult<SelfUpdateCheckOutcome> self_update_run_check(
    const SelfUpdateCommandRun& run, const SelfUpdateCheckInput& input);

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

}  // namespace launcher_core::selfupdate_staging
