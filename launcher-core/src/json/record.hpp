#pragma once
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.hpp"

// Record descriptions: each record is described once, and every reader and
// writer of it is derived from that description.
//
//   struct GameSummary { std::string game_id; std::optional<std::string> version; bool degraded = false; };
//
//   constexpr auto json_record(json::Tag<GameSummary>) {
//     return json::record<GameSummary>("GameSummary",
//         json::field("game_id", &GameSummary::game_id),
//         json::field("version", &GameSummary::version),               // or null; written null when absent
//         json::field("degraded", &GameSummary::degraded).defaulted());
//   }
//
// The function is found by argument-dependent lookup, so it lives beside
// the record in the record's own namespace. An optional
// `Status json_check(const T&)` beside it runs after a successful read and
// turns a value check into a reader failure.
namespace launcher_core::json {

enum class Written {
  always,               // the key is always written
  null_when_absent,     // the key is always written; null when absent
  omitted_when_absent,  // the key is left out when absent
  only_when_true,       // a boolean written only when true
};

enum class OnRead {
  required,   // the key (object form) or element (array form) must be present
  optional,   // a missing key is absent; the array form still needs the element
  defaulted,  // a missing key keeps the member's initial value; the element
              // may be left off at the end of the array form
};

enum class UnknownKeys { skip, refuse };

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T, class M, class C>
struct FieldDesc {
  using owner_type = T;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M T::*member;
  Written written;
  OnRead on_read;
  std::string_view expecting = {};

  constexpr FieldDesc write_always() const { return with_written(Written::always); }
  constexpr FieldDesc null_when_absent() const { return with_written(Written::null_when_absent); }
  constexpr FieldDesc omitted_when_absent() const { return with_written(Written::omitted_when_absent); }
  constexpr FieldDesc only_when_true() const { return with_written(Written::only_when_true); }
  constexpr FieldDesc required() const { return with_on_read(OnRead::required); }
  constexpr FieldDesc optional() const { return with_on_read(OnRead::optional); }
  constexpr FieldDesc defaulted() const { return with_on_read(OnRead::defaulted); }
  // Names the expected type in messages instead of the member type's own
  // name ("usize" for a count).
  constexpr FieldDesc expecting_name(std::string_view name) const {
    FieldDesc f = *this;
    f.expecting = name;
    return f;
  }

 private:
  constexpr FieldDesc with_written(Written w) const {
    FieldDesc f = *this;
    f.written = w;
    return f;
  }
  constexpr FieldDesc with_on_read(OnRead r) const {
    FieldDesc f = *this;
    f.on_read = r;
    return f;
  }
};

// A field with the codec of its member type, or with the given codec.
// `std::optional` members are "or null": written null when absent, and a
// missing key reads as absent.
template <class C = void, class T, class M>
constexpr auto field(std::string_view key, M T::*member) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  constexpr bool opt = detail::is_optional<M>::value;
  return FieldDesc<T, M, Chosen>{key, member, opt ? Written::null_when_absent : Written::always,
                                 opt ? OnRead::optional : OnRead::required};
}

template <class T, class... F>
struct RecordDesc {
  std::string_view name;
  std::tuple<F...> fields;
  UnknownKeys unknown = UnknownKeys::skip;
  bool array_form = true;

  static constexpr std::size_t size = sizeof...(F);

  // Undeclared keys fail with "unknown field" instead of being skipped.
  constexpr RecordDesc refuse_unknown() const {
    RecordDesc d = *this;
    d.unknown = UnknownKeys::refuse;
    return d;
  }
  // Only the object form is read; an array is an "invalid type".
  constexpr RecordDesc object_only() const {
    RecordDesc d = *this;
    d.array_form = false;
    return d;
  }
};

template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::owner_type, T> && ...), "every field must belong to the record");
  return RecordDesc<T, F...>{name, std::tuple<F...>(fields...)};
}

template <class T>
concept Described = requires { json_record(Tag<T>{}); };

template <class T>
concept Checked = requires(const T& v) { json_check(v); };

template <Described T>
struct Codec<T> {
  static constexpr auto desc = json_record(Tag<T>{});
  static constexpr std::size_t N = decltype(desc)::size;

