#pragma once
// The two forms a described record may be given in: keyed (a JSON object,
// what the writers write) and positional (a JSON array of the fields in
// declaration order). Derived from the record's description, so a test or a
// fuzz target can hand a reader both forms of one record and compare.
//
//   positional_value(record)            the record's positional form
//   positional_from_keyed<T>(object)    the array that stands for an object
//   keyed_from_positional<T>(array)     the object that stands for an array
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "json/json.hpp"

namespace record_forms {

namespace j = launcher_core::json;

template <class M>
constexpr bool has_positional_form() {
  if constexpr (j::Described<M>)
    return j::Codec<M>::desc.array_form;
  else
    return false;
}

template <class M>
struct optional_of {
  using type = void;
};
template <class M>
struct optional_of<std::optional<M>> {
  using type = M;
};

template <j::Described T>
j::Value positional_value(const T& record);

// One element of the positional form: a nested record that has a
// positional form of its own is given in it too, so the readers of both
// levels are walked by position.
template <class F, class T>
j::Value positional_element(const F& field, const T& record) {
  using M = typename F::member_type;
  const M& member = record.*(field.member);
  if constexpr (has_positional_form<M>() && std::is_same_v<typename F::codec, j::Codec<M>>) {
    return positional_value(member);
  } else if constexpr (!std::is_void_v<typename optional_of<M>::type>) {
    using Inner = typename optional_of<M>::type;
    if constexpr (has_positional_form<Inner>() && std::is_same_v<typename F::codec, j::Codec<M>>)
      return member ? positional_value(*member) : j::Value();
    else
      return j::to_value(member);
  } else {
    j::ValueBuilder b;
    F::codec::write(b, member);
    return b.take();
  }
}

// Every field, absent ones as null: the longest positional form, which
// every reader of the record accepts whatever its defaults.
template <j::Described T>
j::Value positional_value(const T& record) {
  j::Array out;
  std::apply([&](const auto&... f) { (out.push_back(positional_element(f, record)), ...); }, j::Codec<T>::desc.fields);
  return j::Value(std::move(out));
}

// The values of the declared keys in declaration order, null for a key the
// object lacks; the trailing keys it lacks that have a default are left
// off, as the positional form allows. Undeclared keys have no place.
template <j::Described T>
j::Value positional_from_keyed(const j::Object& object) {
  j::Array out;
  std::size_t kept = 0;
  std::apply(
      [&](const auto&... f) {
        auto take = [&](const auto& field) {
          const j::Value* v = object.find(field.key);
          out.push_back(v ? *v : j::Value());
          if (v || field.on_read != j::OnRead::defaulted) kept = out.size();
        };
        (take(f), ...);
      },
      j::Codec<T>::desc.fields);
  out.resize(kept);
  return j::Value(std::move(out));
}

// Each element under its field's key; elements beyond the declared fields
// are dropped (the positional reader refuses them anyway).
template <j::Described T>
j::Value keyed_from_positional(const j::Array& array) {
  const auto keys = j::record_keys<T>();
  j::Object out;
  for (std::size_t i = 0; i < array.size() && i < keys.size(); ++i)
    out.insert_or_assign(std::string(keys[i]), array[i]);
  return j::Value(std::move(out));
}

}  // namespace record_forms
