/*
 * Redacts operator-facing text in three passes and renders endpoint origins. The canary is swapped
 * for the marker; then URL tokens, found by scanning for an http(s) scheme and cut at white space
 * or delimiters, are reduced to their origin with trailing punctuation kept. Finally staff tokens
 * are sought in a percent-decoded copy whose bytes each remember the original bytes they came
 * from, so every replacement also removes the encoding around a token.
 */
#include "publish/staff_redaction.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <vector>

#include "catalog/staff_material.hpp"
#include "publish/internal/key_segments.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "url/url.hpp"

namespace launcher_core::publish {

namespace {

using internal::is_hex_digit;

// At most four nested levels are undone; "%2573" needs two passes.
constexpr int kMaxDecodingPasses = 4;
// A token is a prefix plus 8 to 128 hex digits; digits past 128 remain after the marker.
constexpr std::size_t kMinTokenDigits = 8;
constexpr std::size_t kMaxTokenDigits = 128;

// Callers pass only bytes accepted by is_hex_digit; anything outside 0-9 and a-f is treated as an
// uppercase letter.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text side is folded, and only ASCII letters, so the prefix must already be lowercase.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (ascii_lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

// ---- pass 1: the canary ----

std::string replace_canary(std::string_view text) {
  const std::string_view canary = catalog::staff_canary();
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(canary); at != std::string_view::npos; at = text.find(canary, from)) {
    out.append(text.substr(from, at - from));
    out.append(kRedactedStaffToken);
    from = at + canary.size();
  }
  out.append(text.substr(from));
  return out;
}

// ---- pass 2: URLs ----

bool ends_url_token(char c) {
  switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

// The length of the scheme part ("http://" or "https://") of a URL token
// starting at `text`, or 0 when none starts there.
std::size_t url_token_scheme_length(std::string_view text) {
  if (!starts_with_ignoring_case(text, "http")) return 0;
  const std::string_view rest = text.substr(4);
  if (rest.starts_with("://")) return 7;
  if (!rest.empty() && ascii_lower(rest[0]) == 's' && rest.substr(1).starts_with("://")) return 8;
  return 0;
}

// Where the URL token that starts at `begin` ends: the first white space,
// delimiter or the end of the text. Bytes that are not UTF-8 belong to it.
std::size_t url_token_end(std::string_view text, std::size_t begin) {
  std::size_t at = begin;
  while (at < text.size()) {
    // Delimiters are tested byte-wise before decoding. An invalid byte advances by one and stays
    // in the token, while a valid sequence is skipped whole unless it is white space, so multibyte
    // spaces end the token too.
    if (ends_url_token(text[at])) break;
    const auto sequence = text::decode_utf8(text.substr(at));
    if (!sequence) {
      ++at;
      continue;
    }
    if (text::is_white_space(sequence->code_point)) break;
    at += sequence->length;
  }
  return at;
}

bool is_trailing_punctuation(char c) { return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?'; }

void append_redacted_url(std::string& out, std::string_view token) {
  // Trailing sentence punctuation is held back and reattached after the reduced URL.
  std::size_t kept = token.size();
  while (kept > 0 && is_trailing_punctuation(token[kept - 1])) --kept;
  const std::string_view url = token.substr(0, kept);
  if (url.size() == url_token_scheme_length(url)) {
    out.append(url);  // a bare scheme names no endpoint
  } else {
    out.append(render_endpoint_origin(url));
  }
  out.append(token.substr(kept));
}

std::string reduce_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (url_token_scheme_length(text.substr(at)) == 0) {
      out.push_back(text[at]);
      ++at;
      continue;
    }
    const std::size_t end = url_token_end(text, at);
    append_redacted_url(out, text.substr(at, end - at));
    at = end;
  }
  return out;
}

// ---- passes 3 and 4: staff tokens, also percent-encoded ----

// A byte of the decoded text and the bytes of the undecoded text it came
// from, [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct DecodedText {
  std::string bytes;
  std::vector<Span> spans;  // one per byte
};

