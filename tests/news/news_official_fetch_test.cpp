/*
 * Tests news_fetch_official end to end over the loopback HTTPS site. The feed and its ".sig"
 * sidecar are served, fetched, checked by a verifier built on a trust store anchored at
 * root_signer_'s key, and then applied to the news store. Refusals come from several stages: a
 * missing URL, a rejected signature, an oversized body, a stalled body, and an error page read as
 * a document.
 */
#include <gtest/gtest.h>

#include "loopback_fetch.hpp"
#include "news/news_fetch.hpp"
#include "openssl_signer.hpp"
#include "platform/clock.hpp"
#include "support/temp_dir.hpp"
#include "trust/news_trust.hpp"
#include "trust/trust_error.hpp"
#include "trust/trust_store.hpp"

namespace launcher_core::news {
namespace {

// The official road: feed and sidecar served over HTTPS under the release
// host's public name, verified against a store whose anchor signed them.
class OfficialFetch : public ::testing::Test {
 protected:
  // A schema 2 feed for "tamsel" with the single item "a"; only the sequence varies.
  std::string feed(std::uint64_t sequence) const {
    return R"({"schema":2,"purpose":"news-feed","game":"tamsel","sequence":)" + std::to_string(sequence) +
           R"(,"issued_at":1,"items":[{"id":"a","game":"tamsel","kind":"update","title":"T","summary":"",)"
           R"("published_at":5}]})";
  }
  // Serves the feed and, at the same path plus ".sig", a sidecar made by the given signer for the
  // news role. Signing with stranger_ yields a sidecar the store does not accept.
  void serve(const std::string& bytes, const catalog_test::OpensslSigner& signer) {
    site_.server.route("/news/tamsel.json", {.body = bytes});
    site_.server.route("/news/tamsel.json.sig", {.body = signer.sidecar(catalog::SigningRole::news, bytes)});
  }
  // Builds a fresh trust store on each call, with one anchor holding root_signer_'s public key
  // under the fixture key id. The verifier turns a trust error into its reason code, which the
  // error text shows in parentheses.
  NewsResult<protocol::FetchNewsResponse> fetch(std::string_view url) {
    const trust::PersistedTrustStore store = trust::trust_store_new(
        trust::TrustAnchor{1, std::string(catalog_test::kFixtureKeyId), root_signer_.public_key_hex()});
    const NewsFeedVerifier verify =
        [&](std::string_view bytes, std::string_view sidecar) -> std::expected<catalog::VerifiedNewsFeed, std::string> {
      auto verified = trust::trust_verify_news_feed(store, bytes, sidecar, trust::news_target_public("tamsel"));
      if (!verified) return std::unexpected(std::string(trust::trust_error_reason_code(verified.error())));
      return std::move(*verified);
    };
    return news_fetch_official(context_, "tamsel", url, verify, 1000);
  }
  std::string failure(std::string_view url) {
    auto fetched = fetch(url);
    return fetched ? "fetched" : fetched.error().display();
  }

  tamctl_test::TempDir root_;
  platform::ManualClock clock_;
  NewsStore store_{platform::posix_file_system(), root_ / "news"};
  network::testing::LoopbackSite site_{true};
  network::HttpClientSettings http_ = site_.settings();
  NewsFetchContext context_{store_, clock_, http_};
  catalog_test::OpensslSigner root_signer_;
  catalog_test::OpensslSigner stranger_;
  // Initialized after site_ because of declaration order, so the loopback site exists when the URL
  // is built.
  std::string url_ = site_.url("/news/tamsel.json");
};

TEST_F(OfficialFetch, ASignedFeedOverHttpsIsStoredAndTheSameFeedAgainAddsNothing) {
  serve(feed(3), root_signer_);
  auto first = fetch(url_);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->new_items, 1u);
  auto second = fetch(url_);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->new_items, 0u);
  // Both fetches download the sidecar, so the second fetch verifies again even though it adds no
  // item.
  EXPECT_EQ(site_.server.requests("/news/tamsel.json.sig"), 2u);
}

TEST_F(OfficialFetch, RefusalsOfTheOfficialRoad) {
  // An empty URL is refused before any request is made.
  EXPECT_EQ(failure(""), "invalid argument for 'fetch_news': manifest declares no news feed URL");
  serve(feed(3), stranger_);
  // rfind(prefix, 0) == 0 checks only the prefix; the reason code in parentheses is left open.
  EXPECT_EQ(failure(url_).rfind("invalid argument for 'fetch_news': news feed signature rejected (", 0), 0u)
      << failure(url_);
  // The body is 4096 × 65 = 266,240 bytes, one 4096-byte block past 256 KiB.
  site_.server.route("/news/big.json", {.body = std::string(4096, ' '), .repeat = 65});
  EXPECT_EQ(failure(site_.url("/news/big.json")), "invalid argument for 'fetch_news': fetched document at '" +
                                                      site_.url("/news/big.json") + "' exceeds the size limit");
  // A feed that keeps moving but takes longer than one body stall in all.
  context_.body_stall = std::chrono::milliseconds{300};
  site_.server.route("/news/slow.json",
                     {.body = feed(3), .dribble = test_support::Reply::Dribble{8, std::chrono::milliseconds{40}}});
  EXPECT_EQ(failure(site_.url("/news/slow.json")), "io error: http body stalled for " + site_.url("/news/slow.json"));
  // Restores the long stall bound so the following fetch is not cut short.
  context_.body_stall = std::chrono::seconds{60};
  // Error pages are read like any body, and fail as documents.
  EXPECT_EQ(failure(site_.url("/news/missing.json")),
            "invalid argument for 'fetch_news': news feed signature rejected (bad-sidecar)");
}

}  // namespace
}  // namespace launcher_core::news
