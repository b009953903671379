// The news commands end to end: a feed signed at test time with the openssl
// command is fetched as a dev fixture by the real binary, cached with its
// image, and read back by get_news and get_important.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/sha256.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "openssl_signer.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tamctl_test::run_tamctl;

// Each test gets a fresh data root and a separate directory for feeds, sidecars and images; the
// destructor calls stop_owner_daemons on the root so nothing the commands start under it outlives
// the test.
class NewsCommands : public ::testing::Test {
 protected:
  ~NewsCommands() override { tamctl_test::stop_owner_daemons(root_.path()); }

  // A schema-2 feed of `items`, with its sidecar beside it; white space
  // after the document makes it `size` bytes long.
  void write_feed(const std::string& name, std::uint64_t sequence, const std::string& items, std::size_t size = 0) {
    std::string text = R"({"schema":2,"purpose":"news-feed","game":"tamsel","flavor":"public","sequence":)" +
                       std::to_string(sequence) + R"(,"issued_at":1,"items":[)" + items + "]}";
    // A size at or below the document's length leaves it as is, so the default of 0 never pads; a
    // 100-byte document asked to be 262144 bytes gets 262044 trailing spaces.
    if (size > text.size()) text.resize(size, ' ');
    std::ofstream(files_ / name) << text;
    // The sidecar is computed after padding, so a padded feed still verifies and can only be
    // refused for its size; any byte written to the file after this point no longer matches the
    // signature.
    std::ofstream(files_ / (name + ".sig")) << signer_.sidecar(launcher_core::catalog::SigningRole::news, text);
  }
  // The feed is checked against the signer's own public key under the fixture key id, and images
  // are looked up under files_/images, where the first test places news/banner.png to match the
  // path of its image_url.
  tamctl_test::RunResult fetch(const std::string& name) {
    return run_tamctl({"--dev", "--root", root_.path(), "fetch_news", "--game", "tamsel", "--feed", files_ / name,
                       "--key-id", std::string(catalog_test::kFixtureKeyId), "--public-key", signer_.public_key_hex(),
                       "--image-dir", files_ / "images"});
  }

  tamctl_test::TempDir root_;
  tamctl_test::TempDir files_;
  catalog_test::OpensslSigner signer_;
};

TEST_F(NewsCommands, AFixtureFeedIsVerifiedCachedWithItsImageAndServedFromTheCache) {
  // The bytes are arbitrary; only their SHA-256 matters, since it is what image_sha256 promises
  // and what get_news later reports as the digest.
  const std::string png = "an image";
  fs::create_directories(files_ / "images/news");
  std::ofstream(files_ / "images/news/banner.png") << png;
  // Three items: an important one carrying the image, a plain update, and one whose id is upper
  // case; the later checks find only launch and patch, so the upper-case one is the item counted
  // as skipped.
  const std::string items =
      R"({"id":"launch","game":"tamsel","kind":"important","title":"Launch day","summary":"","published_at":20,)"
      R"("expires_at":99999999999,"image_url":"https://releases.tamselgames.com/news/banner.png","image_sha256":")" +
      launcher_core::crypto::sha256_hex(png) +
      R"("},{"id":"patch","game":"tamsel","kind":"update","title":"Patch notes","summary":"s","published_at":30},)"
      R"({"id":"BAD","game":"tamsel","kind":"update","title":"t","summary":"","published_at":1})";
  write_feed("feed.json", 5, items);

  auto first = fetch("feed.json");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find(R"("new":2,"images":1,"skipped":1,"last_updated":)"), std::string::npos) << first.out;

  // Fetching the same feed at the same sequence is not a replay: it succeeds, finds nothing new
  // and caches no image again, while the bad item is still counted as skipped.
  auto again = fetch("feed.json");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find(R"("new":0,"images":0,"skipped":1)"), std::string::npos) << again.out;

  // Run without --dev, so the items can only come from what the fetches cached under the root.
  auto news = run_tamctl({"--root", root_.path(), "get_news", "--game", "tamsel"});
  ASSERT_EQ(news.exit_code, 0) << news.err;
  // patch (published_at 30) must come before launch (published_at 20): newer items first.
  EXPECT_LT(news.out.find(R"("id":"patch")"), news.out.find(R"("id":"launch")")) << news.out;
  // The remote URL is not handed back; the cached image is identified by the digest the feed
  // promised.
  EXPECT_NE(news.out.find(R"("image_url":null,"image_digest":")" + launcher_core::crypto::sha256_hex(png)),
            std::string::npos)
      << news.out;
  EXPECT_NE(news.out.find(R"("rendered_from_cache":true)"), std::string::npos);

  // Only items of kind important appear here, so launch is listed and patch is not.
  auto important = run_tamctl({"--root", root_.path(), "get_important"});
  ASSERT_EQ(important.exit_code, 0) << important.err;
  EXPECT_NE(important.out.find(R"("id":"launch")"), std::string::npos) << important.out;
  EXPECT_EQ(important.out.find(R"("id":"patch")"), std::string::npos) << important.out;
}

TEST_F(NewsCommands, ReplayedAndForgedFeedsAreRefused) {
  // An empty item list is enough, since only the sequence is at issue.
  write_feed("newer.json", 7, "");
  ASSERT_EQ(fetch("newer.json").exit_code, 0);
  write_feed("older.json", 6, "");
  auto older = fetch("older.json");
  EXPECT_EQ(older.exit_code, 1);
  EXPECT_NE(older.err.find("news feed for 'tamsel' replays sequence 6 below the accepted 7"), std::string::npos)
      << older.err;

  // Sequence 8 is above the accepted 7, so the appended space on the next line is the only thing
  // that can make this feed fail.
  write_feed("forged.json", 8, "");
  std::ofstream(files_ / "forged.json", std::ios::app) << " ";
  auto forged = fetch("forged.json");
  EXPECT_EQ(forged.exit_code, 1);
  EXPECT_NE(forged.err.find("fixture feed rejected ("), std::string::npos) << forged.err;

  // The game id's case alone makes it invalid; the check is on the error text, not the exit code.
  auto production = run_tamctl({"--root", root_.path(), "get_news", "--game", "Bad_Id"});
  EXPECT_NE(production.err.find("game 'Bad_Id' is not a valid game id"), std::string::npos) << production.err;
}

TEST_F(NewsCommands, AFeedOverTheBoundIsRefusedAsOversizeWhateverItsLength) {
  // One and two bytes over the 262144-byte bound, and 10 MiB (10 << 20 = 10485760 bytes), all must
  // give the same oversize reason.
  for (const std::size_t size : {std::size_t{262'145}, std::size_t{262'146}, std::size_t{10} << 20}) {
    SCOPED_TRACE(size);
    write_feed("big.json", 9, "", size);
    auto refused = fetch("big.json");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("fixture feed rejected (oversize-payload)"), std::string::npos) << refused.err;
  }
  // A feed of exactly 262144 bytes is accepted, so the bound itself is allowed.
  write_feed("bound.json", 9, "", 262'144);
  auto admitted = fetch("bound.json");
  EXPECT_EQ(admitted.exit_code, 0) << admitted.err;
}

}  // namespace
