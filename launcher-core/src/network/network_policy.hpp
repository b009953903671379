#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/core_error.hpp"
#include "url/url.hpp"

// The origins one operation may talk to. Every outbound request of the
// owner is admitted against a policy built from the URLs that operation
// already trusts (a release endpoint, the URLs of a verified manifest, a
// news feed, a runtime archive), and every redirect hop is admitted again,
// so a hostile document or redirect cannot make the program fetch from
// anywhere else. The texts speak of "fixture origins": registered origins.
namespace launcher_core::network {

using protocol::CoreError;

// An immutable list of registered origins once built. Only the scheme, host
// and port of each URL are compared; duplicates are harmless.
struct NetworkPolicy {
  std::vector<url::Url> allowed_origins;
};

// Registers one configured URL: white space trimmed at both ends, every
// trailing "/" stripped, then it must parse as an absolute http or https
// URL with a non-empty host and no user name or password. Anything else is
// silently not registered (false).
bool network_policy_allow_url(NetworkPolicy& policy, std::string_view url_text);

// The constructors: an empty list, then each URL through
// `network_policy_allow_url`, in order.
[[nodiscard]] NetworkPolicy network_policy_for_url(std::string_view url_text);
[[nodiscard]] NetworkPolicy network_policy_from_urls(std::vector<std::string> urls);
// An absent URL gives the empty policy, which admits nothing.
[[nodiscard]] NetworkPolicy network_policy_for_optional_url(const std::optional<std::string>& url_text);
[[nodiscard]] NetworkPolicy network_policy_from_url_slice(std::span<const std::string> urls);
// Any list of fetch requests that carry their URL text in `url`.
template <class Requests>
[[nodiscard]] NetworkPolicy network_policy_from_requests(const Requests& requests) {
  NetworkPolicy policy;
  for (const auto& request : requests) network_policy_allow_url(policy, request.url);
  return policy;
}

// Admits one destination, first failure wins: unparsable text is
// `InvalidArgument` {"network_policy", ...}; user information, another
// scheme and an unregistered origin are `NetworkBlockedByPolicy` with the
// destination text. Ports compare with the scheme's default filled in.
[[nodiscard]] std::expected<void, CoreError> network_policy_check(const NetworkPolicy& policy,
                                                                  std::string_view destination);

// The rule applied to every redirect response: the next URL (serialised)
// must pass admission, and the chain may hold at most 9 URLs before it.
// `visited` holds the URLs requested so far in this chain, the first
// request's first, without `next_url`. Refusal carries its reason text.
[[nodiscard]] std::expected<void, std::string> redirect_policy_step(const NetworkPolicy& policy,
                                                                    std::string_view next_url,
                                                                    std::span<const std::string> visited);

// The most redirects one request follows.
inline constexpr std::size_t kMaxRedirects = 9;

}  // namespace launcher_core::network
