#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_error.hpp"
#include "catalog/platform_words.hpp"
#include "catalog/verify_expectation.hpp"
#include "json/json.hpp"

// The launcher release manifest: one release of the launcher itself on one
// channel, with one downloadable payload per platform. Signed under the
// launcher role's context; read from the value admission parsed.
namespace launcher_core::catalog {

struct LauncherPlatform {
  OsName os = OsName::windows;
  ArchName arch = ArchName::x86_64;
  std::string url;
  std::string sha256;  // of the payload
  std::uint64_t size = 0;
  std::optional<std::string> build_identity;  // 64 lowercase hex when present
  friend bool operator==(const LauncherPlatform&, const LauncherPlatform&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<LauncherPlatform>) {
  namespace j = json;
  using R = LauncherPlatform;
  return j::record<R>("LauncherPlatform",
                      j::field("os", &R::os),
                      j::field("arch", &R::arch),
                      j::field("url", &R::url),
                      j::field("sha256", &R::sha256),
                      j::field("size", &R::size),
                      j::field("build_identity", &R::build_identity).defaulted())
      .refuse_unknown();
}
// clang-format on

struct LauncherRelease {
  std::uint32_t schema = 0;  // 1 or 2
  std::string purpose;
  std::string channel;
  std::string flavor;
  std::uint64_t release_sequence = 0;
  std::uint64_t not_after = 0;  // Unix seconds
  std::string key_id;
  std::string version;
  std::optional<double> rollout_fraction;      // schema 2: required, in 0..=1
  std::optional<std::string> minimum_version;  // schema 2 only
  std::vector<LauncherPlatform> platforms;
  friend bool operator==(const LauncherRelease&, const LauncherRelease&) = default;
};

// The array form needs the first eight values.
// clang-format off
constexpr auto json_record(json::Tag<LauncherRelease>) {
  namespace j = json;
  using R = LauncherRelease;
  return j::record<R>("LauncherRelease",
                      j::field("schema", &R::schema),
                      j::field("purpose", &R::purpose),
                      j::field("channel", &R::channel),
                      j::field("flavor", &R::flavor),
                      j::field("release_sequence", &R::release_sequence),
                      j::field("not_after", &R::not_after),
                      j::field("key_id", &R::key_id),
                      j::field("version", &R::version),
                      j::field("rollout_fraction", &R::rollout_fraction).defaulted(),
                      j::field("minimum_version", &R::minimum_version).defaulted(),
                      j::field("platforms", &R::platforms).defaulted())
      .refuse_unknown();
}
// clang-format on

// In this order: the 262144-byte bound, the staff canary, the sidecar and
// its signature under the launcher role's context (before any parsing),
// the JSON parse with its scans, the typed reading (the launcher shape
// error), the document's `key_id` equal to `key_id` (`bad-sidecar`), then
// `check_launcher_release`. Uses the expectation's `floor`, `channel` and
// `now`.
[[nodiscard]] CatalogResult<LauncherRelease> verify_signed_launcher_release(std::string_view bytes,
                                                                            std::string_view sidecar,
                                                                            std::string_view public_key_hex,
                                                                            const VerifyExpectation& expected,
                                                                            std::string_view key_id);

// In this order: the schema with its rollout fraction, purpose
// "launcher-release", a safe channel equal to the expected one, flavor
// "public", the key id and version grammars, the minimum version, the
// sequence floor, the expiry, each platform (unique os and arch, digests,
// public URL, non-zero size), then the scan of every URL-shaped string of
// `value`.
[[nodiscard]] CatalogStatus check_launcher_release(const LauncherRelease& release, const json::Value& value,
                                                   const VerifyExpectation& expected);

// The readers of the records, derived from their descriptions.
[[nodiscard]] json::Result<LauncherRelease> deserialize_launcher_release_value(json::Value value);

}  // namespace launcher_core::catalog
