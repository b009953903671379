#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/plain_run.hpp"
#include "text/utf8.hpp"

namespace launcher_core::json {

namespace {

// Appends to a plain string, for `append_escaped`.
struct StringOut {
  std::string& text;
  void put(char c) { text.push_back(c); }
  void put(std::string_view s) { text.append(s); }
};

// Copies `n` bytes; a call costs more than a few bytes, so up to 16 are
// moved as two fixed-size pieces that may overlap.
[[gnu::always_inline]] inline void copy_bytes(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Escapes `s`, whose bytes before `i` are plain and not yet copied.
template <class Out>
void escape_from(Out& out, std::string_view s, std::size_t i) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* const data = s.data();
  const std::size_t size = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  for (;;) {
    i += detail::plain_run(data + i, size - i);
    if (i >= size) break;
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      // Non-ASCII is written as it is when well formed; a stray byte
      // becomes U+FFFD so the line stays UTF-8.
      const std::size_t len = text::utf8_sequence_length(s.substr(i));
      if (len != 0) {
        i += len;
        continue;
      }
      out.put(s.substr(run, i - run));
      out.put("\xEF\xBF\xBD");
      run = ++i;
      continue;
    }
    out.put(s.substr(run, i - run));
    run = ++i;
    switch (c) {
      case '"':
        out.put("\\\"");
        break;
      case '\\':
        out.put("\\\\");
        break;
      case '\b':
        out.put("\\b");
        break;
      case '\t':
        out.put("\\t");
        break;
      case '\n':
        out.put("\\n");
        break;
      case '\f':
        out.put("\\f");
        break;
      case '\r':
        out.put("\\r");
        break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        out.put(std::string_view(u, sizeof u));
      }
    }
  }
  out.put(s.substr(run));
  out.put('"');
}

// Most strings need no escape: they are copied whole with their quotes,
// after one scan that also tells the others where their first escape is.
void escape_into(detail::TextOut& out, std::string_view s) {
  const std::size_t plain = detail::plain_run(s.data(), s.size());
  if (plain != s.size()) return escape_from(out, s, plain);
  char* p = out.room(s.size() + 2);
  p[0] = '"';
  copy_bytes(p + 1, s.data(), s.size());
  p[s.size() + 1] = '"';
  out.advance(s.size() + 2);
}

// A line feed and the indentation of the deepest lines written in one
// piece; deeper lines add the rest. Copied in whole blocks of 16 bytes
// (a variable-length copy of a few bytes costs more than the bytes), so
// the text has a block of spare spaces at its end.
constexpr std::size_t kIndentLevels = 64;
constexpr std::size_t kBlock = 16;
constexpr auto kNewlineIndent = [] {
  std::array<char, 1 + 2 * kIndentLevels + kBlock> a{};
  a[0] = '\n';
  for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
  return a;
}();

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  StringOut o{out};
  escape_from(o, s, 0);
}

void detail::TextOut::grow(std::size_t n) {
  const std::size_t want = std::max({text_.size() * 2, len_ + n, std::size_t{128}});
  // The bytes past the logical end are written before they are read.
  text_.resize_and_overwrite(want, [](char*, std::size_t count) { return count; });
}

// `separator` (when not 0), then a line feed and the indentation of the
// open containers.
void TextWriter::line_break(char separator) {
  const std::size_t depth = separators_.size();
  const std::size_t levels = std::min(depth, kIndentLevels);
  const std::size_t n = 1 + 2 * levels;
  char* p = out_.room(n + 1 + kBlock);
  const std::size_t used = n + (separator != 0 ? 1 : 0);
  if (separator != 0) *p++ = separator;
  for (std::size_t k = 0; k < n; k += kBlock) std::memcpy(p + k, kNewlineIndent.data() + k, kBlock);
  out_.advance(used);
  for (std::size_t k = levels; k < depth; ++k) out_.put("  ");
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (separators_.empty()) return;
  // An array element.
  const char separator = separators_.back();
  separators_.back() = ',';
  if (style_ == Style::pretty)
    line_break(separator);
  else if (separator != 0)
    out_.put(separator);
}

void TextWriter::null() {
  before_value();
  out_.put("null");
  after_value();
}

void TextWriter::boolean(bool b) {
  before_value();
  out_.put(b ? std::string_view("true") : std::string_view("false"));
  after_value();
}

void TextWriter::u64(std::uint64_t v) {
  before_value();
  char* p = out_.room(24);
  out_.advance(static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p));
  after_value();
}

void TextWriter::i64(std::int64_t v) {
  before_value();
  char* p = out_.room(24);
  out_.advance(static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p));
  after_value();
}

void TextWriter::u128(uint128 v) {
  before_value();
  put_made(to_string_u128(v));
  after_value();
}

