// The verification of a signed launcher release and its checks (declared
// in launcher_release.hpp).
#include <fmt/format.h>

#include <cmath>
#include <set>
#include <utility>

#include "catalog/admission.hpp"
#include "catalog/detached_signature.hpp"
#include "catalog/grammar.hpp"
#include "catalog/launcher_release.hpp"
#include "catalog/launcher_version.hpp"
#include "catalog/url_rules.hpp"

namespace launcher_core::catalog {

namespace {

// Returns an unexpected that converts into the CatalogStatus these checks return.
std::unexpected<CatalogError> malformed_release(std::string detail) {
  return refuse(CatalogError::Malformed{std::move(detail)});
}

CatalogStatus check_release_schema(const LauncherRelease& release) {
  // Schema 2 needs a fraction: one that is absent, NaN, infinite or outside 0..1 is refused, while
  // 0.0 and 1.0 pass.
  if (release.schema == 2) {
    const auto& fraction = release.rollout_fraction;
    // Negative zero compares equal to 0 and passes.
    if (!fraction || !std::isfinite(*fraction) || *fraction < 0.0 || *fraction > 1.0) {
      return malformed_release("schema-2 launcher release requires a finite 0..=1 rollout fraction");
    }
    return {};
  }
  // A schema-1 release with a fraction is refused, not read with the fraction ignored.
  if (release.schema == 1) {
    if (release.rollout_fraction) return malformed_release("schema-1 launcher release carries a rollout fraction");
    return {};
  }
  // Any other schema, such as 0 or 3, ends here with its number in the message.
  return malformed_release(fmt::format("unsupported launcher schema version {} (expected 1 or 2)", release.schema));
}

CatalogStatus check_minimum_version(const LauncherRelease& release) {
  if (!release.minimum_version) return {};
  const std::string& minimum = *release.minimum_version;
  // The grammar runs before the schema test, so a schema-1 release with a badly formed minimum
  // gets the grammar message.
  if (auto ok = validate_launcher_version(minimum); !ok) return ok;
  if (release.schema == 1) return malformed_release("schema-1 launcher release carries a minimum version");
  // Tested here because version_older_than counts an unparsable pair as older, which would report
  // the wrong reason below.
  if (!parse_dotted_version(minimum) || !parse_dotted_version(release.version)) {
    return malformed_release("launcher minimum_version needs dotted numeric versions");
  }
  // Equal versions pass: "2.0" with minimum "2.0.0" compares equal, since missing parts count as
  // 0.
  if (version_older_than(release.version, minimum)) {
    return malformed_release("launcher minimum_version is newer than the release itself");
  }
  return {};
}

CatalogStatus check_release_platforms(const std::vector<LauncherPlatform>& platforms) {
  // emplace's second is false for an (os, arch) pair already seen, so the second listing of a
  // platform is refused.
  std::set<std::pair<OsName, ArchName>> scopes;
  for (std::size_t i = 0; i < platforms.size(); ++i) {
    const LauncherPlatform& platform = platforms[i];
    if (!scopes.emplace(platform.os, platform.arch).second) {
      return refuse(
          CatalogError::DuplicatePlatform{std::string(os_word(platform.os)), std::string(arch_word(platform.arch))});
    }
    // Paths carry the index; the third entry reports "platforms[2].sha256".
    if (auto ok = require_sha256_hex(fmt::format("platforms[{}].sha256", i), platform.sha256); !ok) return ok;
    if (platform.build_identity) {
      if (auto ok = require_sha256_hex(fmt::format("platforms[{}].build_identity", i), *platform.build_identity); !ok) {
        return ok;
      }
    }
    if (auto ok = require_public_url(platform.url, fmt::format("platforms[{}].url", i)); !ok) return ok;
    // The size is tested last, so a zero-size entry with a bad digest or URL reports that fault
    // first.
    if (platform.size == 0) return malformed_release("launcher payload declares zero size");
  }
  return {};
}

}  // namespace

CatalogStatus check_launcher_release(const LauncherRelease& release, const json::Value& value,
                                     const VerifyExpectation& expected) {
  // The first failing check wins, so this order fixes which refusal a document gets.
  if (auto ok = check_release_schema(release); !ok) return ok;
  if (release.purpose != "launcher-release") {
    return refuse(CatalogError::WrongPurpose{release.purpose, "launcher-release"});
  }
  if (auto ok = require_safe_id("channel", release.channel); !ok) return ok;
  // The syntax is tested before equality, so a malformed channel reports bad-safe-id even when it
  // also differs.
  if (release.channel != expected.channel) return refuse(CatalogError::IdentityMismatch{});
  // There is no staff mode for launcher releases.
  if (release.flavor != "public") return refuse(CatalogError::NonPublicFlavor{release.flavor});
  if (auto ok = validate_key_id(release.key_id); !ok) return ok;
  if (auto ok = validate_launcher_version(release.version); !ok) return ok;
  if (auto ok = check_minimum_version(release); !ok) return ok;
  // With no floor any sequence passes; an equal sequence passes, and only a lower one is stale.
  if (expected.floor && release.release_sequence < *expected.floor) {
    return refuse(CatalogError::StaleSequence{release.release_sequence, *expected.floor});
  }
  // not_after is exclusive: when now equals not_after the release has already expired.
  if (expected.now >= release.not_after) return refuse(CatalogError::Expired{release.not_after, expected.now});
  if (auto ok = check_release_platforms(release.platforms); !ok) return ok;
  // Runs on the parsed value, not the struct, so it reaches URL-shaped strings wherever they sit.
  return scan_document_urls(value);
}

// The bytes pass the bound, the canary and the signature before any JSON parsing, and the one
// parsed value feeds both the typed reading and the URL scan.
CatalogResult<LauncherRelease> verify_signed_launcher_release(std::string_view bytes, std::string_view sidecar,
                                                              std::string_view public_key_hex,
                                                              const VerifyExpectation& expected,
                                                              std::string_view key_id) {
  if (auto ok = check_size_bound(DocumentKind::launcher, bytes); !ok) return std::unexpected(ok.error());
  if (auto ok = check_raw_canary(bytes); !ok) return std::unexpected(ok.error());
  auto signature = parse_detached_signature(sidecar);
  if (!signature) return std::unexpected(signature.error());
  // The same key_id must match the sidecar's here and the document's own key_id after reading.
  if (auto ok =
          verify_detached_signature(public_key_hex, signing_context(SigningRole::launcher), key_id, bytes, *signature);
      !ok) {
    return std::unexpected(ok.error());
  }
  auto value = parse_document_json(DocumentKind::launcher, bytes);
  if (!value) return std::unexpected(value.error());
  auto release = read_document<LauncherRelease>(DocumentKind::launcher, *value);
  if (!release) return release;
  // Compared only after the signature holds, so a validly signed document that names another key
  // is still refused, as bad-sidecar.
  if (release->key_id != key_id) {
    return refuse(CatalogError::BadSidecar{"payload key identity does not match the expected key"});
  }
  if (auto ok = check_launcher_release(*release, *value, expected); !ok) return std::unexpected(ok.error());
  return release;
}

}  // namespace launcher_core::catalog
