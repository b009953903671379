#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "catalog/launcher_release.hpp"
#include "catalog/platform_words.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// Whether a fetched launcher release may be used at all, and under which
// trust root: the data root's trust store in production, the development
// test root in dev mode, or a dev fixture's own key. Every trust failure
// comes back as one `VerificationMismatch` whose `found` is a short
// reason code, never as the trust layer's own error.
namespace launcher_core::selfupdate_staging {

// Which root verifies a launcher release.
struct TrustAnchorSource {
  enum class Kind : std::uint8_t {
    persisted,      // the data root's trust store (the development test root in dev mode)
    dev_test_root,  // the development test root; dev mode only
    fixture,        // an anchor made of a dev fixture's key id and public key; dev mode only
  };
  Kind kind = Kind::persisted;
  std::string key_id;
  std::string public_key_hex;

  [[nodiscard]] static TrustAnchorSource persisted() { return {}; }
  [[nodiscard]] static TrustAnchorSource dev_test_root() { return {Kind::dev_test_root, {}, {}}; }
  [[nodiscard]] static TrustAnchorSource fixture(std::string key_id, std::string public_key_hex) {
    return {Kind::fixture, std::move(key_id), std::move(public_key_hex)};
  }
  friend bool operator==(const TrustAnchorSource&, const TrustAnchorSource&) = default;
};

// Whether the owner runs in dev mode, which decides what trust is allowed.
enum class TrustMode : std::uint8_t { production, dev };

// What a release is verified for, beside its bytes.
struct LauncherReleaseExpectation {
  TrustAnchorSource anchor;
  std::string channel;
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  std::uint64_t now = 0;  // Unix seconds, for the expiry
  std::string data_root;  // where `trust-store.json` lies
  TrustMode mode = TrustMode::production;
};

// The verified release, for flavor "public", the channel and the platform.
// The trust root, in production: the persisted store loaded from the data
// root (read only, never written back); the development test root or a
// fixture anchor are `InvalidArgument` {"self_update_check", "fixture trust
// anchors are dev-only; refused in production mode"}. In dev mode: the
// development test root for a persisted or development selection, a
// fixture's own key (one that cannot be an anchor: "unusable fixture trust
// anchor: {reason code}"). A store that cannot be loaded and every failed
// verification: `VerificationMismatch` {"self-update", "launcher-manifest",
// "vendor-signed launcher release", the reason code}.
[[nodiscard]] std::expected<catalog::LauncherRelease, protocol::CoreError> launcher_release_verify_for_self_update(
    platform::FileSystem& fs, std::string_view bytes, std::string_view sidecar,
    const LauncherReleaseExpectation& expected);

}  // namespace launcher_core::selfupdate_staging
