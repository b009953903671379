#pragma once
#include <array>
#include <cstddef>
#include <utility>
#include <variant>

namespace launcher_core::protocol {

// A value-initialised alternative of `Variant` chosen at run time, for the
// tagged readers that learn the alternative from a tag. `index` must be
// below the number of alternatives.
template <class Variant>
Variant variant_at(std::size_t index) {
  using Maker = Variant (*)();
  static constexpr auto kMakers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Maker, sizeof...(I)>{+[]() { return Variant(std::in_place_index<I>); }...};
  }
  (std::make_index_sequence<std::variant_size_v<Variant>>{});
  return kMakers[index]();
}

}  // namespace launcher_core::protocol
