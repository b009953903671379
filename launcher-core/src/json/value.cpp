#include "json/value.hpp"

#include <unordered_map>

#include "text/debug_quote.hpp"

namespace launcher_core::json {

namespace {
constexpr std::size_t kIndexThreshold = 16;
}

struct ObjectIndex {
  std::unordered_map<std::string, std::size_t> first;  // key -> first member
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

const Value* Object::find(std::string_view key) const { return const_cast<Object*>(this)->find(key); }

Value* Object::find(std::string_view key) {
  if (index_) {
    auto it = index_->first.find(std::string(key));
    return it == index_->first.end() ? nullptr : &members_[it->second].value;
  }
  for (auto& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

void Object::append(std::string key, Value value) {
  if (index_) index_->first.try_emplace(key, members_.size());
  members_.emplace_back(std::move(key), std::move(value));
  if (!index_ && members_.size() > kIndexThreshold) {
    index_ = std::make_unique<ObjectIndex>();
    for (std::size_t i = 0; i < members_.size(); ++i) index_->first.try_emplace(members_[i].key, i);
  }
}

void Object::reserve(std::size_t members) { members_.reserve(members); }

Value& Object::append_slot(std::string key) {
  append(std::move(key), Value());
  return members_.back().value;
}

Value& Object::insert_slot(std::string key) {
  if (Value* existing = find(key)) {
    *existing = Value();
    return *existing;
  }
  return append_slot(std::move(key));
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
