#pragma once
#include <optional>
#include <string>

#include "json/json.hpp"

// The records of the dev diagnostics `dev.validate_catalog`,
// `dev.verify_manifest`, `dev.resolve_runtime` and `dev.watch`. The owner
// admits these commands in dev mode only; the records are the same in both
// modes and check nothing themselves: pairing rules and platform words are
// the handlers' refusals.
namespace launcher_core::protocol {

// Params of `dev.validate_catalog`: a catalog document file on the owner's
// machine.
struct DevValidateCatalogRequest {
  std::string catalog_path;
  friend bool operator==(const DevValidateCatalogRequest&, const DevValidateCatalogRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevValidateCatalogRequest>) {
  namespace j = json;
  return j::record<DevValidateCatalogRequest>("DevValidateCatalogRequest",
                                              j::field("catalog_path", &DevValidateCatalogRequest::catalog_path));
}
// clang-format on

// Payload of `dev.validate_catalog`. `reason` is the document failure code
// and is written as null for a valid catalog (unlike the manifest answer).
struct DevValidateCatalogResponse {
  bool valid = false;
  std::optional<std::string> reason;
  friend bool operator==(const DevValidateCatalogResponse&, const DevValidateCatalogResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevValidateCatalogResponse>) {
  namespace j = json;
  using R = DevValidateCatalogResponse;
  return j::record<R>("DevValidateCatalogResponse", j::field("valid", &R::valid), j::field("reason", &R::reason));
}
// clang-format on

// Params of `dev.verify_manifest`. The explicit anchor (`key_id`,
// `public_key_hex`) and the platform (`expected_os`, `expected_arch`) each
// come as a pair or not at all.
struct DevVerifyManifestRequest {
  std::string bytes_path;
  std::string sig_path;
  std::string expected_game;
  std::string expected_channel;
  std::optional<std::string> key_id;
  std::optional<std::string> public_key_hex;
  std::optional<std::string> expected_flavor;
  std::optional<std::string> expected_os;    // "windows", "linux" or "macos"
  std::optional<std::string> expected_arch;  // "x86_64" or "aarch64"
  friend bool operator==(const DevVerifyManifestRequest&, const DevVerifyManifestRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevVerifyManifestRequest>) {
  namespace j = json;
  using R = DevVerifyManifestRequest;
  return j::record<R>("DevVerifyManifestRequest",
      j::field("bytes_path", &R::bytes_path),
      j::field("sig_path", &R::sig_path),
      j::field("expected_game", &R::expected_game),
      j::field("expected_channel", &R::expected_channel),
      j::field("key_id", &R::key_id).defaulted(),
      j::field("public_key_hex", &R::public_key_hex).defaulted(),
      j::field("expected_flavor", &R::expected_flavor).defaulted(),
      j::field("expected_os", &R::expected_os).defaulted(),
      j::field("expected_arch", &R::expected_arch).defaulted());
}
// clang-format on

// Payload of `dev.verify_manifest`. `reason` (a trust verdict or document
// failure code) is left out for a valid manifest.
struct DevVerifyManifestResponse {
  bool valid = false;
  std::optional<std::string> reason;
  friend bool operator==(const DevVerifyManifestResponse&, const DevVerifyManifestResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevVerifyManifestResponse>) {
  namespace j = json;
  using R = DevVerifyManifestResponse;
  return j::record<R>("DevVerifyManifestResponse", j::field("valid", &R::valid),
                      j::field("reason", &R::reason).omitted_when_absent());
}
// clang-format on

// Params of `dev.resolve_runtime`: the runtime descriptor itself, as JSON
// text (not a path).
struct DevResolveRuntimeRequest {
  std::string descriptor;
  friend bool operator==(const DevResolveRuntimeRequest&, const DevResolveRuntimeRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevResolveRuntimeRequest>) {
  namespace j = json;
  return j::record<DevResolveRuntimeRequest>("DevResolveRuntimeRequest",
                                             j::field("descriptor", &DevResolveRuntimeRequest::descriptor));
}
// clang-format on

// Payload of `dev.resolve_runtime`: the Java runtime the descriptor resolved to.
struct DevResolveRuntimeResponse {
  std::string path;
  friend bool operator==(const DevResolveRuntimeResponse&, const DevResolveRuntimeResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevResolveRuntimeResponse>) {
  namespace j = json;
  return j::record<DevResolveRuntimeResponse>("DevResolveRuntimeResponse",
                                              j::field("path", &DevResolveRuntimeResponse::path));
}
// clang-format on

// Params of `dev.watch`, which the owner always answers with an error;
// `raw` is carried but unused.
struct DevWatchRequest {
  bool raw = false;
  friend bool operator==(const DevWatchRequest&, const DevWatchRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevWatchRequest>) {
  namespace j = json;
  return j::record<DevWatchRequest>("DevWatchRequest", j::field("raw", &DevWatchRequest::raw).defaulted());
}
// clang-format on

}  // namespace launcher_core::protocol
