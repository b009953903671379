/*
 * Tests for the network policy: how a URL text becomes a registered origin, how a destination is
 * checked against the registered origins, how the constructors build a policy from several kinds
 * of input, and how one redirect step is admitted. Each test builds its own policy, so no state is
 * shared between them. registered_hrefs reads back what a policy kept, and blocked builds the
 * error that a refused destination is expected to produce.
 */
#include "network/network_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher_core::network {
namespace {

using protocol::CoreError;

// The reason given to a well-formed http(s) destination without userinfo that matches no
// registered origin, including every destination checked against an empty policy.
constexpr std::string_view kEgressDenied =
    "external network egress is denied by policy; only registered fixture origins are allowed";

CoreError blocked(std::string_view url, std::string_view reason) {
  return CoreError::NetworkBlockedByPolicy{std::string(url), std::string(reason)};
}

// Returns the kept origins' href strings in allowed_origins order, so that one vector comparison
// checks both what was registered and its normalised form.
std::vector<std::string> registered_hrefs(const NetworkPolicy& policy) {
  std::vector<std::string> hrefs;
  for (const auto& origin : policy.allowed_origins) hrefs.push_back(origin.href());
  return hrefs;
}

// Each case starts from an empty policy, so at most one href can follow. Registration drops
// surrounding white space, including the ideographic and no-break spaces, and any trailing
// slashes. It lower-cases the host and keeps the query and fragment. A bare origin keeps a single
// slash.
TEST(NetworkPolicyTest, RegistrationTrimsWhiteSpaceAndTrailingSlashesAndRefusesWhatIsNoHttpOrigin) {
  const struct {
    std::string text;
    bool registered;
    std::string href;  // what is kept, when registered
  } cases[] = {
      {"https://releases.example.com/live/", true, "https://releases.example.com/live"},
      {" \t https://releases.example.com/live///  \n", true, "https://releases.example.com/live"},
      {"\u3000https://releases.example.com\u00a0", true, "https://releases.example.com/"},
      {"http://Mirror.Example.COM:8080/a?b#c", true, "http://mirror.example.com:8080/a?b#c"},
      {"https://user@releases.example.com/", false, ""},
      {"https://:secret@releases.example.com/", false, ""},
      {"ftp://releases.example.com/", false, ""},
      {"file:///srv/releases", false, ""},
      {"///", false, ""},
      {"  \t ", false, ""},
      {"", false, ""},
      {"not a url", false, ""},
      {"https://exa mple.com/", false, ""},
  };
  for (const auto& c : cases) {
    NetworkPolicy policy;
    // The result tells whether anything was registered. A refused text must leave allowed_origins
    // empty, as the else branch checks.
    EXPECT_EQ(network_policy_allow_url(policy, c.text), c.registered) << c.text;
    if (c.registered) {
      EXPECT_EQ(registered_hrefs(policy), std::vector<std::string>{c.href}) << c.text;
    } else {
      EXPECT_TRUE(policy.allowed_origins.empty()) << c.text;
    }
  }
}

TEST(NetworkPolicyTest, AdmissionComparesSchemeHostAndPortWithDefaultsSpelledOut) {
  const NetworkPolicy policy = network_policy_from_urls(
      {"  https://releases.example.com/live/x?y=1//  ", "http://mirror.example.com:8080", "http://plain.example.com"});
  const struct {
    std::string destination;
    std::optional<CoreError> error;  // absent: admitted
  } cases[] = {
      {"https://releases.example.com/other/path", std::nullopt},
      {"https://RELEASES.Example.com:443/live/", std::nullopt},
      {"http://plain.example.com:80/file", std::nullopt},
      {"http://mirror.example.com:8080/", std::nullopt},
      {"http://releases.example.com/live/", blocked("http://releases.example.com/live/", kEgressDenied)},
      {"https://releases.example.com:8443/live/", blocked("https://releases.example.com:8443/live/", kEgressDenied)},
      {"http://mirror.example.com/", blocked("http://mirror.example.com/", kEgressDenied)},
      {"https://elsewhere.example.com/", blocked("https://elsewhere.example.com/", kEgressDenied)},
      {"https://user@releases.example.com/",
       blocked("https://user@releases.example.com/", "userinfo in URL is forbidden")},
      {"https://:pw@releases.example.com/",
       blocked("https://:pw@releases.example.com/", "userinfo in URL is forbidden")},
      {"file:///etc/passwd", blocked("file:///etc/passwd", "only http(s) fixture origins are permitted")},
      {"ftp://releases.example.com/",
       blocked("ftp://releases.example.com/", "only http(s) fixture origins are permitted")},
      {"releases.example.com/live/",
       CoreError::InvalidArgument{"network_policy",
                                  "invalid destination URL 'releases.example.com/live/': URL has no scheme"}},
  };
  for (const auto& c : cases) {
    // On refusal, the error carries the destination exactly as it was given. Each kind of fault
    // has its own reason: no scheme gives InvalidArgument, a non-http scheme gives the
    // fixture-origin reason, userinfo gives the userinfo reason, and a mere mismatch gives
    // kEgressDenied.
    auto admitted = network_policy_check(policy, c.destination);
    if (!c.error) {
      EXPECT_TRUE(admitted.has_value()) << c.destination << ": " << admitted.error().display();
    } else {
      ASSERT_FALSE(admitted.has_value()) << c.destination;
      EXPECT_EQ(admitted.error(), *c.error) << admitted.error().display();
    }
  }
}

// There are four ways to end up with no origin: no URL, no URLs, a blank URL, and a URL with
// userinfo, which registration refuses. Each of these policies refuses a plain https destination
// with the egress reason, not with a parse or scheme error.
TEST(NetworkPolicyTest, EmptyPoliciesAdmitNothing) {
  const NetworkPolicy policies[] = {network_policy_for_optional_url(std::nullopt), network_policy_from_urls({}),
                                    network_policy_for_url("   "), network_policy_for_url("https://u:p@h.example/")};
  for (const auto& policy : policies) {
    EXPECT_EQ(network_policy_check(policy, "https://h.example/").error(), blocked("https://h.example/", kEgressDenied));
  }
}

TEST(NetworkPolicyTest, ConstructorsRegisterEveryUsableUrlInOrder) {
  struct Request {
    std::string url;
  };
  // The mailto entry is skipped without spoiling the others, which keep their input order. All
  // three constructors must agree on the result.
  const std::vector<Request> requests = {{"https://a.example/x"}, {"mailto:x@y"}, {"http://b.example:81/"}};
  const std::vector<std::string> urls = {"https://a.example/x", "mailto:x@y", "http://b.example:81/"};
  const std::vector<std::string> expected = {"https://a.example/x", "http://b.example:81/"};
  EXPECT_EQ(registered_hrefs(network_policy_from_requests(requests)), expected);
  EXPECT_EQ(registered_hrefs(network_policy_from_url_slice(urls)), expected);
  EXPECT_EQ(registered_hrefs(network_policy_from_urls(urls)), expected);
  EXPECT_EQ(registered_hrefs(network_policy_for_optional_url("https://a.example/x")),
            std::vector<std::string>{"https://a.example/x"});
}

// visited stands for the requests made so far. The loop grows it from 1 to 9 entries, and each
// step is admitted. The tenth entry pushed below makes the same step fail with "too many
// redirects".
TEST(NetworkPolicyTest, RedirectStepAdmitsTheTargetAndCountsTheRequestsSoFar) {
  const NetworkPolicy policy = network_policy_for_url("https://a.example/");
  std::vector<std::string> visited;
  for (int i = 0; i < 9; ++i) {
    visited.push_back("https://a.example/" + std::to_string(i));
    EXPECT_TRUE(redirect_policy_step(policy, "https://a.example/next", visited).has_value()) << visited.size();
  }
  visited.push_back("https://a.example/9");
  EXPECT_EQ(redirect_policy_step(policy, "https://a.example/next", visited).error(), "too many redirects");
  // A target outside the policy and a target with userinfo both get one generic message; neither
  // one repeats the policy's detailed reason.
  EXPECT_EQ(redirect_policy_step(policy, "https://b.example/", {}).error(),
            "redirect target forbidden by network policy");
  EXPECT_EQ(redirect_policy_step(policy, "https://u@a.example/", {}).error(),
            "redirect target forbidden by network policy");
}

}  // namespace
}  // namespace launcher_core::network
