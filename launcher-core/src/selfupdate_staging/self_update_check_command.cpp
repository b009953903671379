/*
 * Turns an owner's self-update request into a check input and the check's outcome into a
 * `SelfUpdateCheckResponse`. `self_update_check_answer` drives the path: it reads the generation
 * pointer, settles the trust anchor and release source through `self_update_check_input`, runs the
 * check via `self_update_run_check`, and maps the outcome onto a state word. Refusals are
 * `InvalidArgument` errors carrying whatever command name the caller passes, so each caller's name
 * appears in its own refusals.
 */
#include "selfupdate_staging/self_update_check_command.hpp"

#include <utility>

#include "build_info/program_version.hpp"
#include "selfupdate_records/record_store.hpp"

namespace launcher_core::selfupdate_staging {
namespace {

using protocol::CoreError;
using protocol::SelfUpdateCheckResponse;
using protocol::SelfUpdateCheckState;

// The command name this file's own answer puts into its refusals.
constexpr std::string_view kCheckCommand = "self_update_check";

// Builds the single error shape used for every refusal here: the command first, then the message.
std::unexpected<CoreError> refused(std::string_view command, std::string message) {
  return std::unexpected(CoreError(CoreError::InvalidArgument{std::string(command), std::move(message)}));
}

}  // namespace

protocol::SelfUpdateResult<SelfUpdateCheckInput> self_update_check_input(
    const SelfUpdateCommandRun& run, std::string_view command, const std::optional<std::string>& origin,
    const std::optional<protocol::DevManifestFixture>& fixture) {
  // Trust is settled before the source, so a production request whose fixture has both keys and a
  // manifest is refused for its keys, not its manifest.
  auto anchor = self_update_fixture_anchor(run.mode, command, fixture);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  // An origin named in the request replaces the run's default; when a fixture is given, the origin
  // is not used.
  auto source = self_update_release_source(run.mode, command, origin.value_or(run.default_origin), fixture);
  if (!source) return std::unexpected(std::move(source.error()));
  return SelfUpdateCheckInput{
      .trust_anchor = std::move(*anchor),
      .layout = run.layout,
      .channel = std::string(kSelfUpdateChannel),
      .release_source = std::move(*source),
      .now_secs = selfupdate_records::unix_seconds_now(run.services.clock),
      .install_store = run.install_store,
      .os = run.os,
      .arch = run.arch,
      .early_enrollment = run.early_enrollment,
      .mode = run.mode,
  };
}

protocol::SelfUpdateResult<SelfUpdateCheckOutcome> self_update_run_check(const SelfUpdateCommandRun& run,
                                                                         const SelfUpdateCheckInput& input) {
  // The document stalls come from the run's timeouts; the payload stalls in `SelfUpdateTimeouts`
  // play no part in the check.
  return run_self_update_check(run.services, {run.http, run.timeouts.documents, run.fetch}, input);
}

protocol::SelfUpdateResult<TrustAnchorSource> self_update_fixture_anchor(
    TrustMode mode, std::string_view command, const std::optional<protocol::DevManifestFixture>& fixture) {
  const bool dev = mode == TrustMode::dev;
  // Branch order decides the outcome. Without a fixture the mode does not matter. A complete key
  // pair is honoured only in dev mode, and a fixture with neither key falls to the mode's default.
  // Only a half pair, or any key in production, reaches the refusal.
  if (!fixture) return TrustAnchorSource::persisted();
  if (fixture->key_id && fixture->public_key_hex && dev) {
    return TrustAnchorSource::fixture(*fixture->key_id, *fixture->public_key_hex);
  }
  if (!fixture->key_id && !fixture->public_key_hex) {
    return dev ? TrustAnchorSource::dev_test_root() : TrustAnchorSource::persisted();
  }
  return refused(command, dev ? "key_id and public_key_hex must be supplied together or not at all"
                              : "fixture trust anchors are dev-only; refused in production mode");
}

protocol::SelfUpdateResult<LauncherReleaseSource> self_update_release_source(
    TrustMode mode, std::string_view command, std::string origin,
    const std::optional<protocol::DevManifestFixture>& fixture) {
  if (!fixture) return ReleaseEndpoint{std::move(origin)};
  if (mode != TrustMode::dev) return refused(command, "fixture manifest input is dev-only; refused in production mode");
  // Each path is checked on its own, so an empty manifest path is reported even when the signature
  // path is empty too.
  if (fixture->manifest_path.empty()) return refused(command, "self-update fixture requires manifest_path");
  if (fixture->sig_path.empty()) return refused(command, "self-update fixture requires manifest_sig_path");
  return ReleaseFixture{fixture->manifest_path, fixture->sig_path};
}

// Carries only the state and this program's version; candidate, enrolled and required keep the
// response's defaults.
SelfUpdateCheckResponse self_update_check_skipped() {
  SelfUpdateCheckResponse response;
  response.state = SelfUpdateCheckState::skipped_dev_run;
  response.current_version = std::string(build_info::program_version());
  return response;
}

protocol::SelfUpdateResult<SelfUpdateCheckResponse> self_update_check_answer(
    const SelfUpdateCommandRun& run, const protocol::SelfUpdateCheckRequest& request) {
  // Starting from the skipped answer lets the no-pointer case return it unchanged.
  SelfUpdateCheckResponse response = self_update_check_skipped();
  auto pointer = selfupdate_records::generation_pointer_read(run.services.files, run.layout);
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  // No pointer means no installed generation runs, so the check is skipped before any input is
  // built or any network work happens.
  if (!*pointer) return response;
  auto input = self_update_check_input(run, kCheckCommand, request.origin, request.update_fixture);
  if (!input) return std::unexpected(std::move(input.error()));
  // Set before the check runs, so even a check-failed answer reports the active generation's
  // version.
  response.current_version = active_generation_version(run.services.files, run.layout);
  auto outcome = self_update_run_check(run, *input);
  // The check's error is dropped here; only a failed pointer read or a refusal while building the
  // input ends in an error.
  if (!outcome) {
    response.state = SelfUpdateCheckState::check_failed;
  } else if (outcome->update_available) {
    response.state = SelfUpdateCheckState::update_available;
    response.candidate_version = outcome->version;
    response.enrolled = outcome->enrolled;
    response.required = outcome->required;
  } else if (outcome->enrolled) {
    response.state = SelfUpdateCheckState::up_to_date;
    response.enrolled = true;
  } else {
    response.state = SelfUpdateCheckState::up_to_date;
    response.candidate_version = outcome->version;
    response.enrolled = false;
  }
  return response;
}

}  // namespace launcher_core::selfupdate_staging
