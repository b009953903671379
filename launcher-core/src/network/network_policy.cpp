/*
 * Builds and applies per-operation allow lists of origins. Configured URL texts are normalised and
 * registered into a NetworkPolicy. Each outbound destination or redirect target is then parsed and
 * compared to those origins by scheme, host and effective port. Registration failures are silent,
 * so a policy may end up empty, and an empty policy admits nothing.
 */
#include "network/network_policy.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "text/utf8.hpp"

namespace launcher_core::network {
namespace {

// Unicode White_Space: what registration trims from a configured URL.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without Unicode white space at either end. Bytes that are no
// well-formed UTF-8 count as text (the parser refuses them later).
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto sequence = text::decode_utf8(text.substr(at));
    // An undecodable byte advances by one and is kept as text.
    std::size_t length = sequence ? sequence->length : 1;
    if (!sequence || !is_white_space(sequence->code_point)) {
      begin = std::min(begin, at);
      end = at + length;
    }
    at += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool has_user_info(const url::Url& url) { return !url.username().empty() || !url.password().empty(); }

std::optional<std::uint16_t> effective_port(const url::Url& url) {
  if (url.port()) return url.port();
  return url::default_port(url.scheme());
}

bool same_origin(const url::Url& allowed, const url::Url& destination) {
  return allowed.scheme() == destination.scheme() && allowed.host() == destination.host() &&
         effective_port(allowed) == effective_port(destination);
}

}  // namespace

bool network_policy_allow_url(NetworkPolicy& policy, std::string_view url_text) {
  std::string_view text = trim_white_space(url_text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return false;
  auto parsed = url::Url::parse(text);
  if (!parsed || !is_http_scheme(parsed->scheme())) return false;
  if (parsed->hostname().empty() || has_user_info(*parsed)) return false;
  policy.allowed_origins.push_back(std::move(*parsed));
  return true;
}

NetworkPolicy network_policy_for_url(std::string_view url_text) {
  NetworkPolicy policy;
  // The boolean is dropped: a URL that fails registration leaves the policy empty.
  network_policy_allow_url(policy, url_text);
  return policy;
}

NetworkPolicy network_policy_from_urls(std::vector<std::string> urls) { return network_policy_from_url_slice(urls); }

NetworkPolicy network_policy_for_optional_url(const std::optional<std::string>& url_text) {
  NetworkPolicy policy;
  if (url_text) network_policy_allow_url(policy, *url_text);
  return policy;
}

NetworkPolicy network_policy_from_url_slice(std::span<const std::string> urls) {
  NetworkPolicy policy;
  for (const auto& url : urls) network_policy_allow_url(policy, url);
  return policy;
}

std::expected<void, CoreError> network_policy_check(const NetworkPolicy& policy, std::string_view destination) {
  auto parsed = url::Url::parse(destination);
  if (!parsed) {
    return std::unexpected(CoreError::InvalidArgument{
        "network_policy", fmt::format("invalid destination URL '{}': {}", destination, parsed.error().describe())});
  }
  auto blocked = [&](std::string_view reason) {
    return std::unexpected(CoreError(CoreError::NetworkBlockedByPolicy{std::string(destination), std::string(reason)}));
  };
  // User information is refused before the scheme and origin checks, so its reason wins even for
  // an unregistered host.
  if (has_user_info(*parsed)) return blocked("userinfo in URL is forbidden");
  if (!is_http_scheme(parsed->scheme())) return blocked("only http(s) fixture origins are permitted");
  for (const auto& allowed : policy.allowed_origins) {
    if (same_origin(allowed, *parsed)) return {};
  }
  return blocked("external network egress is denied by policy; only registered fixture origins are allowed");
}

std::expected<void, std::string> redirect_policy_step(const NetworkPolicy& policy, std::string_view next_url,
                                                      std::span<const std::string> visited) {
  // The CoreError detail is replaced by a fixed reason. Admission is checked before the count, so
  // a forbidden target at the limit reports the forbidden reason. With kMaxRedirects 9, a visited
  // list of 10 URLs is refused.
  if (!network_policy_check(policy, next_url)) {
    return std::unexpected(std::string("redirect target forbidden by network policy"));
  }
  if (visited.size() > kMaxRedirects) return std::unexpected(std::string("too many redirects"));
  return {};
}

}  // namespace launcher_core::network
