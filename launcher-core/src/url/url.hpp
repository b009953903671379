#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Absolute URLs as the WHATWG URL Standard parses them, so that a URL in a
// signed document, a download and a redirect hop mean for us what they mean
// for every browser and for the HTTP library (which receives `href()`).
// Only absolute URLs are parsed: there is no base URL and no setter.
namespace launcher_core::url {

// Why a text is not an absolute URL.
struct UrlError {
  enum class Kind {
    invalid_utf8,    // the text is not well-formed UTF-8
    missing_scheme,  // no "scheme:" in front (a relative reference)
    missing_host,    // a special scheme or credentials with no host
    invalid_port,    // a port that is not decimal digits or above 65535
    invalid_ipv4,    // a host ending in a number that is no IPv4 address
    invalid_ipv6,    // a bracketed host that is no IPv6 address
    forbidden_host,  // a host holding a code point no host may hold
    invalid_domain,  // a host that international domain rules refuse
  };
  Kind kind = Kind::missing_scheme;

  // "URL has no scheme", ...: one fixed text per kind.
  [[nodiscard]] std::string_view describe() const;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};

// A URL's host in its serialized form: a domain (ASCII, lowercase), an IPv4
// address in dotted decimal, an IPv6 address in brackets, the opaque host
// of a non-special scheme (percent-encoded), or the empty host.
struct Host {
  enum class Kind { domain, ipv4, ipv6, opaque, empty };
  Kind kind = Kind::empty;
  std::string text;
  friend bool operator==(const Host&, const Host&) = default;
};

class Url {
 public:
  // Parses an absolute URL. Leading and trailing C0 controls and spaces are
  // dropped, tabs and line breaks removed; the scheme and an ASCII host are
  // lowercased, a default port dropped, "." and ".." segments resolved.
  [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input);

  // The scheme, lowercase, without ":".
  [[nodiscard]] std::string_view scheme() const { return scheme_; }
  // http, https, ws, wss, ftp or file: the schemes with host rules of their own.
  [[nodiscard]] bool special() const;
  [[nodiscard]] std::string_view username() const { return username_; }
  [[nodiscard]] std::string_view password() const { return password_; }
  // No host at all (a "mailto:" URL) differs from the empty host ("file:///").
  [[nodiscard]] const std::optional<Host>& host() const { return host_; }
  // The serialized host, "" when there is none.
  [[nodiscard]] std::string_view hostname() const;
  // The port, absent when none was given or it was the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }
  // A path that is one opaque text ("mailto:x") rather than segments.
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The serialized path: the opaque text, or "/" before every segment.
  [[nodiscard]] std::string pathname() const;
  // Query and fragment without "?" and "#"; absent differs from empty.
  [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
  [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }
  // The whole URL serialized: what is shown, compared and handed on.
  [[nodiscard]] std::string href() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The port a special scheme implies (80 for http, 443 for https, 21 for
// ftp), absent for file and every other scheme.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace launcher_core::url
