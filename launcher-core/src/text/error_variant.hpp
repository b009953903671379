#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

// The shape every closed error set of a module shares: one value that holds
// exactly one of its cases, built from any of them, asked which one it
// holds, and compared by value. `Cases` is a struct that declares the cases,
// each saying when it is used, and `Variant`, the variant of them in order;
// the module's error class derives from `ErrorVariant<Cases>` and adds its
// own texts (codes, messages), which stay the module's:
//
//   struct CatalogErrorCases {
//     struct BadSignature { ... };
//     ...
//     using Variant = std::variant<..., BadSignature, ...>;
//   };
//   class CatalogError : public text::ErrorVariant<CatalogErrorCases> {
//    public:
//     using ErrorVariant::ErrorVariant;
//     [[nodiscard]] std::string message() const;
//   };
//
// The cases keep their names inside the error's own (`CatalogError::BadSignature`).
namespace launcher_core::text {

template <class Cases>
class ErrorVariant : public Cases {
 public:
  using Variant = typename Cases::Variant;
  static constexpr std::size_t kVariants = std::variant_size_v<Variant>;

  // Any case converts: `return std::unexpected(CatalogError::BadSignature{});`
  template <class V>
  requires std::is_constructible_v<Variant, V&&> &&
      (!std::is_base_of_v<ErrorVariant, std::remove_cvref_t<V>>)ErrorVariant(V&& v)
      : v_(std::forward<V>(v)) {}

  template <class V>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<V>(v_);
  }
  template <class V>
  [[nodiscard]] const V* get_if() const {
    return std::get_if<V>(&v_);
  }
  template <class V>
  [[nodiscard]] V* get_if() {
    return std::get_if<V>(&v_);
  }
  [[nodiscard]] const Variant& variant() const { return v_; }
  [[nodiscard]] Variant& variant() { return v_; }

  friend bool operator==(const ErrorVariant& a, const ErrorVariant& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

}  // namespace launcher_core::text
