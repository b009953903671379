#pragma once

namespace launcher_core::publish::internal {

// A visitor made of lambdas, one per alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace launcher_core::publish::internal
