#pragma once
#include <optional>
#include <string_view>

#include "catalog/catalog_error.hpp"
#include "catalog/news_feed.hpp"
#include "catalog/verify_expectation.hpp"
#include "json/value.hpp"

// The two ways a news feed is accepted. Unsigned, whole: every envelope
// and item rule, for the release graph and the release tooling. Signed,
// envelope only: the fetched feed of one game, whose items the news
// subsystem then reads and judges one by one.
namespace launcher_core::catalog {

// Admission as "news", the typed reading (the news shape error), then in
// this order: schema 1 or 2, the sequence pair of that schema, purpose
// "news-feed", the flavor for `staff`, a safe game id, every item (safe
// ids, title and summary lengths, unique ids, expiry of important items
// and tombstones, image pairing, (public) image and link URLs, image
// digest), and (public) the scan of every URL-shaped string except the
// items' links.
[[nodiscard]] CatalogResult<NewsFeed> parse_and_check_news_feed(std::string_view bytes, StaffFlag staff);

// The 262144-byte bound, the staff canary, the sidecar and its signature
// under the news role's context (before any parsing), the JSON parse with
// its scans, then `check_news_envelope`. `public_key_hex` is 64 lowercase
// hex characters. The digest is of the bytes exactly as received.
[[nodiscard]] CatalogResult<VerifiedNewsFeed> verify_signed_news_feed(std::string_view bytes, std::string_view sidecar,
                                                                      std::string_view public_key_hex,
                                                                      std::string_view key_id, std::string_view game,
                                                                      StaffFlag staff);

// The envelope of an admitted feed, member by member on the value (the
// items are not examined): numeric schema 1 or 2, `sequence` and
// `issued_at` non-negative integers present exactly for schema 2, purpose
// "news-feed", a safe game equal to `game`, the flavor for `staff`, items
// an array. The result's digest is left empty for the caller.
[[nodiscard]] CatalogResult<VerifiedNewsFeed> check_news_envelope(const json::Value& value, std::string_view game,
                                                                  StaffFlag staff);

// The flavor rules: under the public rules absent or "public", under the
// staff rules "staff"; otherwise `non-public-flavor` carrying the flavor
// (empty when absent).
[[nodiscard]] CatalogStatus check_news_flavor(const std::optional<std::string>& flavor, StaffFlag staff);

// The number of Unicode scalar values of well-formed UTF-8 text.
[[nodiscard]] std::size_t count_scalar_values(std::string_view text);

}  // namespace launcher_core::catalog
