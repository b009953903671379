#pragma once

// A visitor made of lambdas, one per alternative:
//
//   std::visit(text::Overloaded{[](const A& a) { ... }, [](const B& b) { ... }}, value);
namespace launcher_core::text {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace launcher_core::text
