/*
 * Tests GuardedFetcher through http_fetch_with_stall_timeouts against a loopback server, running
 * each parameterized test over both plain HTTP and HTTPS. The fetch helper appends every body
 * chunk the sink receives to a string, so a failed fetch still shows how much of the body arrived.
 * The tests cover the redirect hop limit and cross-origin refusal, error statuses returned as
 * responses, separate timers for headers and for body stalls, and a whole-body deadline against a
 * per-chunk one. They also cover sink errors passed through unchanged, refusal of unregistered
 * origins before any connection, and TLS trust limited to the injected authority.
 */
#include <gtest/gtest.h>

#include <string>

#include "network/guarded_fetcher.hpp"
#include "network/loopback_fetch.hpp"

namespace launcher_core::network {
namespace {

using namespace std::chrono_literals;
using protocol::CoreError;
using test_support::redirect_to;
using test_support::Reply;
using testing::LoopbackSite;

// One reason covers both a forbidden target and the hop limit, so the message alone does not tell
// them apart.
constexpr std::string_view kRedirectRefused = "redirect refused by network policy (forbidden target or hop limit)";

// Holds either the response head or the error, plus the body bytes the sink received before the
// end, which may be a partial body on failure.
struct Fetched {
  std::expected<HttpResponseHead, CoreError> head;
  std::string body;
};

Fetched fetch(const GuardedFetcher& fetcher, const std::string& url, BodyDeadline deadline = BodyDeadline::per_chunk) {
  // The head starts as a placeholder error and is always overwritten by the fetch result.
  Fetched fetched{std::unexpected(CoreError{}), {}};
  fetched.head = http_fetch_with_stall_timeouts(
      fetcher, url,
      [&](std::string_view chunk) {
        fetched.body += chunk;
        return std::expected<void, CoreError>{};
      },
      deadline);
  return fetched;
}

Reply body_reply(std::string body, int status = 200) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Each test runs over plain HTTP and over HTTPS with the test authority.
class GuardedFetchTest : public ::testing::TestWithParam<bool> {
 protected:
  // A true parameter selects HTTPS with the loopback test authority; false selects plain HTTP.
  LoopbackSite site{GetParam()};

