/*
 * Verifies a fetched launcher release for a self-update. `trust_root` first picks a trust store
 * from the mode and the anchor kind. The bytes and sidecar then go to the trust layer, with a
 * target built from the expectation. The store is built anew on each call and dropped after it.
 * Every trust-layer error, from loading the store or from verifying, is reworded by
 * `trust_failure` into one self-update mismatch carrying only the reason code.
 */
#include "selfupdate_staging/launcher_release_verify.hpp"

#include <optional>
#include <utility>

#include "protocol/self_update_errors.hpp"
#include "trust/dev_keys.hpp"
#include "trust/launcher_trust.hpp"
#include "trust/trust_store_file.hpp"

namespace launcher_core::selfupdate_staging {
namespace {

using protocol::CoreError;

// Both self-update commands verify releases; the trust refusals carry the
// check's command either way.

std::unexpected<CoreError> trust_failure(const trust::TrustError& error) {
  // Only the trust error's reason code survives here. The expected and claimed words are fixed, so
  // a caller tells failures apart by `found` alone.
  return std::unexpected(protocol::self_update_mismatch("launcher-manifest", "vendor-signed launcher release",
                                                        std::string(trust::trust_error_reason_code(error))));
}

// The store the release is verified against, a value of its own: nothing
// the verification raises in it is kept.
std::expected<trust::PersistedTrustStore, CoreError> trust_root(platform::FileSystem& fs,
                                                                const LauncherReleaseExpectation& expected) {
  const bool dev = expected.mode == TrustMode::dev;
  const TrustAnchorSource& anchor = expected.anchor;
  // Every case either returns a store or breaks out to the production refusal below.
  switch (anchor.kind) {
    case TrustAnchorSource::Kind::persisted:
      // In dev mode a persisted selection never reads the data root's store; it gets the
      // development test root instead.
      if (dev) return trust::trust_store_new(trust::dev_test_root_anchor());
      // A store that cannot be loaded is reported as a trust mismatch with its reason code, not as
      // an Io error.
      if (auto loaded = trust::trust_store_load(fs, expected.data_root))
        return std::move(loaded->store);
      else
        return trust_failure(loaded.error());
    case TrustAnchorSource::Kind::dev_test_root:
      if (!dev) break;
      return trust::trust_store_new(trust::dev_test_root_anchor());
    case TrustAnchorSource::Kind::fixture: {
      if (!dev) break;
      auto made = trust::fixture_trust_anchor(anchor.key_id, anchor.public_key_hex);
      // A fixture key that cannot form an anchor is a check refusal with the trust layer's own
      // text, not a mismatch.
      if (!made) return std::unexpected(protocol::check_refusal(std::move(made.error())));
      return trust::trust_store_new(std::move(*made));
    }
  }
  // Reached only through the `break`s above, that is, a dev-only anchor kind asked for in
  // production mode.
  return std::unexpected(protocol::check_refusal("fixture trust anchors are dev-only; refused in production mode"));
}

}  // namespace

std::expected<catalog::LauncherRelease, CoreError> launcher_release_verify_for_self_update(
    platform::FileSystem& fs, std::string_view bytes, std::string_view sidecar,
    const LauncherReleaseExpectation& expected) {
  auto store = trust_root(fs, expected);
  if (!store) return std::unexpected(std::move(store.error()));
  // The first field is left empty; channel, flavor "public" and platform all come from the
  // expectation.
  const trust::LauncherTarget target{std::nullopt, expected.channel, "public",
                                     trust::TargetPlatform{expected.os, expected.arch}};
  // `expected.now` is passed on as the verification time, so an expired release fails here and
  // comes back through `trust_failure`.
  auto release = trust::trust_verify_launcher_release(*store, bytes, sidecar, target, expected.now);
  if (!release) return trust_failure(release.error());
  return std::move(*release);
}

}  // namespace launcher_core::selfupdate_staging
