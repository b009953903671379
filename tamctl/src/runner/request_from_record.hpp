#pragma once
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// The request of a plain command, built from its parsed record when both
// hold the same fields in the same order: the record's fields, moved one by
// one into the request's. A command whose request differs in any way (an
// order of its own, a dev-only check, a fixture, a file read) declares its
// own `request_of` instead, which then takes precedence.
namespace tamctl::runner {

namespace detail {

// Stands for any field while the fields of a record are counted.
struct AnyField {
  template <class T>
  operator T() const;
};

template <class T, std::size_t... I>
constexpr bool brace_initialised_from(std::index_sequence<I...>) {
  return requires { T{(void(I), AnyField{})...}; };
}

// The number of fields of the aggregate `T`.
template <class T, std::size_t N = 0>
constexpr std::size_t field_count() {
  if constexpr (brace_initialised_from<T>(std::make_index_sequence<N + 1>{})) {
    return field_count<T, N + 1>();
  } else {
    return N;
  }
}

// The fields of `record` as a tuple of references, for records of up to
// eight fields (the plain commands have at most three).
template <class T>
constexpr auto fields_of(T& record) {
  constexpr std::size_t n = field_count<T>();
  static_assert(n <= 8, "a plain command with more fields declares its own request_of");
  if constexpr (n == 0) {
    return std::tie();
  } else if constexpr (n == 1) {
    auto& [a] = record;
    return std::tie(a);
  } else if constexpr (n == 2) {
    auto& [a, b] = record;
    return std::tie(a, b);
  } else if constexpr (n == 3) {
    auto& [a, b, c] = record;
    return std::tie(a, b, c);
  } else if constexpr (n == 4) {
    auto& [a, b, c, d] = record;
    return std::tie(a, b, c, d);
  } else if constexpr (n == 5) {
    auto& [a, b, c, d, e] = record;
    return std::tie(a, b, c, d, e);
  } else if constexpr (n == 6) {
    auto& [a, b, c, d, e, f] = record;
    return std::tie(a, b, c, d, e, f);
  } else if constexpr (n == 7) {
    auto& [a, b, c, d, e, f, g] = record;
    return std::tie(a, b, c, d, e, f, g);
  } else {
    auto& [a, b, c, d, e, f, g, h] = record;
    return std::tie(a, b, c, d, e, f, g, h);
  }
}

template <class Request, class Fields, std::size_t... I>
constexpr bool brace_initialised_by(std::index_sequence<I...>) {
  return requires(Fields fields) { Request{std::move(std::get<I>(fields))...}; };
}

}  // namespace detail

// The parsed record `Record` carries the fields of `Request`, in its order
// and each of a type the request's field is initialised from.
template <class Request, class Record>
concept FieldsOf = std::is_aggregate_v<Request> && std::is_aggregate_v<Record> && detail::field_count<Request>()
== detail::field_count<Record>() &&
    detail::brace_initialised_by<Request, decltype(detail::fields_of(std::declval<Record&>()))>(
        std::make_index_sequence<detail::field_count<Record>()>{});

template <class Request, class Record>
requires FieldsOf<Request, Record>
[[nodiscard]] Request request_from_record(Record record) {
  auto fields = detail::fields_of(record);
  return std::apply([](auto&... field) { return Request{std::move(field)...}; }, fields);
}

}  // namespace tamctl::runner
