#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "json/plain_run.hpp"
#include "text/utf8.hpp"

namespace launcher_core::json {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* const data = s.data();
  const std::size_t size = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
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
      out.append(data + run, i - run);
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    out.append(data + run, i - run);
    run = ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

namespace {
// A line feed and the indentation of the deepest lines written in one
// piece; deeper lines add the rest.
constexpr std::size_t kIndentLevels = 64;
constexpr auto kNewlineIndent = [] {
  std::array<char, 1 + 2 * kIndentLevels> a{};
  a[0] = '\n';
  for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
  return a;
}();

// `separator` (when not 0) then a line feed and `depth` levels of indentation.
void append_line_break(std::string& out, char separator, std::size_t depth) {
  if (separator != 0) out.push_back(separator);
  const std::size_t levels = std::min(depth, kIndentLevels);
  out.append(kNewlineIndent.data(), 1 + 2 * levels);
  if (depth > levels) out.append(2 * (depth - levels), ' ');
}
}  // namespace

void TextWriter::newline_indent() { append_line_break(out_, 0, has_members_.size()); }

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  // An array element.
  const char separator = has_members_.back() ? ',' : 0;
  has_members_.back() = true;
  if (style_ == Style::pretty)
    append_line_break(out_, separator, has_members_.size());
  else if (separator != 0)
    out_.push_back(separator);
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::u128(uint128 v) {
  before_value();
  append_u128(out_, v);
}

void TextWriter::i128(int128 v) {
  before_value();
  append_i128(out_, v);
}

void TextWriter::f64(double v) {
  before_value();
  if (std::isfinite(v))
    append_float(out_, v);
  else
    out_ += "null";
}

void TextWriter::f32(float v) {
  before_value();
  if (std::isfinite(v))
    append_float(out_, v);
  else
    out_ += "null";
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
  append_escaped(out_, s);
}

void TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_members_.push_back(false);
}

void TextWriter::key(std::string_view k) {
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (style_ == Style::pretty) newline_indent();
  append_escaped(out_, k);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void TextWriter::quoted_key(std::string_view quoted) {
  const char separator = has_members_.back() ? ',' : 0;
  has_members_.back() = true;
  if (style_ == Style::pretty) {
    append_line_break(out_, separator, has_members_.size());
    out_.append(quoted);
    out_.push_back(' ');
  } else {
    if (separator != 0) out_.push_back(separator);
    out_.append(quoted);
  }
  after_key_ = true;
}

void TextWriter::close(char bracket) {
  bool had = has_members_.back();
  has_members_.pop_back();
  if (had && style_ == Style::pretty) newline_indent();
  out_.push_back(bracket);
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_members_.push_back(false);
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
  TextWriter w(out, style);
  w.value(v);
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
