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
  store.schema = 1;
  store.anchor = std::move(anchor);
  return store;
}

// The writer of this engine cannot fail on these records (every value is a
// string, an integer or a described record), so there is no error to
// report here; the result type stays for callers that expect one.
TrustResult<std::string> trust_store_to_json(const PersistedTrustStore& store) {
  return serialize_persisted_trust_store(store);
}

}  // namespace launcher_core::trust

LAUNCHER_JSON_COMPILE(launcher_core::trust::RootTransition);
LAUNCHER_JSON_COMPILE(launcher_core::trust::NewsAuthority);
LAUNCHER_JSON_COMPILE(launcher_core::trust::PersistedTrustStore);
