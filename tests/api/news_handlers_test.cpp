// fetch_news with a fixture feed through its handler: a file that cannot
// be read is named inside the read failure, and a feed longer than
// the feed bound is refused as oversize whatever its length, with the same
// answer the verifier gives a feed one byte over.
#include <gtest/gtest.h>

#include <string>

#include "api/handlers.hpp"
#include "handler_fixture.hpp"
#include "json/json.hpp"
#include "openssl_signer.hpp"

namespace {

namespace lc = launcher_core;
namespace api = lc::api;

class NewsHandlers : public ::testing::Test {
 protected:
  // A signed feed of exactly `size` bytes (white space after the document).
  void write_feed(std::size_t size) {
    std::string text = R"({"schema":2,"purpose":"news-feed","game":"tamsel","flavor":"public","sequence":1,)"
                       R"("issued_at":1,"items":[]})";
    text.resize(size, ' ');
    root_.file("fixture/feed.json", text);
    root_.file("fixture/feed.json.sig", signer_.sidecar(lc::catalog::SigningRole::news, text));
  }
  std::string fetch(const std::string& sig = "fixture/feed.json.sig", const std::string& feed = "fixture/feed.json") {
    lc::protocol::DevNewsFixture fixture;
    fixture.feed_path = root_ / feed;
    fixture.sig_path = root_ / sig;
    fixture.key_id = std::string(catalog_test::kFixtureKeyId);
    fixture.public_key_hex = signer_.public_key_hex();
    auto context = root_.context(api::DevMode::dev);
    auto answer = api::handle_fetch_news(*context, {std::string("tamsel"), std::move(fixture)});
    return answer ? lc::json::to_text(*answer) : answer.error().display();
  }

  handler_test::DataRoot root_;
  catalog_test::OpensslSigner signer_;
};

TEST_F(NewsHandlers, AFixtureFeedOverTheBoundIsOversizeAtEveryLength) {
  const std::string oversize = "invalid argument for 'fetch_news': fixture feed rejected (oversize-payload)";
  const struct {
    std::size_t size;
    std::string answer;  // its start
  } cases[] = {
      {262'145, oversize},
      {262'146, oversize},
      {1'000'000, oversize},
      {10u << 20, oversize},
      {262'144, R"({"new":0,"images":0,"skipped":0,"last_updated":)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    write_feed(c.size);
    const std::string answer = fetch();
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
  }
  // The sidecar is still read before the feed is judged, and is held to
  // the same reading.
  write_feed(10u << 20);
  EXPECT_EQ(fetch("fixture/none.sig"),
            "io error: fixture sidecar read failed: " + root_ / "fixture/none.sig" + ": No such file or directory");
  write_feed(1000);
  root_.file("fixture/big.sig", std::string(10u << 20, 'x'));
  EXPECT_EQ(fetch("fixture/big.sig"), oversize);
}

// A fixture file that cannot be read keeps the words callers match and
// names the file inside them, before the system's text.
TEST_F(NewsHandlers, AnUnreadableFixtureFileIsNamedInsideTheReadFailure) {
  write_feed(1000);
  const struct {
    const char* feed;
    const char* sig;
    std::string error;
  } cases[] = {
      {"fixture/none.json", "fixture/feed.json.sig",
       "io error: fixture feed read failed: " + root_ / "fixture/none.json" + ": No such file or directory"},
      {"fixture/feed.json", "fixture/none.sig",
       "io error: fixture sidecar read failed: " + root_ / "fixture/none.sig" + ": No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch(c.sig, c.feed), c.error) << c.feed << " " << c.sig;
}

}  // namespace
