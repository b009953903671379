#pragma once
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace records_test {

// "ok", or the reader's failure as the system shows it.
template <class T>
std::string outcome_of(const launcher_core::json::Result<T>& r) {
  return r ? "ok" : r.error().display();
}

// A reader's outcome on a text, for tables of inputs and messages.
template <class Reader>
std::string read_outcome(Reader read, std::string_view text) {
  return outcome_of(read(text));
}

// The record a text must read as; fails the test with the reader's message.
template <class Reader>
auto read_ok(Reader read, std::string_view text) {
  auto r = read(text);
  if (!r) ADD_FAILURE() << "reading " << text << ": " << r.error().display();
  return r.value_or(typename decltype(r)::value_type{});
}

}  // namespace records_test
