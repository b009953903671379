/*
 * Converts the trust store and its news authorities to and from JSON through the record codec, and
 * builds a fresh store around one anchor.
 */
#include "trust/trust_store.hpp"

#include <utility>

#include "json/record_codec.hpp"

namespace launcher_core::trust {

std::string serialize_persisted_trust_store(const PersistedTrustStore& store) { return json::to_text(store); }

json::Result<PersistedTrustStore> deserialize_persisted_trust_store(std::string_view text) {
  return json::from_text<PersistedTrustStore>(text);
}

std::string serialize_news_authority(const NewsAuthority& authority) { return json::to_text(authority); }

PersistedTrustStore trust_store_new(TrustAnchor anchor) {
  PersistedTrustStore store;
  // Schema 1 is the only schema `trust_store_parse` accepts, so a store built here parses back
  // after it is persisted.
  store.schema = 1;
  store.anchor = std::move(anchor);
  return store;
}

}  // namespace launcher_core::trust

LAUNCHER_JSON_COMPILE(launcher_core::trust::RootTransition);
LAUNCHER_JSON_COMPILE(launcher_core::trust::NewsAuthority);
LAUNCHER_JSON_COMPILE(launcher_core::trust::PersistedTrustStore);