void TextWriter::i128(int128 v) {
  before_value();
  put_made(to_string_i128(v));
  after_value();
}

void TextWriter::f64(double v) {
  before_value();
  if (std::isfinite(v)) {
    std::string made;
    append_float(made, v);
    put_made(made);
  } else {
    out_.put("null");
  }
  after_value();
}

void TextWriter::f32(float v) {
  before_value();
  if (std::isfinite(v)) {
    std::string made;
    append_float(made, v);
    put_made(made);
  } else {
    out_.put("null");
  }
  after_value();
}

void TextWriter::number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64:
      u64(n.u);
      break;
    case Number::Kind::i64:
      i64(n.i);
      break;
    case Number::Kind::f64:
      f64(n.f);
      break;
  }
}

void TextWriter::string(std::string_view s) {
  before_value();
  escape_into(out_, s);
  after_value();
}

void TextWriter::begin_object() {
  before_value();
  out_.put('{');
  separators_.push_back(0);
}

void TextWriter::key(std::string_view k) {
  const char separator = separators_.back();
  separators_.back() = ',';
  if (style_ == Style::pretty)
    line_break(separator);
  else if (separator != 0)
    out_.put(separator);
  escape_into(out_, k);
  out_.put(style_ == Style::pretty ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void TextWriter::quoted_key(std::string_view quoted) {
  const char separator = separators_.back();
  separators_.back() = ',';
  if (style_ == Style::pretty) {
    line_break(separator);
    char* p = out_.room(quoted.size() + 1);
    copy_bytes(p, quoted.data(), quoted.size());
    p[quoted.size()] = ' ';
    out_.advance(quoted.size() + 1);
  } else {
    char* p = out_.room(quoted.size() + 1);
    if (separator != 0) *p++ = separator;
    copy_bytes(p, quoted.data(), quoted.size());
    out_.advance(quoted.size() + (separator != 0 ? 1 : 0));
  }
  after_key_ = true;
}

void TextWriter::close(char bracket) {
  const bool had = separators_.back() != 0;
  separators_.pop_back();
  if (had && style_ == Style::pretty) line_break(0);
  out_.put(bracket);
  after_value();
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() {
  before_value();
  out_.put('[');
  separators_.push_back(0);
}

void TextWriter::end_array() { close(']'); }

void TextWriter::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      null();
      break;
    case Value::Kind::boolean:
      boolean(*v.if_bool());
      break;
    case Value::Kind::number:
      number(*v.if_number());
      break;
    case Value::Kind::string:
      string(*v.if_string());
      break;
    case Value::Kind::array:
      begin_array();
      for (const auto& e : *v.if_array()) value(e);
      end_array();
      break;
    case Value::Kind::object:
      begin_object();
      for (const auto& m : *v.if_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string to_text(const Value& v, Style style) {
  std::string out;
  {
    TextWriter w(out, style);
    w.value(v);
  }
  return out;
}

void ValueBuilder::put(Value v) {
  if (stack_.empty()) {
    result_ = std::move(v);
    return;
  }
  Frame& top = stack_.back();
  if (Array* a = top.container.if_array())
    a->push_back(std::move(v));
  else
    top.container.if_object()->insert_or_assign(std::move(top.key), std::move(v));
}

void ValueBuilder::u128(uint128 v) {
  if (v <= UINT64_MAX)
    put(Value(static_cast<std::uint64_t>(v)));
  else
    put(Value(static_cast<double>(v)));
}

void ValueBuilder::i128(int128 v) {
  if (v >= INT64_MIN && v <= INT64_MAX)
    put(Value(static_cast<std::int64_t>(v)));
  else if (v > 0 && v <= static_cast<int128>(UINT64_MAX))
    put(Value(static_cast<std::uint64_t>(v)));
  else
    put(Value(static_cast<double>(v)));
}

// A value keeps what the text form would read back: null for a float that
// is not finite.
void ValueBuilder::f64(double v) { put(std::isfinite(v) ? Value(v) : Value()); }
void ValueBuilder::f32(float v) {
  // Widened through its shortest decimal form, as a reader of the written
  // text would see it (0.1f becomes 0.1, not 0.10000000149011612).
  if (!std::isfinite(v)) return put(Value());
  std::string text;
  append_float(text, v);
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  put(Value(d));
}

void ValueBuilder::begin_object() { stack_.push_back(Frame{Value(Object{}), {}}); }
void ValueBuilder::key(std::string_view k) { stack_.back().key.assign(k); }
void ValueBuilder::begin_array() { stack_.push_back(Frame{Value(Array{}), {}}); }

void ValueBuilder::end_object() {
  Value done = std::move(stack_.back().container);
  stack_.pop_back();
  put(std::move(done));
}
void ValueBuilder::end_array() { end_object(); }

}  // namespace launcher_core::json
