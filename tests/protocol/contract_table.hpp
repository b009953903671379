#pragma once
// The shared record tables, with the two readers these tests name.
#include "support/record_table.hpp"

namespace contract2 {

using namespace record_table;

template <class T>
std::string from_text(std::string_view input) {
  return read<T, From::text>(input);
}

// Read the way the owner reads `params`: parsed into a JSON value first.
template <class T>
std::string from_value(std::string_view input) {
  return read<T, From::value>(input);
}

}  // namespace contract2
