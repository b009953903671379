// International domain names, through libidn2. The URL Standard asks for
// UTS #46 processing without its strict options (no hyphen rules, no DNS
// length limits, no STD3 ASCII rules); libidn2 adds the length limit and
// the hyphen rule to every label it is given. So only labels that need the
// international rules go to it: a plain ASCII label is lowercased here,
// which is all those rules would do to it.
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "url/internal/host_parser.hpp"

namespace launcher_core::url::internal {

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  if (label.size() < 4) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
}

void append_lowercase(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// Code points that no domain may hold: the forbidden host code points,
// every C0 control, "%" and DEL.
bool forbidden_domain_byte(unsigned char c) { return c < 0x20 || c == '%' || c == 0x7F || forbidden_host_byte(c); }

// One piece between ASCII dots that holds non-ASCII text or an ACE label.
// Its own full stops (U+3002 and the like) are mapped to "." by the
// library, so the result may hold several labels.
std::expected<std::string, UrlError> international_label(std::string_view piece) {
  const std::string input(piece);
  char* output = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK || output == nullptr) return std::unexpected(UrlError{UrlError::Kind::invalid_domain});
  return std::string(output);
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  // The international rules keep every ASCII character but uppercase
  // letters as it is, so a forbidden one in the input is forbidden in the
  // result: refusing it first also keeps a NUL from cutting short the C
  // string that libidn2 reads.
  for (char c : domain) {
    if (forbidden_domain_byte(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError{UrlError::Kind::forbidden_host});
  }
  std::string out;
  out.reserve(domain.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view piece = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (is_ascii(piece) && !starts_with_ace_prefix(piece)) {
      append_lowercase(out, piece);
    } else {
      auto label = international_label(piece);
      if (!label) return std::unexpected(label.error());
      out += *label;
    }
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  if (out.empty()) return std::unexpected(UrlError{UrlError::Kind::invalid_domain});
  for (char c : out) {
    if (forbidden_domain_byte(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError{UrlError::Kind::forbidden_host});
  }
  return out;
}

}  // namespace launcher_core::url::internal
