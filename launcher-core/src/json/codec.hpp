#pragma once
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"

// Codecs: how one C++ type is read from any source and written to any sink.
//
//   template <class Src> static Status read(Src&, T& out, const ReadOptions&);
//   template <class Sink> static void write(Sink&, const T&);
//   static bool is_absent(const T&);   (optional types only)
//
// Records get theirs from their description (record.hpp); the types here
// are the building blocks every record is made of.
namespace launcher_core::json {

// Per-field adjustments handed down to the codec of a field's value.
struct ReadOptions {
  // Replaces the type's own name in messages (a count that says "usize").
  std::string_view expecting = {};
  // The target holds a value-initialised T and is dropped if the read
  // fails, so a record may be read into it in place instead of into a
  // temporary moved in afterwards. Set by the engine for the objects it
  // makes itself (list elements, the result of from_text...); a codec
  // passes it on to nothing it reads into a member.
  bool fresh = false;
};

namespace detail {
inline ReadOptions fresh(const ReadOptions& o) {
  ReadOptions f = o;
  f.fresh = true;
  return f;
}
}  // namespace detail

template <class T, class Enable = void>
struct Codec;

// Names a type for argument-dependent lookup of its description
// (`json_record`, `json_words`).
template <class T>
struct Tag {};

namespace detail {
inline Expecting name_or(const ReadOptions& o, std::string_view fallback) {
  return Expecting(o.expecting.empty() ? fallback : o.expecting);
}
}  // namespace detail

template <>
struct Codec<std::string> {
  template <class Src>
  static Status read(Src& src, std::string& out, const ReadOptions& o = {}) {
    return src.read_string(out, detail::name_or(o, "a string"));
  }
  template <class Sink>
  static void write(Sink& w, const std::string& v) {
    w.string(v);
  }
};

template <>
struct Codec<bool> {
  template <class Src>
  static Status read(Src& src, bool& out, const ReadOptions& o = {}) {
    return src.read_bool(out, detail::name_or(o, "a boolean"));
  }
  template <class Sink>
  static void write(Sink& w, bool v) {
    w.boolean(v);
  }
};

namespace detail {
template <class I>
constexpr std::string_view int_name();
template <>
constexpr std::string_view int_name<std::uint8_t>() {
  return "u8";
}
template <>
constexpr std::string_view int_name<std::uint16_t>() {
  return "u16";
}
template <>
constexpr std::string_view int_name<std::uint32_t>() {
  return "u32";
}
template <>
constexpr std::string_view int_name<std::uint64_t>() {
  return "u64";
}
template <>
constexpr std::string_view int_name<std::int32_t>() {
  return "i32";
}
template <>
constexpr std::string_view int_name<std::int64_t>() {
  return "i64";
}
}  // namespace detail

// Integers up to 64 bits: a JSON number without fraction or exponent inside
// the width's range.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && (sizeof(I) <= 8)>> {
  template <class Src>
  static Status read(Src& src, I& out, const ReadOptions& o = {}) {
    const Expecting name = detail::name_or(o, detail::int_name<I>());
    Number n;
    if (auto ok = src.read_number(n, name); !ok) return ok;
    switch (n.kind) {
      case Number::Kind::u64:
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          out = static_cast<I>(n.u);
          return {};
        }
        break;
      case Number::Kind::i64:
        if constexpr (std::is_signed_v<I>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            out = static_cast<I>(n.i);
            return {};
          }
        }
        break;
      case Number::Kind::f64:
        return std::unexpected(src.error(msg_invalid_type(describe_number(n), name)));
    }
    return std::unexpected(src.error(msg_invalid_value(describe_number(n), name)));
  }
  template <class Sink>
  static void write(Sink& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
};

// 128-bit integers (process start times in nanoseconds and the like).
template <>
struct Codec<uint128> {
  template <class Src>
  static Status read(Src& src, uint128& out, const ReadOptions& o = {}) {
    return src.read_u128(out, detail::name_or(o, "u128"));
  }
  template <class Sink>
  static void write(Sink& w, uint128 v) {
    w.u128(v);
  }
};

template <>
struct Codec<int128> {
  template <class Src>
  static Status read(Src& src, int128& out, const ReadOptions& o = {}) {
    return src.read_i128(out, detail::name_or(o, "i128"));
  }
  template <class Sink>
  static void write(Sink& w, int128 v) {
    w.i128(v);
  }
};

// Floats accept any JSON number; a 32-bit float beyond its range reads as
// an infinity. A value that is not finite is written as null, which no
// float field reads back.
template <>
struct Codec<double> {
  template <class Src>
  static Status read(Src& src, double& out, const ReadOptions& o = {}) {
    Number n;
    if (auto ok = src.read_number(n, detail::name_or(o, "f64")); !ok) return ok;
    out = n.as_f64();
    return {};
  }
  template <class Sink>
  static void write(Sink& w, double v) {
    w.f64(v);
  }
};

template <>
struct Codec<float> {
  template <class Src>
  static Status read(Src& src, float& out, const ReadOptions& o = {}) {
    Number n;
    if (auto ok = src.read_number(n, detail::name_or(o, "f32")); !ok) return ok;
    out = narrow_to_float(n.as_f64());
    return {};
  }
  template <class Sink>
  static void write(Sink& w, float v) {
    w.f32(v);
  }
};

