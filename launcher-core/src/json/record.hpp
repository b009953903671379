#pragma once
#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.hpp"
#include "json/writer.hpp"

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
//
// This header only declares a record's reader and writer. They are defined
// in json/record_codec.hpp and compiled once, in the `.cpp` of the record's
// family, with `LAUNCHER_JSON_COMPILE(T)`: every other file calls them.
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

// A codec that can say a member is absent ("omitted when absent" needs one).
template <class C, class M>
concept CanBeAbsent = requires(const M& m) {
  C::is_absent(m);
};

// Whether a type has a codec at all: a description (`json_record`), words
// (`json_words`) or a specialisation of `json::Codec`.
template <class M>
concept HasCodec = requires {
  sizeof(Codec<M>);
};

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

  constexpr FieldDesc null_when_absent() const { return with_written(Written::null_when_absent); }
  // A misplaced mode fails to compile on the line of the field.
  constexpr FieldDesc omitted_when_absent() const requires CanBeAbsent<C, M> {
    return with_written(Written::omitted_when_absent);
  }
  constexpr FieldDesc only_when_true() const requires std::same_as<M, bool> {
    return with_written(Written::only_when_true);
  }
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
  static_assert(!std::is_void_v<C> || HasCodec<M>,
                "this field's member type has no JSON codec: describe the type with json_record(json::Tag<T>), "
                "give an enumeration json_words(json::Tag<E>), or specialise json::Codec<T>");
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
  // The whole text naming the record in messages, when it is not
  // "struct <name>" ("struct variant CoreError::LockError").
  std::string_view described_as_text = {};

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
  constexpr RecordDesc described_as(std::string_view text) const {
    RecordDesc d = *this;
    d.described_as_text = text;
    return d;
  }
};

namespace detail {
// Reached only while a description is checked at compile time: the
// compiler reports the call, on the line of the offending description.
void record_description_error_two_fields_have_the_same_key();
}  // namespace detail

// A description whose fields repeat a key does not compile: its evaluation
// (always at compile time, see `Codec<T>::desc`) reaches a function that
// is not constexpr, and the compiler names that function and the
// description.
template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::owner_type, T> && ...), "every field must belong to the record");
  const std::array<std::string_view, sizeof...(F)> keys{fields.key...};
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i] == keys[j]) detail::record_description_error_two_fields_have_the_same_key();
  return RecordDesc<T, F...>{name, std::tuple<F...>(fields...)};
}

template <class T>
concept Described = requires {
  json_record(Tag<T>{});
};

template <class T>
concept Checked = requires(const T& v) {
  json_check(v);
};

// The reader and writer of a described record, for every source and sink.
// They forward to function templates that are only declared here: the
// definitions are in json/record_codec.hpp, so no file that merely uses a
// record compiles its reader again.
namespace detail {
template <class T>
Status read_record(TextSource& src, T& out, const ReadOptions& options);
template <class T>
Status read_record(TreeSource& src, T& out, const ReadOptions& options);
template <class T>
void write_record(TextWriter& w, const T& v);
template <class T>
void write_record(ValueBuilder& w, const T& v);
}  // namespace detail

template <Described T>
struct Codec<T> {
  static constexpr auto desc = json_record(Tag<T>{});
  static constexpr std::size_t N = decltype(desc)::size;

  static Expecting expecting() {
    if (!desc.described_as_text.empty()) return Expecting(desc.described_as_text);
    return Expecting::record_named(desc.name);
  }
  static Expecting expecting_array() { return Expecting::record_array(desc.name, N); }

  static Status read(TextSource& src, T& out, const ReadOptions& options = {}) {
    return detail::read_record(src, out, options);
  }
  static Status read(TreeSource& src, T& out, const ReadOptions& options = {}) {
    return detail::read_record(src, out, options);
  }
  static void write(TextWriter& w, const T& v) { detail::write_record(w, v); }
  static void write(ValueBuilder& w, const T& v) { detail::write_record(w, v); }
};

// The keys of a described record, in declaration order.
template <Described T>
constexpr auto record_keys() {
  std::array<std::string_view, Codec<T>::N> keys{};
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((keys[i++] = f.key), ...); }, Codec<T>::desc.fields);
  return keys;
}

}  // namespace launcher_core::json
