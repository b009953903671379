#pragma once
#include <ostream>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace launcher_core::protocol::testing {

// What reading `input` as a T gives: the record written back compactly, or
// the failure's display text (position included).
struct Outcome {
  bool ok = false;
  std::string text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) { *os << (o.ok ? "value " : "failure ") << o.text; }

template <class T>
Outcome read_back(std::string_view input) {
  auto r = json::from_text<T>(input);
  if (!r) return {false, r.error().display()};
  return {true, json::to_text(*r)};
}

inline Outcome value(std::string_view text) { return {true, std::string(text)}; }
inline Outcome failure(std::string_view text) { return {false, std::string(text)}; }

}  // namespace launcher_core::protocol::testing
