#include "json/value.hpp"

#include <functional>

#include "text/debug_quote.hpp"

namespace launcher_core::json {

namespace {
constexpr std::size_t kIndexThreshold = 16;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
}  // namespace

// An open-addressing table of member positions, found by the members' own
// keys: no key is copied and no node is allocated per member.
struct ObjectIndex {
  std::vector<std::size_t> slots;  // member position + 1; 0 for an empty slot; a power of two long
  std::size_t used = 0;
};

Object::Object() = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

Object::Object(const Object& other) : members_(other.members_) {
  if (other.index_) index_ = std::make_unique<ObjectIndex>(*other.index_);
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    index_ = other.index_ ? std::make_unique<ObjectIndex>(*other.index_) : nullptr;
  }
  return *this;
}

std::vector<Object::Member>::const_iterator Object::begin() const { return members_.begin(); }
std::vector<Object::Member>::const_iterator Object::end() const { return members_.end(); }

std::size_t Object::probe(std::string_view key) const {
  const std::vector<std::size_t>& slots = index_->slots;
  const std::size_t mask = slots.size() - 1;
  std::size_t i = std::hash<std::string_view>{}(key)&mask;
  while (slots[i] != 0 && members_[slots[i] - 1].key != key) i = (i + 1) & mask;
  return i;
}

std::size_t Object::find_index(std::string_view key) const {
  if (index_) return index_->slots[probe(key)] - 1;  // kNone for an empty slot
  for (std::size_t i = 0; i < members_.size(); ++i)
    if (members_[i].key == key) return i;
  return kNone;
}

void Object::index_member(std::size_t at) {
  std::size_t& slot = index_->slots[probe(members_[at].key)];
  if (slot != 0) return;  // the first member keeps the key
  slot = at + 1;
  ++index_->used;
}

// Indexes the members in order, so a repeated key finds its first member.
void Object::build_index(std::size_t slots) {
  index_ = std::make_unique<ObjectIndex>();
  index_->slots.assign(slots, 0);
  for (std::size_t i = 0; i < members_.size(); ++i) index_member(i);
}

const Value* Object::find(std::string_view key) const { return const_cast<Object*>(this)->find(key); }

Value* Object::find(std::string_view key) {
  const std::size_t at = find_index(key);
  return at == kNone ? nullptr : &members_[at].value;
}

// A new member with `key` (a view, copied once into its member, or a
// string, moved there), indexed once the object is large.
template <class Key>
Value& Object::add(Key&& key) {
  Member& added = members_.emplace_back();
  added.key = std::forward<Key>(key);
  if (index_) {
    // At most half full, so probes stay short.
    if ((index_->used + 1) * 2 > index_->slots.size())
      build_index(index_->slots.size() * 2);
    else
      index_member(members_.size() - 1);
  } else if (members_.size() > kIndexThreshold) {
    build_index(4 * kIndexThreshold);
  }
  return members_.back().value;
}

Value& Object::append_slot(std::string_view key) { return add(key); }

void Object::append(std::string key, Value value) { add(std::move(key)) = std::move(value); }

void Object::reserve(std::size_t members) { members_.reserve(members); }

Value& Object::insert_slot(std::string_view key) {
  if (Value* existing = find(key)) {
    *existing = Value();
    return *existing;
  }
  return add(key);
}

void Object::insert_or_assign(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  append(std::move(key), std::move(value));
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

const Value* Value::find(std::string_view key) const {
  const Object* o = if_object();
  return o ? o->find(key) : nullptr;
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  text::append_debug_quoted(out, s);
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return *v.if_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::number:
      return describe_number(*v.if_number());
    case Value::Kind::string:
      return describe_string(*v.if_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return {};
}

}  // namespace launcher_core::json
