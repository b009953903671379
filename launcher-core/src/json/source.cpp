/*
 * Implements the two sources that codecs read from. `TextSource` parses JSON text through its
 * reader `r_`, and `TreeSource` walks a parsed `Value` held in `v_`. Each typed read first checks
 * the kind of value present and otherwise fails with an invalid type naming what was expected, or
 * with an EOF error when the text has ended. `TreeSource` keeps one position, `index_`, shared by
 * its key and element walks, and points `current_` at the member or element just reached.
 */
#include "json/source.hpp"

#include <cstring>

namespace launcher_core::json {

// ---- JSON text ----

namespace {
// `both` takes either shape. Otherwise an object is taken only by `Accepts::object`, and an array
// by any value other than that one.
bool accepted(Shape shape, Accepts accepts) {
  return accepts == Accepts::both || (shape == Shape::object) == (accepts == Accepts::object);
}
}  // namespace

Result<Shape> TextSource::begin(const Expecting& expected, Accepts accepts) {
  // A negative c means the text has ended, which gives the EOF error below rather than an invalid
  // type.
  int c = r_.peek_ws();
  if ((c == '{' && accepted(Shape::object, accepts)) || (c == '[' && accepted(Shape::array, accepts))) {
    // `enter` runs before the bracket is consumed, so when it fails the bracket is left unread.
    if (auto ok = r_.enter(); !ok) return std::unexpected(ok.error());
    r_.bump();
    return c == '{' ? Shape::object : Shape::array;
  }
  if (c < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
  return std::unexpected(r_.invalid_type_here(expected));
}

Result<bool> TextSource::next_key(bool first, std::string_view& key) {
  // A failure or the end of the object is passed on as is. Otherwise `bump` passes the byte the
  // reader stopped at before the key string is parsed, as `read_string` does with its opening
  // quote.
  auto more = r_.object_continue(first);
  if (!more || !*more) return more;
  r_.bump();
  if (auto ok = r_.parse_string(scratch_, key); !ok) return std::unexpected(ok.error());
  return true;
}

Status TextSource::skip() {
  // For a key the record does not declare: the colon and the whole value after it are consumed.
  if (auto ok = r_.object_colon(); !ok) return ok;
  return r_.skip_value();
}

Status TextSource::read_string(std::string& out, const Expecting& expected) {
  int c = r_.peek_ws();
  if (c == '"') {
    r_.bump();
    std::string_view s;
    if (auto ok = r_.parse_string(scratch_, s); !ok) return ok;
    // Copied straight in: `assign` takes a general path for overlapping text.
    out.resize_and_overwrite(s.size(), [s](char* p, std::size_t) {
      std::memcpy(p, s.data(), s.size());
      return s.size();
    });
    return {};
  }
  if (c < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
  return std::unexpected(r_.invalid_type_here(expected));
}

Status TextSource::read_bool(bool& out, const Expecting& expected) {
  int c = r_.peek_ws();
  if (c == 't' || c == 'f') {
    r_.bump();
    // The first letter is already consumed, so only the rest of the word is matched; `out` changes
    // only when the match succeeds.
    if (auto ok = r_.parse_ident(c == 't' ? "rue" : "alse"); !ok) return ok;
    out = c == 't';
    return {};
  }
  if (c < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
  return std::unexpected(r_.invalid_type_here(expected));
}

Status TextSource::read_number(Number& out, const Expecting& expected) {
  int c = r_.peek_ws();
  if (c == '-' || (c >= '0' && c <= '9')) {
    return r_.parse_number(out);
  }
  if (c < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
  return std::unexpected(r_.invalid_type_here(expected));
}

// 128-bit integers are read digit by digit so no precision is lost to a
// float on the way; anything but an integer literal is not a number here.
Status TextSource::read_u128(uint128& out, const Expecting&) {
  // There is no check of the first byte here: `parse_u128` reports anything that is not an integer
  // literal, so `Expecting` goes unused.
  if (r_.peek_ws() < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
  auto v = r_.parse_u128();
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

Status TextSource::read_i128(int128& out, const Expecting&) {
  if (r_.peek_ws() < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
  auto v = r_.parse_i128();
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

Result<bool> TextSource::read_null() {
  // Returns false without consuming anything when the next byte is not 'n', leaving the caller
  // free to read the value another way.
  if (r_.peek_ws() != 'n') return false;
  r_.bump();
  if (auto ok = r_.parse_ident("ull"); !ok) return std::unexpected(ok.error());
  return true;
}

Status TextSource::read_value(Value& out) {
  // Most targets are null (a fresh member): the tree is built right there,
  // and a failure leaves it null again.
  if (out.is_null()) {
    Status st = r_.parse_value_into(out);
    if (!st) out = Value();
    return st;
  }
  auto v = r_.parse_value();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

Status TextSource::read_content(Content& out) {
  auto v = r_.parse_content();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// ---- parsed values and buffered content ----

Result<Shape> TreeSource::begin(const Expecting& expected, Accepts accepts) {
  if (v_.if_object() && accepted(Shape::object, accepts)) return Shape::object;
  if (v_.if_array() && accepted(Shape::array, accepts)) return Shape::array;
  return invalid_type(expected);
}

Result<bool> TreeSource::next_key(bool, std::string_view& key) {
  const auto& members = v_.if_object()->members();
  if (index_ >= members.size()) return false;
  key = members[index_].key;
  current_ = &members[index_].value;
  ++index_;
  return true;
}

Result<bool> TreeSource::next_element(bool) {
  const Array& a = *v_.if_array();
  if (index_ >= a.size()) return false;
  current_ = &a[index_++];
  return true;
}

Status TreeSource::end_record_array(std::size_t fields_read) {
  const std::size_t size = v_.if_array()->size();
  // Having reached the end of the array is success. Otherwise the array is too long: when 2 fields
  // are read from a 3-element array outside value mode, the error is invalid length 3, expecting
  // "2 elements in sequence".
  if (index_ >= size) return {};
  if (mode_ == Mode::value) return std::unexpected(error(msg_invalid_length(size, "fewer elements in array")));
  std::string expected = std::to_string(fields_read) + (fields_read == 1 ? " element" : " elements") + " in sequence";
  return std::unexpected(error(msg_invalid_length(size, Expecting(std::string_view(expected)))));
}

Status TreeSource::read_string(std::string& out, const Expecting& expected) {
  const std::string* s = v_.if_string();
  if (!s) return invalid_type(expected);
  // With `consume_` set, the string is moved out of the tree through `taken()` instead of copied.
  if (consume_)
    out = std::move(*taken().if_string());
  else
    out = *s;
  return {};
}

Status TreeSource::read_bool(bool& out, const Expecting& expected) {
  const bool* b = v_.if_bool();
  if (!b) return invalid_type(expected);
  out = *b;
  return {};
}

Status TreeSource::read_number(Number& out, const Expecting& expected) {
  const Number* n = v_.if_number();
  if (!n) return invalid_type(expected);
  out = *n;
  return {};
}

Status TreeSource::read_u128(uint128& out, const Expecting& expected) {
  const Number* n = v_.if_number();
  if (!n) return invalid_type(expected);
  // Only a u64 number is stored. An i64 number is an invalid value naming the number, and a float
  // falls through to an invalid type.
  switch (n->kind) {
    case Number::Kind::u64:
      out = n->u;
      return {};
    case Number::Kind::i64:
      return std::unexpected(error(msg_invalid_value(describe_number(*n), expected)));
    case Number::Kind::f64:
      break;
  }
  return invalid_type(expected);
}

Status TreeSource::read_i128(int128& out, const Expecting& expected) {
  const Number* n = v_.if_number();
  if (!n) return invalid_type(expected);
  switch (n->kind) {
    case Number::Kind::u64:
      // Both integer kinds fit in a 128-bit signed integer; only a float is refused.
      out = n->u;
      return {};
    case Number::Kind::i64:
      out = n->i;
      return {};
    case Number::Kind::f64:
      break;
  }
  return invalid_type(expected);
}

Status TreeSource::read_value(Value& out) {
  // In value mode, the tree is moved out or copied whole.
  if (mode_ == Mode::value) {
    if (consume_)
      out = std::move(taken());
    else
      out = v_;
    return {};
  }
  // Held content may repeat keys; a value keeps the later one in the
  // first one's place.
  struct Copy {
    // Rebuilds arrays and objects recursively. An object `{"a":1,"b":2,"a":3}` becomes
    // `{"a":3,"b":2}`.
    static Value run(const Value& in) {
      if (const Array* a = in.if_array()) {
        Array out;
        out.reserve(a->size());
        for (const auto& e : *a) out.push_back(run(e));
        return Value(std::move(out));
      }
      if (const Object* o = in.if_object()) {
        Object out;
        for (const auto& m : *o) out.insert_or_assign(m.key, run(m.value));
        return Value(std::move(out));
      }
      return in;
    }
  };
  out = Copy::run(v_);
  return {};
}

Status TreeSource::read_content(Content& out) {
  // The content keeps the current value as it stands, with any repeated keys.
  out = Content(v_);
  return {};
}

}  // namespace launcher_core::json
