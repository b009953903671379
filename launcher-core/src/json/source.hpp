#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"

// The three places a record can be read from, behind one interface so that
// every codec is written once:
//   - JSON text, through `TextSource` (failures carry their position);
//   - an already parsed `Value` (`TreeSource`, Mode::value);
//   - buffered `Content`, whose objects keep repeated keys
//     (`TreeSource`, Mode::content).
//
// The interface a codec may use:
//   Result<Shape> begin(expected)     enter an object or array, or fail with
//                                     "invalid type" naming `expected`
//   Result<bool> next_key(first, key) the next member's key, false at the end
//   Status begin_value() / skip()     before reading / instead of reading
//                                     the member's value
//   Result<bool> next_element(first)  the next array element, false at ']'
//   size_t elements_hint()            room to make for an array's elements
//   Status end_object() / end_list()  leave a container read to its end
//   Status end_record_array(count)    leave a record's array form after its
//                                     last field (too many elements fail)
//   void leave()                      give back the nesting budget
//   child()                           the source of the current member or
//                                     element (text: the same source)
//   read_string / read_bool / read_number / read_u128 / read_i128 /
//   read_null / read_value / read_content / read_variant_word
//   Error error(msg)                  a failure at the current place
namespace launcher_core::json {

enum class Shape { object, array };
// Which container forms a reader takes; the other is an "invalid type".
enum class Accepts { object, array, both };

class TextSource {
 public:
  explicit TextSource(TextReader& reader) : r_(reader) {}

  TextReader& reader() { return r_; }
  Error error(std::string message) const { return r_.fix(Error{std::move(message), std::nullopt}); }
  Error fix(Error e) const { return r_.fix(std::move(e)); }

  Result<Shape> begin(const Expecting& expected, Accepts accepts = Accepts::both);
  Result<bool> next_key(bool first, std::string_view& key);
  Status begin_value() { return r_.object_colon(); }
  Status skip();
  Result<bool> next_element(bool first) { return r_.array_continue(first); }
  // How many elements to make room for when an array has a first one.
  static std::size_t elements_hint() { return 4; }
  Status end_object() { return r_.consume_object_end(); }
  Status end_list() { return r_.consume_array_end(); }
  Status end_record_array(std::size_t) { return r_.consume_array_end(); }
  // After a failure inside an array form, steps over the closing bracket
  // when it stands next, so the failure reports the place after the array.
  void settle_array() {
    if (r_.peek_ws() == ']') r_.bump();
  }
  void leave() { r_.leave(); }
  TextSource& child() { return *this; }

  Status read_string(std::string& out, const Expecting& expected);
  Status read_bool(bool& out, const Expecting& expected);
  Status read_number(Number& out, const Expecting& expected);
  Status read_u128(uint128& out, const Expecting& expected);
  Status read_i128(int128& out, const Expecting& expected);
  // True when the value is the literal null (consumed); false otherwise,
  // with nothing consumed.
  Result<bool> read_null();
  Status read_value(Value& out);
  Status read_content(Content& out);
  // Reads an enumeration word: a string, or an object of one member whose
  // value is null. `accept(word)` decides whether the word names a member.
  template <class Accept>
  Status read_variant_word(Accept&& accept);

 private:
  TextReader& r_;
  std::string scratch_;
};

class TreeSource {
 public:
  enum class Mode { value, content };

  TreeSource(const Value& v, Mode mode) : v_(v), mode_(mode) {}
  // A source that moves the strings and values it reads out of `v`, which
  // is left valid but unspecified.
  static TreeSource consuming(Value& v) { return TreeSource(v, Mode::value, true); }

  Error error(std::string message) const { return Error{std::move(message), std::nullopt}; }
  Error fix(Error e) const { return e; }

  Result<Shape> begin(const Expecting& expected, Accepts accepts = Accepts::both);
  Result<bool> next_key(bool first, std::string_view& key);
  Status begin_value() { return {}; }
  Status skip() { return {}; }
  Result<bool> next_element(bool first);
  std::size_t elements_hint() const { return v_.if_array()->size(); }
  Status end_object() { return {}; }
  Status end_list() { return {}; }
  Status end_record_array(std::size_t fields_read);
  void settle_array() {}
  void leave() {}
  TreeSource child() const { return TreeSource(*current_, mode_, consume_); }

  Status read_string(std::string& out, const Expecting& expected);
  Status read_bool(bool& out, const Expecting& expected);
  Status read_number(Number& out, const Expecting& expected);
  Status read_u128(uint128& out, const Expecting& expected);
  Status read_i128(int128& out, const Expecting& expected);
  Result<bool> read_null() { return v_.is_null(); }
  Status read_value(Value& out);
  Status read_content(Content& out);
  template <class Accept>
  Status read_variant_word(Accept&& accept);

  const Value& value() const { return v_; }

 private:
  std::unexpected<Error> invalid_type(const Expecting& expected) const {
    return std::unexpected(error(msg_invalid_type(describe(v_), expected)));
  }

  TreeSource(const Value& v, Mode mode, bool consume) : v_(v), mode_(mode), consume_(consume) {}
  // Only a consuming source, made from a value its caller may change, casts
  // the constness away.
  Value& taken() const { return const_cast<Value&>(v_); }

  const Value& v_;
  Mode mode_;
  bool consume_ = false;
  std::size_t index_ = 0;
  const Value* current_ = nullptr;
};

template <class Accept>
Status TextSource::read_variant_word(Accept&& accept) {
  int c = r_.peek_ws();
  if (c == '"') {
    r_.bump();
    std::string_view word;
    if (auto ok = r_.parse_string(scratch_, word); !ok) return ok;
    if (auto ok = accept(word); !ok) return std::unexpected(fix(ok.error()));
    return {};
  }
  if (c == '{') {
    if (auto ok = r_.enter(); !ok) return ok;
    r_.bump();
    Status st = [&]() -> Status {
      int k = r_.peek_ws();
      if (k != '"') {
        if (k < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
        return std::unexpected(r_.invalid_type_here("variant identifier"));
      }
      r_.bump();
      std::string_view word;
      if (auto ok = r_.parse_string(scratch_, word); !ok) return ok;
      if (auto ok = accept(word); !ok) return std::unexpected(fix(ok.error()));
      if (auto ok = r_.object_colon(); !ok) return ok;
      if (r_.peek_ws() == 'n') {
        r_.bump();
        return r_.parse_ident("ull");
      }
      if (r_.peek_ws() < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
      return std::unexpected(r_.invalid_type_here("unit"));
    }();
    r_.leave();
    if (!st) return st;
    int end = r_.peek_ws();
    if (end == '}') {
      r_.bump();
      return {};
    }
    if (end < 0) return std::unexpected(r_.peek_error("EOF while parsing an object"));
    return std::unexpected(r_.peek_error("expected value"));
  }
  if (c < 0) return std::unexpected(r_.peek_error("EOF while parsing a value"));
  return std::unexpected(r_.peek_error("expected value"));
}

template <class Accept>
Status TreeSource::read_variant_word(Accept&& accept) {
  if (const std::string* s = v_.if_string()) return accept(*s);
  if (const Object* o = v_.if_object()) {
    if (o->size() != 1) return std::unexpected(error(msg_invalid_value("map", "map with a single key")));
    const auto& m = o->members().front();
    if (auto ok = accept(m.key); !ok) return ok;
    if (!m.value.is_null()) return std::unexpected(error(msg_invalid_type(describe(m.value), "unit")));
    return {};
  }
  return invalid_type("string or map");
}

}  // namespace launcher_core::json
