#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "protocol/install_contract.hpp"

// The records of `self_update_check`, `apply_self_update` and
// `self_update_activation_status`. The requests carry no required key: an
// empty object asks for the default endpoint without a fixture.
namespace launcher_core::protocol {

// The outcome of `self_update_check`. A check that fails is an outcome
// ("check-failed"), not an error; failures before the check are errors.
enum class SelfUpdateCheckState { update_available, up_to_date, check_failed, skipped_dev_run };

// clang-format off
constexpr auto json_words(json::Tag<SelfUpdateCheckState>) {
  using S = SelfUpdateCheckState;
  return std::array<std::pair<std::string_view, S>, 4>{{
      {"update-available", S::update_available},
      {"up-to-date", S::up_to_date},
      {"check-failed", S::check_failed},
      {"skipped-dev-run", S::skipped_dev_run},
  }};
}
// clang-format on

// The outcome of `apply_self_update`. A failed check, a refusal and a
// rollback that could not be completed are errors, not outcomes.
enum class ApplySelfUpdateState { skipped_dev_run, up_to_date, applying, rolled_back };

// clang-format off
constexpr auto json_words(json::Tag<ApplySelfUpdateState>) {
  using S = ApplySelfUpdateState;
  return std::array<std::pair<std::string_view, S>, 4>{{
      {"skipped-dev-run", S::skipped_dev_run},
      {"up-to-date", S::up_to_date},
      {"applying", S::applying},
      {"rolled-back", S::rolled_back},
  }};
}
// clang-format on

// Params of `self_update_check`. `origin` (http or https, no credentials)
// replaces the build's release endpoint; `update_fixture` is dev-only.
struct SelfUpdateCheckRequest {
  std::optional<std::string> origin;
  std::optional<DevManifestFixture> update_fixture;
  friend bool operator==(const SelfUpdateCheckRequest&, const SelfUpdateCheckRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SelfUpdateCheckRequest>) {
  namespace j = json;
  using R = SelfUpdateCheckRequest;
  return j::record<R>("SelfUpdateCheckRequest",
      j::field("origin", &R::origin).defaulted(),
      j::field("update_fixture", &R::update_fixture).defaulted());
}
// clang-format on

// Payload of `self_update_check`. Which of the optional values an outcome
// carries is fixed per outcome by the handler; `release_notes` is always
// absent.
struct SelfUpdateCheckResponse {
  SelfUpdateCheckState state = SelfUpdateCheckState::check_failed;
  std::string current_version;  // version of the running launcher generation
  std::optional<std::string> candidate_version;
  std::optional<std::string> release_notes;
  std::optional<bool> enrolled;
  std::optional<bool> required;
  friend bool operator==(const SelfUpdateCheckResponse&, const SelfUpdateCheckResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SelfUpdateCheckResponse>) {
  namespace j = json;
  using R = SelfUpdateCheckResponse;
  return j::record<R>("SelfUpdateCheckResponse",
      j::field("state", &R::state),
      j::field("current_version", &R::current_version),
      j::field("candidate_version", &R::candidate_version),
      j::field("release_notes", &R::release_notes),
      j::field("enrolled", &R::enrolled).omitted_when_absent().defaulted(),
      j::field("required", &R::required).omitted_when_absent().defaulted());
}
// clang-format on

// Params of `apply_self_update`. Absent `operation_id`: the owner makes
// "op-selfup-<unix seconds>-<uuid v4 as 32 hex digits>". The overlay
// directory replaces only the payload's transport; the payload is verified
// as for a download.
struct ApplySelfUpdateRequest {
  std::optional<std::string> operation_id;
  std::optional<DevManifestFixture> update_fixture;
  std::optional<std::string> origin;
  std::optional<std::string> artifact_overlay_dir;
  friend bool operator==(const ApplySelfUpdateRequest&, const ApplySelfUpdateRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ApplySelfUpdateRequest>) {
  namespace j = json;
  using R = ApplySelfUpdateRequest;
  return j::record<R>("ApplySelfUpdateRequest",
      j::field("operation_id", &R::operation_id),
      j::field("update_fixture", &R::update_fixture).defaulted(),
      j::field("origin", &R::origin).defaulted(),
      j::field("artifact_overlay_dir", &R::artifact_overlay_dir).defaulted());
}
// clang-format on

// Payload of `apply_self_update`.
struct ApplySelfUpdateResponse {
  ApplySelfUpdateState state = ApplySelfUpdateState::up_to_date;
  bool restart_required = false;
  friend bool operator==(const ApplySelfUpdateResponse&, const ApplySelfUpdateResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ApplySelfUpdateResponse>) {
  namespace j = json;
  using R = ApplySelfUpdateResponse;
  return j::record<R>("ApplySelfUpdateResponse", j::field("state", &R::state),
                      j::field("restart_required", &R::restart_required));
}
// clang-format on

// The answer to an accepted health ping: {"status":"accepted","fenced":true}.
// A rejected ping is answered with an error, so these values are the only ones.
struct HealthPingAccepted {
  std::string status = "accepted";
  bool fenced = true;
  friend bool operator==(const HealthPingAccepted&, const HealthPingAccepted&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<HealthPingAccepted>) {
  namespace j = json;
  using R = HealthPingAccepted;
  return j::record<R>("HealthPingAccepted", j::field("status", &R::status), j::field("fenced", &R::fenced));
}
// clang-format on

// Params of `self_update_health_ping`, sent by a probe child to the owner
// that spawned it.
struct HealthPing {
  std::string operation_id;  // the empty text when absent
  std::string nonce;
  std::string build_identity;
  std::string version;
  std::uint64_t pid = 0;
  friend bool operator==(const HealthPing&, const HealthPing&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<HealthPing>) {
  namespace j = json;
  using R = HealthPing;
  return j::record<R>("HealthPing",
      j::field("operation_id", &R::operation_id).defaulted(),
      j::field("nonce", &R::nonce),
      j::field("build_identity", &R::build_identity),
      j::field("version", &R::version),
      j::field("pid", &R::pid));
}
// clang-format on

// The answer of the owner running in a newly activated launcher generation:
// who it is and how far the activation has got. Every value is required and
// read as it stands; matching it against what the handoff parent expects
// (the nonce in constant time) is the parent's business. `state` is the
// journal's state word, kept as text so that the proof reads whatever the
// journal holds.
struct ActivationProof {
  std::string state;
  std::string operation_id;
  std::string nonce;
  std::string build_identity;
  std::uint64_t owner_pid = 0;
  std::string owner_epoch;  // the epoch the answering owner published in owner-ipc.json
  friend bool operator==(const ActivationProof&, const ActivationProof&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ActivationProof>) {
  namespace j = json;
  using R = ActivationProof;
  return j::record<R>("ActivationProof",
      j::field("state", &R::state),
      j::field("operation_id", &R::operation_id),
      j::field("nonce", &R::nonce),
      j::field("build_identity", &R::build_identity),
      j::field("owner_pid", &R::owner_pid),
      j::field("owner_epoch", &R::owner_epoch));
}
// clang-format on

}  // namespace launcher_core::protocol
