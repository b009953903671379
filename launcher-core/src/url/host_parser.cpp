/*
 * Parses a URL host. A bracketed IPv6 literal is taken first. Under opaque rules the input is
 * checked for forbidden bytes and percent-encoded. Otherwise it is percent-decoded, required to be
 * UTF-8, converted by `domain_to_ascii`, and read as IPv4 when it ends in a number. Each result
 * carries its kind and serialized text.
 */
#include "url/internal/host_parser.hpp"

#include "text/utf8.hpp"
#include "url/percent_encoding.hpp"

namespace launcher_core::url::internal {

// Only these bytes are listed; `domain_to_ascii` also refuses every other control byte, "%" and
// DEL.
bool forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

namespace {

std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (forbidden_host_byte(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError{UrlError::Kind::forbidden_host});
  }
  if (input.empty()) return Host{Host::Kind::empty, ""};
  std::string out;
  append_percent_encoded(out, input, EncodeSet::c0_control);
  return Host{Host::Kind::opaque, std::move(out)};
}

}  // namespace

std::expected<Host, UrlError> parse_host(std::string_view input, HostRules rules) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or a missing closing bracket is refused before any address parsing; "[]" goes on
    // with an empty address.
    if (input.size() < 2 || input.back() != ']') return std::unexpected(UrlError{UrlError::Kind::invalid_ipv6});
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host{Host::Kind::ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (rules == HostRules::opaque) return parse_opaque_host(input);

  // Decoding may leave bytes that are no UTF-8; they would decode to
  // U+FFFD, which no domain may hold.
  const std::string domain = percent_decode(input);
  if (!text::is_valid_utf8(domain)) return std::unexpected(UrlError{UrlError::Kind::invalid_domain});
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  // Tested on the converted ASCII result, so a name that turns numeric only after conversion is
  // still read as IPv4.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return Host{Host::Kind::ipv4, serialize_ipv4(*address)};
  }
  return Host{Host::Kind::domain, std::move(*ascii)};
}

}  // namespace launcher_core::url::internal
