/*
 * Verifies a game's news feed with one of two keys: the delegated key of the news authority stored
 * under the "<game>/<flavor>" key, when that authority names one, else the key the anchor check on
 * the sidecar yields. Both paths parse the flavor, pass bytes, sidecar, key and game to the
 * catalog verifier, and stamp the result with the authority's epoch.
 */
#include "trust/news_trust.hpp"

#include <utility>

#include "catalog/news_verify.hpp"

namespace launcher_core::trust {

TrustResult<catalog::VerifiedNewsFeed> trust_verify_news_feed(const PersistedTrustStore& store, std::string_view bytes,
                                                              std::string_view sidecar, const NewsTarget& target) {
  const auto entry = store.news_authorities.find(trust_key_format(target.game, target.flavor));
  const NewsAuthority* authority = entry == store.news_authorities.end() ? nullptr : &entry->second;

  if (authority != nullptr && authority->signing_key) {
    // A delegated key recorded under another anchor version is refused outright rather than
    // falling back to the anchor: an authority at version 2 under a store anchor at 3 gives
    // `UntrustedKey`.
    if (authority->anchor_version != store.anchor.version) return trust_refuse(TrustError::UntrustedKey{});
    auto mode = parse_flavor(target.flavor);
    if (!mode) return trust_refuse(std::move(mode.error()));
    const catalog::NewsSigningKey& key = *authority->signing_key;
    auto feed = catalog::verify_signed_news_feed(bytes, sidecar, key.public_key_hex, key.key_id, target.game, *mode);
    if (!feed) return trust_refuse(std::move(feed.error()));
    feed->authority_epoch = authority->epoch;
    return std::move(*feed);
  }

  // The sidecar is checked against the anchor under the news signing context; its key id and
  // public key then drive the verifier.
  auto checked = trust_check_sidecar(store.anchor, sidecar, catalog::signing_context(catalog::SigningRole::news));
  if (!checked) return trust_refuse(std::move(checked.error()));
  auto mode = parse_flavor(target.flavor);
  if (!mode) return trust_refuse(std::move(mode.error()));
  auto feed =
      catalog::verify_signed_news_feed(bytes, sidecar, checked->public_key_hex, checked->key_id, target.game, *mode);
  if (!feed) return trust_refuse(std::move(feed.error()));
  // No authority entry gives epoch 0; an entry without a signing key still passes on its epoch.
  feed->authority_epoch = authority != nullptr ? authority->epoch : 0;
  return std::move(*feed);
}

}  // namespace launcher_core::trust
