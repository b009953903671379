/*
 * Walks over a value at the reader's cursor, or describes it, without building it. `describe_here`
 * consumes a scalar but only looks at the opening bracket of a container, and returns the words an
 * "invalid type" message uses; `invalid_type_here` turns them into a failure placed where reading
 * then stands. `skip_value` checks a value's syntax in one loop, with a heap stack of expected
 * closing bytes. It uses the same punctuation helpers as the tree reader (`array_continue`,
 * `object_continue`, `object_colon`), so a skip fails with the same messages a read would, and it
 * never spends the depth budget.
 */
#include <vector>

#include "json/plain_run.hpp"
#include "json/text_reader.hpp"

// Values met without being built: walked over for their syntax only, or
// described for an "invalid type" message.
namespace launcher_core::json {

// A container is left at the cursor, its '[' or '{' unconsumed, so a caller can still skip it
// after describing it.
Result<std::string> TextReader::describe_here() {
  int c = peek_ws();
  std::string scratch;
  switch (c) {
    case 'n':
      ++pos_;
      if (auto ok = parse_ident("ull"); !ok) return std::unexpected(ok.error());
      return std::string("null");
    case 't':
      ++pos_;
      if (auto ok = parse_ident("rue"); !ok) return std::unexpected(ok.error());
      return std::string("boolean `true`");
    case 'f':
      ++pos_;
      if (auto ok = parse_ident("alse"); !ok) return std::unexpected(ok.error());
      return std::string("boolean `false`");
    case '"': {
      ++pos_;
      std::string_view s;
      // `s` may view `scratch`, so it is turned into the description before `scratch` goes out of
      // scope.
      if (auto ok = parse_string(scratch, s); !ok) return std::unexpected(ok.error());
      return describe_string(s);
    }
    case '[':
      return std::string("sequence");
    case '{':
      return std::string("map");
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (auto ok = parse_number(n); !ok) return std::unexpected(ok.error());
        return describe_number(n);
      }
      // -1 from `peek_ws` means the text ended before any value.
      if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
      return std::unexpected(peek_error("expected value"));
  }
}

Error TextReader::invalid_type_here(const Expecting& expected) {
  auto found = describe_here();
  // A malformed scalar reports its own syntax failure instead of the type failure.
  if (!found) return found.error();
  return error(msg_invalid_type(*found, expected));
}

Status TextReader::skip_string() {
  for (;;) {
    // Bytes from 0x80 up are not checked when skipping: step over them.
    for (;;) {
      pos_ += detail::plain_run(text_.data() + pos_, text_.size() - pos_);
      // The inner loop stops only at the end of the text, or at an ASCII byte that `plain_run`
      // does not pass.
      if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x80) break;
      ++pos_;
    }
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '"') return {};
    if (c < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    // Past the quote and control checks, the byte is taken as the backslash of an escape. A
    // backslash as the last byte leaves the string unfinished.
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    switch (text_[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        for (int k = 0; k < 4; ++k) {
          if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
          if (hex_digit(static_cast<unsigned char>(text_[pos_++])) < 0) return std::unexpected(error("invalid escape"));
        }
        break;
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
}

Status TextReader::skip_value() {
  // Containers are tracked on a heap stack of their closing bytes, so
  // nesting costs one byte each and never touches the call stack.
  std::vector<char> open;
  // False after a container closes: that container is itself the completed value, so nothing is
  // read before the tail.
  bool need_value = true;
  for (;;) {
    if (need_value) {
      int c = peek_ws();
      switch (c) {
        case -1:
          return std::unexpected(peek_error("EOF while parsing a value"));
        case 'n':
          ++pos_;
          if (auto ok = parse_ident("ull"); !ok) return ok;
          break;
        case 't':
          ++pos_;
          if (auto ok = parse_ident("rue"); !ok) return ok;
          break;
        case 'f':
          ++pos_;
          if (auto ok = parse_ident("alse"); !ok) return ok;
          break;
        case '"': {
          ++pos_;
          if (auto ok = skip_string(); !ok) return ok;
          break;
        }
        case '[': {
          ++pos_;
          // On false the cursor stands on ']', which the next step consumes as an empty array.
          auto more = array_continue(true);
          if (!more) return std::unexpected(more.error());
          if (*more) {
            // For `[[1]]` the stack holds ']' twice while 1 is read; two passes through the tail
            // then pop both.
            open.push_back(']');
            continue;
          }
          ++pos_;
          break;
        }
        case '{': {
          ++pos_;
          auto more = object_continue(true);
          if (!more) return std::unexpected(more.error());
          if (*more) {
            open.push_back('}');
            // Steps over the key's opening quote; the key is checked like any string, then the
            // colon, and the loop reads the member's value.
            ++pos_;
            if (auto ok = skip_string(); !ok) return ok;
            if (auto ok = object_colon(); !ok) return ok;
            continue;
          }
          ++pos_;
          break;
        }
        default:
          if (c == '-' || (c >= '0' && c <= '9')) {
            if (auto ok = skip_number(); !ok) return ok;
            break;
          }
          return std::unexpected(peek_error("expected value"));
      }
    }
    // A value is complete: close containers or move to the next member.
    if (open.empty()) return {};
    // After each complete value: return when nothing is open, else go on to the next element or
    // member, or close the innermost container.
    if (open.back() == ']') {
      auto more = array_continue(false);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        need_value = true;
        continue;
      }
    } else {
      auto more = object_continue(false);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        ++pos_;
        if (auto ok = skip_string(); !ok) return ok;
        if (auto ok = object_colon(); !ok) return ok;
        need_value = true;
        continue;
      }
    }
    // The helper returned false with the cursor on the closing byte: consume it and pop it, so the
    // closed container counts as the parent's completed value.
    ++pos_;
    open.pop_back();
    need_value = false;
  }
}

}  // namespace launcher_core::json