// One decoding pass; false when it decoded nothing.
bool decode_once(DecodedText& text) {
  DecodedText next;
  next.bytes.reserve(text.bytes.size());
  next.spans.reserve(text.spans.size());
  bool decoded = false;
  for (std::size_t i = 0; i < text.bytes.size();) {
    // A '%' needs two following hex digits; "%zz" or a trailing "%4" is copied as plain bytes. The
    // new byte's span runs from the '%' start to the second digit's end.
    if (text.bytes[i] == '%' && i + 2 < text.bytes.size() && is_hex_digit(text.bytes[i + 1]) &&
        is_hex_digit(text.bytes[i + 2])) {
      next.bytes.push_back(static_cast<char>(hex_value(text.bytes[i + 1]) * 16 + hex_value(text.bytes[i + 2])));
      next.spans.push_back(Span{text.spans[i].begin, text.spans[i + 2].end});
      decoded = true;
      i += 3;
    } else {
      next.bytes.push_back(text.bytes[i]);
      next.spans.push_back(text.spans[i]);
      ++i;
    }
  }
  if (decoded) text = std::move(next);
  return decoded;
}

DecodedText decode_with_spans(std::string_view text) {
  DecodedText decoded;
  decoded.bytes.assign(text);
  decoded.spans.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) decoded.spans[i] = Span{i, i + 1};
  // Example: "%2573" first decodes "%25" to '%' with span [0,3), leaving "%73"; the second pass
  // gives 's' with span [0,5); the third decodes nothing and stops.
  for (int pass = 0; pass < kMaxDecodingPasses && decode_once(decoded); ++pass) {
  }
  return decoded;
}

// The length of the staff token at `at` of `bytes`, or 0.
std::size_t staff_token_length(std::string_view bytes, std::size_t at) {
  static constexpr std::array<std::string_view, 2> kPrefixes = {"launcher-staff-", "staff-"};
  for (std::string_view prefix : kPrefixes) {
    if (!bytes.substr(at).starts_with(prefix)) continue;
    std::size_t digits = 0;
    const std::size_t first = at + prefix.size();
    while (digits < kMaxTokenDigits && first + digits < bytes.size() && is_hex_digit(bytes[first + digits])) ++digits;
    if (digits >= kMinTokenDigits) return prefix.size() + digits;
  }
  return 0;
}

std::vector<Span> staff_token_spans(std::string_view text) {
  std::vector<Span> found;
  // With no "staff-" and no '%' no token can occur, so decoding is skipped.
  if (text.find("staff-") == std::string_view::npos && text.find('%') == std::string_view::npos) return found;
  const DecodedText decoded = decode_with_spans(text);
  for (std::size_t at = 0; at < decoded.bytes.size();) {
    const std::size_t length = staff_token_length(decoded.bytes, at);
    if (length == 0) {
      ++at;
      continue;
    }
    // The span maps the token's first and last decoded bytes back to the original text, so encoded
    // characters go with it; skipping the token keeps the spans ascending and non-overlapping.
    found.push_back(Span{decoded.spans[at].begin, decoded.spans[at + length - 1].end});
    at += length;
  }
  return found;
}

std::string replace_staff_tokens(std::string text) {
  const std::vector<Span> spans = staff_token_spans(text);
  if (spans.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const Span& span : spans) {
    out.append(text, from, span.begin - from);
    out.append(kRedactedStaffToken);
    from = span.end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

std::string redact_staff_tokens(std::string_view text) {
  // URLs are reduced before tokens are sought, so a token in a URL's path or query vanishes with
  // it.
  return replace_staff_tokens(reduce_urls(replace_canary(text)));
}

std::string render_endpoint_origin(std::string_view text) {
  const auto url = url::Url::parse(text);
  if (!url) return std::string(text);
  // A host that parses but is empty counts as none.
  const bool has_host = url->host().has_value() && url->host()->kind != url::Host::Kind::empty;
  if (!has_host) return fmt::format("{}://?", url->scheme());
  if (url->port()) return fmt::format("{}://{}:{}", url->scheme(), url->hostname(), *url->port());
  return fmt::format("{}://{}", url->scheme(), url->hostname());
}

std::string endpoint_label(std::string_view text) {
  // The literal label passes through before any parsing; other unparseable text is hidden behind a
  // fixed label.
  if (text == "production:publish") return std::string(text);
  if (!url::Url::parse(text)) return "<unparseable-endpoint>";
  return render_endpoint_origin(text);
}

}  // namespace launcher_core::publish
