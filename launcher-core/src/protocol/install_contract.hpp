#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

// The records of `install_update`, `verify_files` and `cancel_operation`,
// and the dev-mode manifest fixture that the install, self-update and
// migration requests embed.
//
// Requests are written by the client into `params` and read by the owner
// from that JSON value; responses travel the other way as `data`. Keys,
// their order and which of them are left out are fixed by the descriptions
// below: the client prints a response by writing back what it read, so the
// printed line matches the owner's answer.
namespace launcher_core::protocol {

// A local signed manifest standing in for the fetched one (dev mode only;
// the handlers refuse it in production). `key_id` and `public_key_hex`
// name a fixture trust anchor and come as a pair; the pairing is checked by
// the handler, not here, so a half pair still reads.
struct DevManifestFixture {
  std::string manifest_path;
  std::string sig_path;
  std::optional<std::string> key_id;
  std::optional<std::string> public_key_hex;
  // Artifacts are taken from here instead of being downloaded.
  std::optional<std::string> artifact_overlay_dir;
  friend bool operator==(const DevManifestFixture&, const DevManifestFixture&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevManifestFixture>) {
  namespace j = json;
  using R = DevManifestFixture;
  return j::record<R>("DevManifestFixture",
      j::field("manifest_path", &R::manifest_path),
      j::field("sig_path", &R::sig_path),
      j::field("key_id", &R::key_id).omitted_when_absent().defaulted(),
      j::field("public_key_hex", &R::public_key_hex).omitted_when_absent().defaulted(),
      j::field("artifact_overlay_dir", &R::artifact_overlay_dir).omitted_when_absent().defaulted());
}
// clang-format on

// Params of `install_update`. `version` is "latest", a release sequence
// ("+" optional) or a version name; the handler refuses the empty text.
struct InstallUpdateRequest {
  std::string game;
  std::string channel;
  std::string version;
  // Absent: the owner registers the install as "install-<uuid v4>".
  std::optional<std::string> operation_id;
  std::optional<DevManifestFixture> manifest_fixture;
  friend bool operator==(const InstallUpdateRequest&, const InstallUpdateRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<InstallUpdateRequest>) {
  namespace j = json;
  using R = InstallUpdateRequest;
  return j::record<R>("InstallUpdateRequest",
      j::field("game", &R::game),
      j::field("channel", &R::channel),
      j::field("version", &R::version),
      j::field("operation_id", &R::operation_id),
      j::field("manifest_fixture", &R::manifest_fixture).omitted_when_absent().defaulted());
}
// clang-format on

// Payload of `install_update`. The owner writes one of two shapes: the three
// install keys, or `{"up_to_date":true}` alone; the reader requires nothing.
struct InstallUpdateResponse {
  std::optional<std::string> installed;  // manifest digest, 64 lowercase hex digits
  std::optional<std::uint64_t> generation;
  std::optional<std::uint64_t> verified_files;
  std::optional<bool> up_to_date;
  friend bool operator==(const InstallUpdateResponse&, const InstallUpdateResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<InstallUpdateResponse>) {
  namespace j = json;
  using R = InstallUpdateResponse;
  return j::record<R>("InstallUpdateResponse",
      j::field("installed", &R::installed).omitted_when_absent().defaulted(),
      j::field("generation", &R::generation).omitted_when_absent().defaulted(),
      j::field("verified_files", &R::verified_files).omitted_when_absent().defaulted().expecting_name("usize"),
      j::field("up_to_date", &R::up_to_date).omitted_when_absent().defaulted());
}
// clang-format on

// Params of `verify_files`.
struct VerifyFilesRequest {
  std::string game;
  std::string channel;
  friend bool operator==(const VerifyFilesRequest&, const VerifyFilesRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<VerifyFilesRequest>) {
  namespace j = json;
  using R = VerifyFilesRequest;
  return j::record<R>("VerifyFilesRequest", j::field("game", &R::game), j::field("channel", &R::channel));
}
// clang-format on

// Payload of `verify_files`: `valid` exactly when `corrupt_files` is empty;
// the corrupt paths come sorted in ascending byte order.
struct VerifyFilesResponse {
  std::string game;
  std::string channel;
  bool valid = false;
  std::uint64_t checked_files = 0;
  std::vector<std::string> corrupt_files;
  friend bool operator==(const VerifyFilesResponse&, const VerifyFilesResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<VerifyFilesResponse>) {
  namespace j = json;
  using R = VerifyFilesResponse;
  return j::record<R>("VerifyFilesResponse",
      j::field("game", &R::game),
      j::field("channel", &R::channel),
      j::field("valid", &R::valid),
      j::field("checked_files", &R::checked_files).expecting_name("usize"),
      j::field("corrupt_files", &R::corrupt_files));
}
// clang-format on

// Params of `cancel_operation`.
struct CancelOperationRequest {
  std::string operation_id;
  friend bool operator==(const CancelOperationRequest&, const CancelOperationRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CancelOperationRequest>) {
  namespace j = json;
  using R = CancelOperationRequest;
  return j::record<R>("CancelOperationRequest", j::field("operation_id", &R::operation_id));
}
// clang-format on

// What an install had committed when a cancel arrived too late.
struct CommittedInstallIdentity {
  std::string instance_id;  // the install's operation id
  std::string game;
  std::uint64_t version_generation = 0;
  friend bool operator==(const CommittedInstallIdentity&, const CommittedInstallIdentity&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CommittedInstallIdentity>) {
  namespace j = json;
  using R = CommittedInstallIdentity;
  return j::record<R>("CommittedInstallIdentity",
      j::field("instance_id", &R::instance_id),
      j::field("game", &R::game),
      j::field("version_generation", &R::version_generation));
}
// clang-format on

// The three texts of `CancelOperationResponse::message`.
inline constexpr std::string_view cancel_message_cancelled = "operation cancelled";
inline constexpr std::string_view cancel_message_committed = "operation already committed";
inline constexpr std::string_view cancel_message_unknown = "no such operation";

// Payload of `cancel_operation`. `committed` is present exactly with
// "operation already committed".
struct CancelOperationResponse {
  bool cancelled = false;
  std::string operation_id;
  std::string message;
  std::optional<CommittedInstallIdentity> committed;
  friend bool operator==(const CancelOperationResponse&, const CancelOperationResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CancelOperationResponse>) {
  namespace j = json;
  using R = CancelOperationResponse;
  return j::record<R>("CancelOperationResponse",
      j::field("cancelled", &R::cancelled),
      j::field("operation_id", &R::operation_id),
      j::field("message", &R::message),
      j::field("committed", &R::committed).defaulted());
}
// clang-format on

}  // namespace launcher_core::protocol
