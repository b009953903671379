#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/number.hpp"

namespace launcher_core::json {

class Value;
using Array = std::vector<Value>;

// An insertion-ordered JSON object. Keys are unique when filled through
// `insert_or_assign` (a repeated key keeps its first place and takes the
// later value); `append` keeps repeated keys as separate members, which is
// how buffered content holds an object exactly as it came.
class Object {
 public:
  struct Member;

  Object();
  Object(const Object& other);
  Object(Object&&) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  const std::vector<Member>& members() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  // First member with this key, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  void insert_or_assign(std::string key, Value value);
  void append(std::string key, Value value);
  void reserve(std::size_t members);
  // The slot of a member whose value is filled in place, null until then:
  // always a new member (`append_slot`), or the first member with the key
  // when there is one, emptied (`insert_slot`, as `insert_or_assign`).
  Value& append_slot(std::string_view key);
  Value& insert_slot(std::string_view key);

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
  // The position of the first member with `key`, or -1.
  std::size_t find_index(std::string_view key) const;
  // The index slot that holds `key`, or the empty one where it would go.
  std::size_t probe(std::string_view key) const;
  // Records member `at` in the index, unless its key is there already.
  void index_member(std::size_t at);
  void build_index(std::size_t slots);
  template <class Key>
  Value& add(Key&& key);

  // Built only for large objects, so that filling one from hostile text
  // stays linear instead of quadratic.
  std::unique_ptr<struct ObjectIndex> index_;
};

// The generic JSON tree in which request params and response data travel.
class Value {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(n) {}
  Value(std::uint64_t n) : v_(Number::from_u64(n)) {}
  Value(std::int64_t n) : v_(Number::from_i64(n)) {}
  Value(std::uint32_t n) : v_(Number::from_u64(n)) {}
  Value(std::int32_t n) : v_(Number::from_i64(n)) {}
  Value(double f) : v_(Number::from_f64(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }

  const bool* if_bool() const { return std::get_if<bool>(&v_); }
  const Number* if_number() const { return std::get_if<Number>(&v_); }
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  std::string* if_string() { return std::get_if<std::string>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  Object* if_object() { return std::get_if<Object>(&v_); }

  // Makes this value a T (bool, Number, std::string, Array or Object)
  // built from `args` in place, and returns it.
  template <class T, class... Args>
  T& emplace(Args&&... args) {
    return v_.template emplace<T>(std::forward<Args>(args)...);
  }

  // Member lookup on an object; nullptr for a missing key or a non-object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Object::Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline const std::vector<Object::Member>& Object::members() const { return members_; }

// How a reader describes the value it found, for "invalid type" messages:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

// "string " and `s` quoted as an error's debug form quotes text, with
// quotes, backslashes and every control character escaped.
std::string describe_string(std::string_view s);

}  // namespace launcher_core::json