  // /hop/0 -> /hop/1 -> ... -> /hop/<hops-1> -> /final, every other
  // Location relative.
  void chain_of(int hops) {
    for (int i = 0; i < hops; ++i) {
      std::string next = i + 1 < hops ? "/hop/" + std::to_string(i + 1) : "/final";
      // Odd hops give a relative Location and even hops an absolute one, and the status cycles
      // through 301, 302 and 303. For chain_of(3): hop/0 sends an absolute /hop/1 with 301, hop/1
      // a relative /hop/2 with 302, and hop/2 an absolute /final with 303.
      site.server.route("/hop/" + std::to_string(i), redirect_to(i % 2 ? next : site.url(next), 301 + i % 3));
    }
    site.server.route("/final", body_reply("arrived"));
  }
};

// Nine hops mean nine redirects before /final, all of them followed.
TEST_P(GuardedFetchTest, NineRedirectsAreFollowedAndTheBodyStreams) {
  chain_of(9);
  const Fetched fetched = fetch(site.fetcher(), site.url("/hop/0"));
  ASSERT_TRUE(fetched.head.has_value()) << fetched.head.error().display();
  EXPECT_EQ(fetched.head->status, 200);
  EXPECT_EQ(fetched.head->url, site.url("/final"));
  EXPECT_EQ(fetched.body, "arrived");
  EXPECT_EQ(site.server.requests("/final"), 1u);
}

// The tenth hop is fetched once, but its redirect is refused, so /final is never requested. The
// error names the URL first requested, not the hop where the fetch stopped.
TEST_P(GuardedFetchTest, TheTenthRedirectIsRefusedWithTheRequestedUrl) {
  chain_of(10);
  const std::string requested = site.url("/hop/0");
  const Fetched fetched = fetch(site.fetcher(), requested);
  ASSERT_FALSE(fetched.head.has_value());
  EXPECT_EQ(fetched.head.error(),
            CoreError(CoreError::NetworkBlockedByPolicy{requested, std::string(kRedirectRefused)}));
  EXPECT_EQ(site.server.requests("/hop/9"), 1u);
  EXPECT_EQ(site.server.requests("/final"), 0u);
  EXPECT_EQ(fetched.body, "");
}

// Each Location leaves the site's origin: another server, another port, another scheme, or a file
// URL. Every one is refused, naming /leave, and the other server never sees a connection.
TEST_P(GuardedFetchTest, ARedirectToAnotherOriginIsRefusedBeforeAnyByteReachesIt) {
  test_support::HttpTestServer elsewhere(GetParam() ? &testing::loopback_certificates() : nullptr);
  elsewhere.route("/payload", body_reply("stolen"));
  const struct {
    std::string location;
  } cases[] = {
      {elsewhere.origin() + "/payload"},
      {site.origin() + ":" + std::to_string(elsewhere.port()) + "/payload"},  // same host, other port
      {std::string(GetParam() ? "http" : "https") + "://" + std::string(catalog::deployment::kPrimaryClientHost) +
       "/payload"},  // other scheme
      {"file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    site.server.route("/leave", redirect_to(c.location));
    const Fetched fetched = fetch(site.fetcher(), site.url("/leave"));
    ASSERT_FALSE(fetched.head.has_value()) << c.location;
    EXPECT_EQ(fetched.head.error(),
              CoreError(CoreError::NetworkBlockedByPolicy{site.url("/leave"), std::string(kRedirectRefused)}))
        << c.location;
  }
  EXPECT_EQ(elsewhere.connections(), 0u);
}

// /missing has no route, so the server answers 404 with "not found". Error statuses come back as
// responses with their bodies, not as errors.
TEST_P(GuardedFetchTest, AnErrorStatusIsAResponseWithItsBody) {
  site.server.route("/broken", body_reply("server trouble", 500));
  const Fetched missing = fetch(site.fetcher(), site.url("/missing"));
  ASSERT_TRUE(missing.head.has_value()) << missing.head.error().display();
  EXPECT_EQ(missing.head->status, 404);
  EXPECT_EQ(missing.body, "not found");
  const Fetched broken = fetch(site.fetcher(), site.url("/broken"));
  ASSERT_TRUE(broken.head.has_value()) << broken.head.error().display();
  EXPECT_EQ(broken.head->status, 500);
  EXPECT_EQ(broken.body, "server trouble");
}

TEST_P(GuardedFetchTest, LateHeadersStallTheFetch) {
  Reply late = body_reply("too late");
  late.header_delay = 5s;
  site.server.route("/late", late);
  // The first timer covers the headers and the second covers body stalls. A 5 s header delay
  // overruns the 100 ms header timer.
  const Fetched fetched = fetch(site.fetcher(100ms, 60s), site.url("/late"));
  ASSERT_FALSE(fetched.head.has_value());
  EXPECT_EQ(fetched.head.error(), CoreError(CoreError::Io{"http response headers stalled for " + site.url("/late")}));
}

TEST_P(GuardedFetchTest, APauseInsideTheBodyStallsTheFetch) {
  Reply paused = body_reply("first|then the rest");
  paused.pause_after = 6;
  paused.pause = 5s;
  site.server.route("/paused", paused);
  // The first 6 bytes, "first|", arrive, then a 5 s pause overruns the 150 ms body stall. The
  // bytes already received stay in the sink.
  const Fetched fetched = fetch(site.fetcher(30s, 150ms), site.url("/paused"));
  ASSERT_FALSE(fetched.head.has_value());
  EXPECT_EQ(fetched.head.error(), CoreError(CoreError::Io{"http body stalled for " + site.url("/paused")}));
  EXPECT_EQ(fetched.body, "first|");
}

TEST_P(GuardedFetchTest, ABodyThatKeepsMovingOutlastsTheHeaderTimer) {
  // No overall deadline: the header timer ends with the headers, and the
  // body timer starts over with every chunk. The header timer covers the
  // connection and, over HTTPS, the TLS handshake, which a busy machine may
  // hold up for a good part of a second: it gets that room, and the body's
  // pause outlasts it.
  const auto header_timer = GetParam() ? 2s : 500ms;
  Reply slow = body_reply("first|second");
  slow.pause_after = 6;
  // Over HTTPS the header timer is 2 s and the pause 2.3 s; over HTTP they are 0.5 s and 0.8 s.
  // Either pause would overrun the header timer if that timer were still running.
  slow.pause = header_timer + 300ms;
  site.server.route("/slow", slow);
  const Fetched fetched = fetch(site.fetcher(header_timer, 30s), site.url("/slow"));
  ASSERT_TRUE(fetched.head.has_value()) << fetched.head.error().display();
  EXPECT_EQ(fetched.body, "first|second");
}

TEST_P(GuardedFetchTest, ADocumentMustArriveWholeWithinTheBodyStallAnArtifactOnlyKeepsMoving) {
  // About 0.6 s in all, a piece every 30 ms: each piece well inside the
  // 250 ms stall, the whole well outside it.
  Reply dribbled = body_reply(std::string(20, 'd'));
  // One byte every 30 ms. Per chunk, each gap is far under 250 ms, so the artifact completes. As a
  // whole, the roughly 0.6 s needed overruns 250 ms, so the document stalls with only part of its
  // body.
  dribbled.dribble = Reply::Dribble{1, 30ms};
  site.server.route("/dribbled", dribbled);
  site.server.route("/prompt", body_reply("signed bytes"));
  const GuardedFetcher fetcher = site.fetcher(30s, 250ms);

  const Fetched artifact = fetch(fetcher, site.url("/dribbled"), BodyDeadline::per_chunk);
  ASSERT_TRUE(artifact.head.has_value()) << artifact.head.error().display();
  EXPECT_EQ(artifact.body, std::string(20, 'd'));

  const Fetched document = fetch(fetcher, site.url("/dribbled"), BodyDeadline::whole_body);
  ASSERT_FALSE(document.head.has_value());
  EXPECT_EQ(document.head.error(), CoreError(CoreError::Io{"http body stalled for " + site.url("/dribbled")}));
  EXPECT_LT(document.body.size(), 20u);

  // A prompt reply fits well within the whole-body deadline.
  const Fetched prompt = fetch(fetcher, site.url("/prompt"), BodyDeadline::whole_body);
  ASSERT_TRUE(prompt.head.has_value()) << prompt.head.error().display();
  EXPECT_EQ(prompt.body, "signed bytes");
}

TEST_P(GuardedFetchTest, ASinkErrorEndsTheFetchUnchanged) {
  // A 1 MiB body is sent, but the sink refuses the first chunk. The fetch stops there and returns
  // the sink's exact error, and the sink is not called again.
  site.server.route("/big", body_reply(std::string(1 << 20, 'x')));
  int chunks = 0;
  auto fetched = http_fetch_with_stall_timeouts(site.fetcher(), site.url("/big"), [&](std::string_view) {
    ++chunks;
    return std::expected<void, CoreError>(std::unexpected(CoreError(CoreError::Cancelled{"op-1"})));
  });
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), CoreError(CoreError::Cancelled{"op-1"}));
  EXPECT_EQ(chunks, 1);
}

TEST_P(GuardedFetchTest, AnUnregisteredDestinationIsRefusedBeforeAnythingIsSent) {
  // The server's own origin reaches the same server but is not one of the fetcher's registered
  // origins. It is refused before any connection is made.
  const std::string other = site.server.origin() + "/final";
  const Fetched fetched = fetch(site.fetcher(), other);
  ASSERT_FALSE(fetched.head.has_value());
  EXPECT_EQ(fetched.head.error(),
            CoreError(CoreError::NetworkBlockedByPolicy{
                other, "external network egress is denied by policy; only registered fixture origins are allowed"}));
  EXPECT_EQ(site.server.connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, GuardedFetchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST(GuardedFetchTlsTest, OnlyTheInjectedAuthorityIsTrusted) {
  LoopbackSite site(true);
  site.server.route("/doc", body_reply("signed bytes"));

  HttpClientSettings compiled_in = site.settings();
  // Clearing the PEM leaves only the roots built into the client, which do not include the
  // loopback test authority.
  compiled_in.root_certificates_pem.reset();
  HttpClientSettings other_authority = site.settings();
  other_authority.root_certificates_pem = test_support::make_test_certificates({}).ca_pem;
  const struct {
    const char* trust;
    HttpClientSettings settings;
    bool accepted;
  } cases[] = {
      {"the compiled-in roots", compiled_in, false},
      {"another test authority", other_authority, false},
      {"the server's test authority", site.settings(), true},
  };
  // A trust failure surfaces as an Io error with an empty body.
  for (const auto& c : cases) {
    const Fetched fetched = fetch(site.fetcher_with(c.settings), site.url("/doc"));
    EXPECT_EQ(fetched.head.has_value(), c.accepted) << c.trust;
    if (c.accepted) {
      EXPECT_EQ(fetched.body, "signed bytes");
    } else {
      ASSERT_FALSE(fetched.head.has_value());
      EXPECT_TRUE(fetched.head.error().is<CoreError::Io>()) << fetched.head.error().display();
      EXPECT_EQ(fetched.body, "");
    }
  }
  // Only the trusted case made a request, so the refused handshakes never sent one.
  EXPECT_EQ(site.server.requests("/doc"), 1u);
}

}  // namespace
}  // namespace launcher_core::network
