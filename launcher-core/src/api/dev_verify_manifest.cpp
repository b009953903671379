#include <fmt/format.h>

#include <optional>

#include "api/handlers.hpp"
#include "owner_state/owner_state.hpp"
#include "stored_files/install_fs.hpp"
#include "stored_files/named_file_read.hpp"
#include "trust/dev_keys.hpp"
#include "trust/manifest_trust.hpp"
#include "trust/trust_anchor.hpp"
#include "trust/trust_store.hpp"

namespace launcher_core::api {
namespace {

constexpr std::string_view kVerifyCommand = DevVerifyManifest::name;

std::unexpected<CoreError> verify_refused(std::string message) {
  return std::unexpected(CoreError(CoreError::InvalidArgument{std::string(kVerifyCommand), std::move(message)}));
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

HandlerResult<trust::TrustAnchor> anchor_of(const protocol::DevVerifyManifestRequest& request) {
  if (!request.key_id && !request.public_key_hex) return trust::dev_test_root_anchor();
  if (!request.key_id || !request.public_key_hex) {
    return verify_refused("key_id and public_key_hex must be supplied together or not at all");
  }
  auto anchor = trust::trust_anchor_new(*request.key_id, *request.public_key_hex, 1);
  if (!anchor) {
    return verify_refused(
        fmt::format("unusable explicit trust anchor: {}", trust::trust_error_reason_code(anchor.error())));
  }
  return std::move(*anchor);
}

HandlerResult<std::optional<trust::TargetPlatform>> platform_of(const protocol::DevVerifyManifestRequest& request) {
  if (!request.expected_os && !request.expected_arch) return std::nullopt;
  if (!request.expected_os || !request.expected_arch) {
    return verify_refused("expected_os and expected_arch must be supplied together or not at all");
  }
  trust::TargetPlatform platform;
  const std::string os = ascii_lower(*request.expected_os);
  if (os == "windows") {
    platform.os = catalog::OsName::windows;
  } else if (os == "linux") {
    platform.os = catalog::OsName::linux;
  } else if (os == "macos") {
    platform.os = catalog::OsName::macos;
  } else {
    return verify_refused("expected_os must be one of windows, linux, macos");
  }
  const std::string arch = ascii_lower(*request.expected_arch);
  if (arch == "x86_64") {
    platform.arch = catalog::ArchName::x86_64;
  } else if (arch == "aarch64") {
    platform.arch = catalog::ArchName::aarch64;
  } else {
    return verify_refused("expected_arch must be one of x86_64, aarch64");
  }
  return platform;
}

}  // namespace

// Verifies a manifest file and its sidecar against one anchor (the dev
// test root unless the request names another) in a trust store of its own
// with no floors, for the target the request expects. A refused manifest
// is an answer (`valid` false with the refusal's reason code); unreadable
// files (`Io` with the path and the system's text, "{path}: {reason}")
// and inconsistent options are errors. The files are read before anything
// else is checked, each opened without following a link at its last name
// and read within the program's bound.
HandlerResult<protocol::DevVerifyManifestResponse> handle_dev_verify_manifest(
    CommandContext& context, protocol::DevVerifyManifestRequest request) {
  if (auto gate = dev_mode_gate(context.dev(), kVerifyCommand); !gate) return std::unexpected(std::move(gate.error()));
  const auto files = stored_files::real_install_fs(context.services().files, context.services().clock);
  auto bytes = stored_files::read_named_file(*files, request.bytes_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto sidecar = stored_files::read_named_file(*files, request.sig_path);
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  auto anchor = anchor_of(request);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  auto platform = platform_of(request);
  if (!platform) return std::unexpected(std::move(platform.error()));

  trust::ManifestTarget target{std::nullopt, request.expected_game, request.expected_channel,
                               request.expected_flavor.value_or("public"), *platform};
  trust::PersistedTrustStore store = trust::trust_store_new(std::move(*anchor));
  auto verified = trust::trust_verify_manifest(store, *bytes, *sidecar, target,
                                               owner_state::unix_now_secs(context.services().clock));
  if (!verified) {
    return protocol::DevVerifyManifestResponse{false, std::string(trust::trust_error_reason_code(verified.error()))};
  }
  return protocol::DevVerifyManifestResponse{true, std::nullopt};
}

}  // namespace launcher_core::api