  // A written mode must fit its member: "omitted when absent" needs a type
  // that can be absent, "only when true" a boolean.
  template <std::size_t I>
  static consteval bool mode_fits() {
    constexpr auto f = std::get<I>(desc.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    using M = typename F::member_type;
    if constexpr (f.written == Written::omitted_when_absent) return requires(const M& m) { F::codec::is_absent(m); };
    if constexpr (f.written == Written::only_when_true) return std::is_same_v<M, bool>;
    return true;
  }
  template <std::size_t... I>
  static consteval bool modes_fit(std::index_sequence<I...>) {
    return (mode_fits<I>() && ...);
  }
  static_assert(modes_fit(std::make_index_sequence<N>{}), "a field's written mode does not fit its member type");

  static Expecting expecting() { return Expecting::record_named(desc.name); }
  static Expecting expecting_array() { return Expecting::record_array(desc.name, N); }

  // Every declared key in declaration order, as unknown-field messages list them.
  static std::string key_list() {
    std::array<std::string_view, N> keys{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((keys[i++] = f.key), ...); }, desc.fields);
    return one_of(keys);
  }

  template <class Src>
  static Status read(Src& src, T& out, const ReadOptions& = {}) {
    auto shape = src.begin(expecting(), desc.array_form ? Accepts::both : Accepts::object);
    if (!shape) return std::unexpected(shape.error());
    T tmp{};
    Status st = *shape == Shape::object ? read_object(src, tmp) : read_array(src, tmp);
    src.leave();
    if (!st) return st;
    if constexpr (Checked<T>) {
      if (auto ok = json_check(std::as_const(tmp)); !ok) return std::unexpected(src.fix(ok.error()));
    }
    out = std::move(tmp);
    return {};
  }

  template <class Sink>
  static void write(Sink& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }

  // Writes the members only, into an object the caller has opened (for a
  // record that merges this one's keys into its own).
  template <class Sink>
  static void write_fields(Sink& w, const T& v) {
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, desc.fields);
  }

  // The index of the field with this key, or N.
  static std::size_t find(std::string_view key) {
    std::size_t found = N;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((found == N && f.key == key ? (found = i) : 0, ++i), ...); }, desc.fields);
    return found;
  }

  template <class Src>
  static Status read_field(Src& src, T& out, std::size_t index) {
    Status st;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((i++ == index ? (st = read_one(src, out, f), 0) : 0), ...);
        },
        desc.fields);
    return st;
  }

 private:
  template <class Src, class F>
  static Status read_one(Src& src, T& out, const F& f) {
    auto&& child = src.child();
    return F::codec::read(child, out.*(f.member), ReadOptions{f.expecting});
  }

  template <class Src>
  static Status read_object(Src& src, T& out) {
    std::array<bool, N> seen{};
    for (bool first = true;; first = false) {
      std::string_view key;
      auto more = src.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const std::size_t index = find(key);
      if (index == N) {
        if (desc.unknown == UnknownKeys::refuse) return std::unexpected(src.error(msg_unknown_field(key, key_list())));
        if (auto ok = src.skip(); !ok) return ok;
        continue;
      }
      // A repeated key fails before its value is looked at.
      if (seen[index]) return std::unexpected(src.error(msg_duplicate_field(key)));
      seen[index] = true;
      if (auto ok = src.begin_value(); !ok) return ok;
      if (auto ok = read_field(src, out, index); !ok) return ok;
    }
    if (auto ok = src.end_object(); !ok) return ok;
    Status st;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((st && !seen[i] && f.on_read == OnRead::required
                ? (st = std::unexpected(src.error(msg_missing_field(f.key))), 0)
                : 0,
            ++i),
           ...);
        },
        desc.fields);
    return st;
  }

  template <class Src>
  static Status read_array(Src& src, T& out) {
    Status st;
    bool ended = false;
    std::size_t read = 0;
    std::size_t i = 0;
    auto one = [&](const auto& f) {
      if (!st) return;
      const std::size_t position = i++;
      if (!ended) {
        auto more = src.next_element(position == 0);
        if (!more) {
          st = std::unexpected(more.error());
          return;
        }
        if (*more) {
          st = read_one(src, out, f);
          ++read;
          return;
        }
        ended = true;
      }
      if (f.on_read == OnRead::defaulted) return;
      src.settle_array();
      st = std::unexpected(src.error(msg_invalid_length(position, expecting_array())));
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, desc.fields);
    if (!st) return st;
    return src.end_record_array(read);
  }

  template <class Sink, class F>
  static void write_field(Sink& w, const T& v, const F& f) {
    const auto& m = v.*(f.member);
    if constexpr (requires { F::codec::is_absent(m); }) {
      if (f.written == Written::omitted_when_absent && F::codec::is_absent(m)) return;
    }
    if constexpr (std::is_same_v<typename F::member_type, bool>) {
      if (f.written == Written::only_when_true && !m) return;
    }
    w.key(f.key);
    F::codec::write(w, m);
  }
};

}  // namespace launcher_core::json
