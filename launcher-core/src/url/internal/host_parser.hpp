#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "url/url.hpp"

// The host parser of the URL Standard and its parts. Only url/ includes
// this header.
namespace launcher_core::url::internal {

// Whether the host belongs to a special scheme (domain rules, IPv4
// numbers) or to any other scheme (an opaque, percent-encoded host).
enum class HostRules { special, opaque };

// The forbidden host code points: what no host may hold, opaque hosts
// included. A domain further refuses every C0 control, "%" and DEL.
[[nodiscard]] bool forbidden_host_byte(unsigned char c);

// Parses the host text between the authority's "@" and its port or path.
[[nodiscard]] std::expected<Host, UrlError> parse_host(std::string_view input, HostRules rules);

// The domain-to-ASCII step: ASCII lowercasing for plain ASCII names, the
// international rules (UTS #46, nontransitional, no hyphen or length
// checks) for every label that is not. Refuses what those rules refuse and
// any result holding a forbidden domain code point.
[[nodiscard]] std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

// True when the last label (after one trailing "." is dropped) is all
// digits or a "0x" hexadecimal number: such a host must be an IPv4 address.
[[nodiscard]] bool ends_in_a_number(std::string_view domain);

// The IPv4 parser: one to four parts of decimal, octal ("0" prefix) or
// hexadecimal ("0x" prefix) numbers, the last filling the remaining bytes.
[[nodiscard]] std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input);
[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);

using Ipv6Address = std::array<std::uint16_t, 8>;
// The text between the brackets.
[[nodiscard]] std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input);
// Lowercase hexadecimal pieces, the first longest run of two or more zero
// pieces written "::", without brackets.
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace launcher_core::url::internal
