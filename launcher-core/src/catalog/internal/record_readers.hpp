#pragma once
#include <cstddef>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "json/record_codec.hpp"

// The readers every record of a release document offers, derived from its
// description: a value reader (the verification path, over the value that
// admission parsed), a text reader (at a text reader's place, for stored
// manifests and the release tooling) and the classification of a key.
// Only the record families' .cpp files include this header, beside the
// LAUNCHER_JSON_COMPILE lines of the records they read.
namespace launcher_core::catalog::records {

// Consumes the value either way; the engine reads it in place.
template <class T>
json::Result<T> read_value(json::Value value) {
  return json::from_value<T>(value);
}

// One T at the reader's place; the reader stands behind it afterwards.
template <class T>
json::Result<T> read_text(json::TextReader& reader) {
  T out{};
  if (auto ok = json::read_text(reader, out); !ok) return std::unexpected(ok.error());
  return out;
}

// The field index of `key` in declaration order, or the refusal an
// undeclared key meets in the record's readers.
template <class T>
json::Result<std::size_t> field_id(std::string_view key) {
  const std::size_t index = json::RecordCodec<T>::find(key);
  if (index == json::Codec<T>::N) {
    return json::fail(json::msg_unknown_field(key, json::one_of(json::record_keys<T>())));
  }
  return index;
}

}  // namespace launcher_core::catalog::records
