/*
 * Writes JSON text, or builds a Value tree, through the same typed calls. `escape_from` quotes a
 * string: it copies plain runs in bulk, escapes quotes, backslashes and control bytes, and
 * replaces stray non-UTF-8 bytes. It serves both plain strings and the writer's own buffer.
 * `TextWriter` brackets each scalar between `before_value` and `after_value`, and `value` walks a
 * tree recursively through those calls. `ValueBuilder` keeps a stack of open containers and adds
 * each finished value to the innermost one, or makes it the result when none is open.
 */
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
  // A reference: the StringOut must not outlive the string it appends to.
  std::string& text;
  void put(char c) { text.push_back(c); }
  void put(std::string_view s) { text.append(s); }
};

// Escapes `s`, whose bytes before `i` are plain and not yet copied.
template <class Out>
void escape_from(Out& out, std::string_view s, std::size_t i) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* const data = s.data();
  const std::size_t size = s.size();
  // Bytes are copied only in bulk, from `run` up to the byte that needs changing.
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
      // Flush the plain bytes before the stray byte, then write the replacement; e.g. "a\xFFb"
      // comes out as a, U+FFFD, b.
      out.put(s.substr(run, i - run));
      out.put("\xEF\xBF\xBD");
      run = ++i;
      continue;
    }
    // An ASCII byte that `plain_run` stopped at: flush what precedes it and step past it.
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
  // The plain bytes after the last change, which is all of `s` when nothing needed escaping.
  out.put(s.substr(run));
  out.put('"');
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  StringOut o{out};
  escape_from(o, s, 0);
}

void detail::TextOut::grow(std::size_t n) {
  // At least doubles, and never gives less than the needed len_ + n or 128 bytes; e.g. size 100,
  // len_ 90, n 24 gives max(200, 114, 128) = 200.
  const std::size_t want = std::max({text_.size() * 2, len_ + n, std::size_t{128}});
  // The bytes past the logical end are written before they are read.
  text_.resize_and_overwrite(want, [](char*, std::size_t count) { return count; });
}

// Deeper than the prepared indentation: the rest two spaces at a time.
void TextWriter::deep_line_break(char separator) {
  if (separator != 0) out_.put(separator);
  // The prepared newline and two spaces for each of the first kIndentLevels levels, then two more
  // per level beyond them.
  out_.put(std::string_view(kNewlineIndent.data(), 1 + 2 * kIndentLevels));
  for (std::size_t k = kIndentLevels; k < separators_.size(); ++k) out_.put("  ");
}

void TextWriter::u64(std::uint64_t v) {
  before_value();
  // 24 bytes hold any 64-bit integer in decimal: at most 20 digits and a sign.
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

template <class F>
void TextWriter::put_float(F v) {
  before_value();
  if (std::isfinite(v)) {
    char* p = out_.room(kFloatTextMax);
    out_.advance(static_cast<std::size_t>(write_float(p, v) - p));
  } else {
    // NaN and the infinities have no JSON form and are written as null, as `ValueBuilder::f64`
    // also stores them.
    out_.put("null");
  }
  after_value();
}

void TextWriter::f64(double v) { put_float(v); }
void TextWriter::f32(float v) { put_float(v); }

void TextWriter::put_escaped(std::string_view s, std::size_t plain) { escape_from(out_, s, plain); }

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
  // An object member takes the key stored by the last `key` call; through `insert_or_assign`, a
  // repeated key keeps its first place and the later value.
  Frame& top = stack_.back();
  if (Array* a = top.container.if_array())
    a->push_back(std::move(v));
  else
    top.container.if_object()->insert_or_assign(std::move(top.key), std::move(v));
}

void ValueBuilder::u128(uint128 v) {
  // Above UINT64_MAX the value becomes a double, which may lose low digits.
  if (v <= UINT64_MAX)
    put(Value(static_cast<std::uint64_t>(v)));
  else
    put(Value(static_cast<double>(v)));
}

void ValueBuilder::i128(int128 v) {
  // Signed range first, then positives up to UINT64_MAX as unsigned; e.g. 2^63 is stored as u64,
  // and only larger magnitudes become doubles.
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
  // Parses the shortest decimal text back as a double, giving the value that the written text
  // would read back as.
  std::from_chars(text.data(), text.data() + text.size(), d);
  put(Value(d));
}

void ValueBuilder::begin_object() { stack_.push_back(Frame{Value(Object{}), {}}); }
void ValueBuilder::key(std::string_view k) { stack_.back().key.assign(k); }
void ValueBuilder::begin_array() { stack_.push_back(Frame{Value(Array{}), {}}); }

void ValueBuilder::end_object() {
  // The container is moved out before its frame is popped; `put` then adds it to the new top, or
  // makes it the result.
  Value done = std::move(stack_.back().container);
  stack_.pop_back();
  put(std::move(done));
}
// Closing needs no kind check, as `end_object` handles either container.
void ValueBuilder::end_array() { end_object(); }

}  // namespace launcher_core::json
