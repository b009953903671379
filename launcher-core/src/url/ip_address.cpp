// IPv4 and IPv6 addresses as URL hosts: the number forms a browser takes
// ("0x7f.1", "2130706433", "::ffff:1.2.3.4") and their one serialization.
#include <fmt/format.h>

#include <optional>
#include <vector>

#include "url/internal/host_parser.hpp"

namespace launcher_core::url::internal {

namespace {

// Splits on every ".", keeping empty parts: "1..2." gives "1", "", "2" and "". The result always
// holds at least one part, so callers may take back() without a check.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The value of c as a digit in radix 10, 8 or 16, or -1 when c is no digit of that radix: "8" in
// radix 8 gives -1.
int digit_in_radix(char c, int radix) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < radix ? v : -1;
}

// One part of an IPv4 address. Values beyond 2^32 are held at 2^32 + 1:
// every check that follows refuses them all the same.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hexadecimal and any other leading zero octal; a lone "0" stays
  // decimal. "0x" alone leaves no digits to read and yields 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = digit_in_radix(c, radix);
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > kCap) value = kCap;
  }
  return value;
}

bool is_hex_digit(int c) { return digit_in_radix(static_cast<char>(c), 16) >= 0; }

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  // An empty last part is one trailing dot and is dropped once; an empty domain then has nothing
  // left and is no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  // Every all-digit label has returned above, so this accepts the hexadecimal forms: "0x1F" is
  // true, "com" false because "c" is no decimal digit.
  return ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  const auto fail = std::unexpected(UrlError{UrlError::Kind::invalid_ipv4});
  auto parts = split_on_dots(input);
  // One trailing dot is allowed ("1.2.3.4."); any other empty part fails in ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail;
    numbers.push_back(*n);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail;
  }
  // The last part fills the bytes the others leave: with one part it must stay below 2^32, with
  // two below 2^24, with four below 256. A held value of 2^32 + 1 fails here in every case.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input) {
  const auto fail = std::unexpected(UrlError{UrlError::Kind::invalid_ipv6});
  Ipv6Address address{};
  std::size_t piece = 0;
  // The piece index where "::" stood; the pieces read after it are moved to the end once parsing
  // is done.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reads past the end give -1, so the lookahead below never indexes outside input.
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading colon must be the start of "::"; the piece index moves to 1 and compress records it.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // All eight pieces are already written, so any further input fails.
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; a fifth leaves the loop on a byte that is neither ":"
    // nor "." nor the end, which fails below.
    while (length < 4 && is_hex_digit(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(digit_in_radix(static_cast<char>(at(p)), 16));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return fail;
      // The digits just read belong to the embedded IPv4 address, so the pointer rewinds to read
      // them again as decimal.
      p -= length;
      // The dotted form fills two pieces, so it may start no later than piece 6.
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return fail;
          ++p;
        }
        if (at(p) < '0' || at(p) > '9') return fail;
        std::optional<std::uint32_t> ipv4_piece;
        while (at(p) >= '0' && at(p) <= '9') {
          const auto digit = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return fail;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return fail;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" that ends the input fails: "1:" is refused.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Since best starts at 1, only a run of two or more zeros is chosen, and a later run of the same
  // length does not replace the first.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run;
  }
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == i) {
      // The previous piece has already written its ":", so one more makes "::"; at index 0 both
      // are written here. The zeros of the run are then skipped: the example above serializes as
      // "::ffff:102:304".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace launcher_core::url::internal
