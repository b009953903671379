#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

// How the publication checks read one member of a parsed document: by
// name, with an absent member or one of another type treated alike.
namespace launcher_core::publish::internal {

// The member's text, or null when absent or not text.
inline const std::string* text_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  return member ? member->if_string() : nullptr;
}

// The member's text; absent or not text reads as empty.
inline std::string_view text_member_or_empty(const json::Value& value, std::string_view name) {
  const std::string* text = text_member(value, name);
  return text ? std::string_view(*text) : std::string_view();
}

// The member as an integer that is not negative; none for anything else
// (a fraction, a negative number, another type, absent).
inline std::optional<std::uint64_t> unsigned_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  const json::Number* number = member ? member->if_number() : nullptr;
  if (!number || number->kind != json::Number::Kind::u64) return std::nullopt;
  return number->u;
}

}  // namespace launcher_core::publish::internal
