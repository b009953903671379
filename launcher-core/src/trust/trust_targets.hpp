#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/detached_signature.hpp"
#include "catalog/platform_words.hpp"
#include "catalog/verify_expectation.hpp"
#include "trust/trust_anchor.hpp"
#include "trust/trust_error.hpp"

// What a caller expects of a document it asks the trust layer to verify,
// and the small steps every trusted verification shares: the flavor word,
// the store's map keys and the sidecar pre-check against the anchor.
namespace launcher_core::trust {

struct TargetPlatform {
  catalog::OsName os = catalog::OsName::windows;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  friend bool operator==(const TargetPlatform&, const TargetPlatform&) = default;
};

struct ManifestTarget {
  // A lower bound of the caller's own; the stored floor applies as well.
  std::optional<std::uint64_t> minimum_sequence;
  std::string game;
  std::string channel;
  std::string flavor;  // "public" or "staff"; any other word is refused
  // Present: the manifest must carry a bundle for exactly this platform.
  std::optional<TargetPlatform> platform;
};

struct NewsTarget {
  std::string game;
  std::string flavor;
};

[[nodiscard]] NewsTarget news_target_public(std::string game);

struct LauncherTarget {
  std::optional<std::uint64_t> minimum_sequence;
  std::string channel;
  std::string flavor;  // only "public" can match a launcher release
  std::optional<TargetPlatform> platform;
};

// "staff" is the staff mode, "public" the public one; any other word (a
// different letter case, empty) is `WrongTarget`.
[[nodiscard]] TrustResult<catalog::StaffFlag> parse_flavor(std::string_view flavor);

// The key of `manifest_floors` and `news_authorities`: "<game>/<second>".
[[nodiscard]] std::string trust_key_format(std::string_view game, std::string_view second);

struct CheckedSidecar {
  catalog::DetachedSignature sidecar;
  std::string public_key_hex;
  std::string key_id;
};

// Before the verifier runs: the 4096-byte bound (`oversize-payload` for the
// kind "sidecar"), the sidecar's reading, its context equal to the role's
// (`WrongTarget`), its key id equal to the anchor's (`UntrustedKey`). The
// signature itself is left to the verifier.
[[nodiscard]] TrustResult<CheckedSidecar> trust_check_sidecar(const TrustAnchor& anchor, std::string_view sidecar,
                                                              std::string_view context);

}  // namespace launcher_core::trust
