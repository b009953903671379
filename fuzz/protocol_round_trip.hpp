#pragma once
// The property every protocol reader is fuzzed for: whatever a line reads
// as is written back, and that text reads as the same record and writes the
// same bytes again. A record the line also gives through a parsed value
// must be the same record. The one exception is a record that holds a
// non-finite float (a 32-bit float beyond its range reads as infinite):
// it is written with null there, which no float field reads back, so only
// the refusal is checked.
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace fuzz_protocol {

namespace j = launcher_core::json;

struct AlwaysFinite {
  bool operator()(const auto&) const { return true; }
};

template <class T, class Finite = AlwaysFinite>
const T* check_round_trip(std::string_view line, j::Result<T>& first, Finite finite = {}) {
  first = j::from_text<T>(line);
  if (!first) {
    (void)first.error().display();
    return nullptr;
  }
  const std::string text = j::to_text(*first);
  if (text.find('\n') != std::string::npos) std::abort();
  auto second = j::from_text<T>(text);
  if (!finite(*first)) {
    if (second || text.find("null") == std::string::npos) std::abort();
    return &*first;
  }
  if (!second || !(*second == *first) || j::to_text(*second) != text) std::abort();
  return &*first;
}

template <class T>
void check_value_path(std::string_view line, const T& from_text) {
  auto tree = j::from_text<j::Value>(line);
  if (!tree) return;
  auto from_value = j::from_value<T>(*tree);
  if (!from_value || !(*from_value == from_text)) std::abort();
}

}  // namespace fuzz_protocol
