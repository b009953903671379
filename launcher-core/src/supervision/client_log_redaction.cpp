#include "supervision/client_log_redaction.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "catalog/staff_material.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace launcher_core::supervision {

namespace {

using Text = std::u32string;

// Letters and digits of any script, by the C library's UTF-8 character
// tables (ASCII only where that locale is missing).
bool is_alnum(char32_t c) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80 || utf8 == static_cast<locale_t>(nullptr)) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return ::iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

bool is_closing(char32_t c) {
  return c == '\'' || c == '<' || c == '>' || c == ')' || c == ']' || c == '}' || c == '"';
}

bool is_quote(char32_t c) { return c == '\'' || c == '"'; }

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// `text` at `at` begins with `word` (ASCII, lower case), in any letter case.
bool starts_with_folded(const Text& text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != static_cast<char32_t>(word[i])) return false;
  }
  return true;
}

bool starts_with_exact(const Text& text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (text[at + i] != static_cast<char32_t>(word[i])) return false;
  }
  return true;
}

// A key may start here: at the start, or after a character that is neither
// a letter nor a digit. '_', '-' and '.' are boundaries like any other
// punctuation, so `access_token`, `x-token` and `auth.token` are found.
bool at_key_boundary(std::optional<char32_t> previous) { return !previous || !is_alnum(*previous); }

void append_stars(Text& out, std::size_t count) {
  if (count == 0) {
    for (char c : std::string_view("[redacted]")) out += static_cast<char32_t>(c);
  } else {
    out.append(count, U'*');
  }
}

bool is_host_char(char32_t c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c == ':';
}

// Where the user information of the authority starting at `from` ends:
// after its last '@', or `from` itself when it has none. The authority runs
// to the first '/', '?', '#', blank or closing character.
std::size_t after_userinfo(const Text& text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && !text::is_white_space(text[end]) && !is_closing(text[end]) && text[end] != '/' &&
         text[end] != '?' && text[end] != '#') {
    ++end;
  }
  for (std::size_t j = end; j > from; --j) {
    if (text[j - 1] == '@') return j;
  }
  return from;
}

// http and https URLs keep their scheme and host; user credentials before
// an '@', the path, the query and the fragment go, up to the next blank or
// closing character. Any other "scheme://" loses its user credentials.
Text redact_urls(const Text& text) {
  Text out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view scheme;
    if (starts_with_exact(text, i, "https://")) {
      scheme = "https://";
    } else if (starts_with_exact(text, i, "http://")) {
      scheme = "http://";
    }
    if (scheme.empty()) {
      if (starts_with_exact(text, i, "://")) {
        out.append(U"://");
        i = after_userinfo(text, i + 3);
        continue;
      }
      out += text[i++];
      continue;
    }
    out.append(text, i, scheme.size());
    i = after_userinfo(text, i + scheme.size());
    std::size_t end = i;
    while (end < text.size() && !text::is_white_space(text[end]) && !is_closing(text[end])) ++end;
    while (i < end && is_host_char(text[i])) out += text[i++];
    i = end;
  }
  return out;
}

// "bearer " in any letter case, then the token up to the next blank.
Text redact_bearer_tokens(const Text& text) {
  Text out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!starts_with_folded(text, i, "bearer ")) {
      out += text[i++];
      continue;
    }
    out.append(text, i, 7);
    i += 7;
    std::size_t end = i;
    while (end < text.size() && !text::is_white_space(text[end])) ++end;
    append_stars(out, end - i);
    i = end;
  }
  return out;
}

// Skips blanks from `at`.
std::size_t skip_space(const Text& text, std::size_t at) {
  while (at < text.size() && text::is_white_space(text[at])) ++at;
  return at;
}

// `Authorization: <scheme> <credentials>` keeps the scheme; `Cookie:` (and
// `Set-Cookie:`) values go whole, to the end of the line.
Text redact_headers(const Text& text) {
  constexpr std::array<std::string_view, 2> kHeaders = {"authorization", "cookie"};
  Text out;
  std::optional<char32_t> previous;
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (std::string_view header : kHeaders) {
      if (!at_key_boundary(previous) || !starts_with_folded(text, i, header)) continue;
      std::size_t colon = skip_space(text, i + header.size());
      if (colon >= text.size() || text[colon] != ':') continue;
      std::size_t value = skip_space(text, colon + 1);
      if (header == "authorization") {
        std::size_t word = value;
        while (word < text.size() && is_alnum(text[word])) ++word;
        if (word > value && word < text.size() && text[word] == ' ') value = word + 1;
      }
      out.append(text, i, value - i);
      append_stars(out, text.size() - value);
      i = text.size();
      matched = true;
      break;
    }
    if (matched) break;
    previous = text[i];
    out += text[i++];
  }
  return out;
}

// One secret-bearing key: `key = value`, `key: value`, `"key": "value"`.
Text redact_key(const Text& text, std::string_view key) {
  Text out;
  std::optional<char32_t> previous;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i + key.size();
    bool match = at_key_boundary(previous) && starts_with_folded(text, i, key) && at < text.size();
    if (match) {
      at = skip_space(text, at);
      if (at < text.size() && is_quote(text[at])) at = skip_space(text, at + 1);
      match = at < text.size() && (text[at] == '=' || text[at] == ':');
    }
    if (!match) {
      previous = text[i];
      out += text[i++];
      continue;
    }
    at = skip_space(text, at + 1);
    std::optional<char32_t> quote;
    if (at < text.size() && is_quote(text[at])) quote = text[at++];
    out.append(text, i, at - i);
    std::size_t end = at;
    if (quote) {
      while (end < text.size() && text[end] != *quote) ++end;
    } else {
      while (end < text.size() && !text::is_white_space(text[end]) && text[end] != ',' && text[end] != ';') ++end;
    }
    append_stars(out, end - at);
    previous = end == at ? U']' : U'*';
    i = end;
  }
  return out;
}

constexpr std::array<std::string_view, 11> kSecretKeys = {
    "token",   "secret",  "password",   "passwd",      "pwd",         "apikey",
    "api_key", "api-key", "sessionkey", "session_key", "credentials",
};

}  // namespace

std::string redact_client_log_line(std::string_view line) {
  const std::string decoded = text::is_valid_utf8(line) ? std::string(line) : text::utf8_lossy(line);
  if (catalog::contains_staff_canary(decoded)) return "[staff material redacted]";
  Text text;
  text.reserve(decoded.size());
  for (std::string_view rest = decoded; !rest.empty();) {
    auto sequence = text::decode_utf8(rest);
    text += sequence->code_point;
    rest.remove_prefix(sequence->length);
  }
  text = redact_urls(text);
  text = redact_bearer_tokens(text);
  text = redact_headers(text);
  for (std::string_view key : kSecretKeys) text = redact_key(text, key);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) text::append_utf8(out, c);
  return out;
}

}  // namespace launcher_core::supervision
