/*
 * Quotes a word for a POSIX shell: left bare when every byte is in a small plain set, otherwise
 * wrapped in single quotes.
 */
#include "text/shell_word.hpp"

namespace launcher_core::text {

namespace {

bool plain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '-':
    case '.':
    case '/':
    case ',':
    case ':':
    case '=':
    case '@':
    case '%':
    case '+':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string shell_word(std::string_view word) {
  // Starting false for the empty word sends it to quoting, which gives ''.
  bool as_is = !word.empty();
  for (char c : word) as_is = as_is && plain(c);
  if (as_is) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Close the quote, add an escaped quote, reopen: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

}  // namespace launcher_core::text