// "or null": JSON null, and only that, is absent. `Inner` reads and writes
// the present value (a field whose value needs a codec of its own wraps it
// here: `field<OptionalCodec<MyCodec, T>>(...)`).
template <class Inner, class T>
struct OptionalCodec {
  template <class Src>
  static Status read(Src& src, std::optional<T>& out, const ReadOptions& o = {}) {
    auto is_null = src.read_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
      out.reset();
      return {};
    }
    T inner{};
    if (auto ok = Inner::read(src, inner, detail::fresh(o)); !ok) return ok;
    out = std::move(inner);
    return {};
  }
  template <class Sink>
  static void write(Sink& w, const std::optional<T>& v) {
    if (v)
      Inner::write(w, *v);
    else
      w.null();
  }
  static bool is_absent(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>, T> {};

// A list: a JSON array read element by element; the first failing element
// fails the list and no partial list is delivered.
template <class T>
struct Codec<std::vector<T>> {
  template <class Src>
  static Status read(Src& src, std::vector<T>& out, const ReadOptions& o = {}) {
    if (auto shape = src.begin("a sequence", Accepts::array); !shape) return std::unexpected(shape.error());
    std::vector<T> items;
    Status st = [&]() -> Status {
      for (bool first = true;; first = false) {
        auto more = src.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return src.end_list();
        // Room for the whole list, or for a few elements when the text has
        // yet to tell how many: most lists are short.
        if (first) items.reserve(src.elements_hint());
        auto&& child = src.child();
        if constexpr (std::is_same_v<T, bool>) {
          bool item = false;
          if (auto ok = Codec<T>::read(child, item, o); !ok) return ok;
          items.push_back(item);
        } else {
          // Read in place: a failure drops the whole list anyway.
          if (auto ok = Codec<T>::read(child, items.emplace_back(), detail::fresh(o)); !ok) return ok;
        }
      }
    }();
    src.leave();
    if (!st) return st;
    out = std::move(items);
    return {};
  }
  template <class Sink>
  static void write(Sink& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// A map from text: a JSON object with free keys. Kept sorted, so written
// files and messages never depend on the order in which keys arrived; a
// key given twice keeps its later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  template <class Src>
  static Status read(Src& src, std::map<std::string, T>& out, const ReadOptions& o = {}) {
    if (auto shape = src.begin("a map", Accepts::object); !shape) return std::unexpected(shape.error());
    std::map<std::string, T> items;
    Status st = [&]() -> Status {
      for (bool first = true;; first = false) {
        std::string_view key_view;
        auto more = src.next_key(first, key_view);
        if (!more) return std::unexpected(more.error());
        if (!*more) return src.end_object();
        std::string key(key_view);
        if (auto ok = src.begin_value(); !ok) return ok;
        auto&& child = src.child();
        // Keys mostly arrive sorted (this writer sorts them): one
        // comparison places such a key at the end, where its value is read
        // in place (a failure drops the whole map anyway).
        if (items.empty() || std::prev(items.end())->first < key) {
          T& item = items.emplace_hint(items.end(), std::move(key), T{})->second;
          if (auto ok = Codec<T>::read(child, item, detail::fresh(o)); !ok) return ok;
          continue;
        }
        T item{};
        if (auto ok = Codec<T>::read(child, item, detail::fresh(o)); !ok) return ok;
        items.insert_or_assign(std::move(key), std::move(item));
      }
    }();
    src.leave();
    if (!st) return st;
    out = std::move(items);
    return {};
  }
  template <class Sink>
  static void write(Sink& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// Any JSON value, kept unchanged (null included).
template <>
struct Codec<Value> {
  template <class Src>
  static Status read(Src& src, Value& out, const ReadOptions& = {}) {
    return src.read_value(out);
  }
  template <class Sink>
  static void write(Sink& w, const Value& v) {
    w.value(v);
  }
};

template <>
struct Codec<Content> {
  template <class Src>
  static Status read(Src& src, Content& out, const ReadOptions& = {}) {
    return src.read_content(out);
  }
  template <class Sink>
  static void write(Sink& w, const Content& v) {
    w.value(v.tree());
  }
};

// ---- Enumerations written as words ----
//
// Describe an enumeration once, beside it (found by argument-dependent
// lookup):
//   constexpr auto json_words(json::Tag<Channel>) {
//     return std::array<std::pair<std::string_view, Channel>, 2>{{
//         {"live", Channel::live}, {"beta", Channel::beta}}};
//   }
template <class E>
concept HasWords = std::is_enum_v<E> && requires {
  json_words(Tag<E>{});
};

template <HasWords E>
constexpr std::string_view word_of(E value) {
  for (const auto& [w, v] : json_words(Tag<E>{}))
    if (v == value) return w;
  return {};
}

template <HasWords E>
constexpr std::optional<E> from_word(std::string_view word) {
  for (const auto& [w, v] : json_words(Tag<E>{}))
    if (w == word) return v;
  return std::nullopt;
}

template <HasWords E>
std::string word_list() {
  std::vector<std::string_view> names;
  for (const auto& [w, v] : json_words(Tag<E>{})) names.push_back(w);
  return one_of(names);
}

template <HasWords E>
struct Codec<E> {
  template <class Src>
  static Status read(Src& src, E& out, const ReadOptions& = {}) {
    return src.read_variant_word([&](std::string_view word) -> Status {
      if (auto v = from_word<E>(word)) {
        out = *v;
        return {};
      }
      return std::unexpected(Error{msg_unknown_variant(word, word_list<E>()), std::nullopt});
    });
  }
  template <class Sink>
  static void write(Sink& w, E v) {
    w.string(word_of(v));
  }
};

}  // namespace launcher_core::json
