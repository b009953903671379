#pragma once
#include <string_view>

#include "catalog/news_feed.hpp"
#include "trust/trust_store.hpp"
#include "trust/trust_targets.hpp"

// A game's signed news feed verified against the store's news authority for
// that game and flavor: the delegated key when the authority names one
// (recorded under the current anchor version, with no fall-back to the
// anchor), else the anchor itself. The store is only read; no time and no
// floor apply here.
namespace launcher_core::trust {

[[nodiscard]] TrustResult<catalog::VerifiedNewsFeed> trust_verify_news_feed(const PersistedTrustStore& store,
                                                                            std::string_view bytes,
                                                                            std::string_view sidecar,
                                                                            const NewsTarget& target);

}  // namespace launcher_core::trust
