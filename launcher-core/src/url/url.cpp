/*
 * Fixed error texts, the default ports and the serializers of a parsed Url: href() joins scheme,
 * credentials, host, port, pathname(), query and fragment in that order, writing "//", "@", "?"
 * and "#" only where their part is present.
 */
#include "url/url.hpp"

#include <fmt/format.h>

namespace launcher_core::url {

std::string_view UrlError::describe() const {
  switch (kind) {
    case Kind::invalid_utf8:
      return "URL is not valid UTF-8";
    case Kind::missing_scheme:
      return "URL has no scheme";
    case Kind::missing_host:
      return "URL has no host";
    case Kind::invalid_port:
      return "URL port is not a number from 0 to 65535";
    case Kind::invalid_ipv4:
      return "URL host is not a valid IPv4 address";
    case Kind::invalid_ipv6:
      return "URL host is not a valid IPv6 address";
    case Kind::forbidden_host:
      return "URL host holds a forbidden character";
    case Kind::invalid_domain:
      return "URL host is not a valid domain name";
  }
  // Reached only for a kind outside the enumerators.
  return "URL does not parse";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Holds for "file" as well, though default_port gives it no port.
bool Url::special() const {
  return scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp" ||
         scheme_ == "file";
}

// An absent host and the empty host both give "".
std::string_view Url::hostname() const { return host_ ? std::string_view(host_->text) : std::string_view(); }

std::string Url::pathname() const {
  // An opaque path comes back as is, with no leading "/".
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // Credentials are written only when one of them is non-empty; a password alone gives ":pw@"
    // with an empty username.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host_->text;
    if (port_) out += fmt::format(":{}", *port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Without "/." the empty first segment would read back as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

}  // namespace launcher_core::url
