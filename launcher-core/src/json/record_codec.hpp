#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/record.hpp"

// The reader and writer of described records, derived from their
// descriptions. Heavy to compile, so only the `.cpp` of a record family
// includes this header and compiles its records once:
//
//   #include "json/record_codec.hpp"
//   LAUNCHER_JSON_COMPILE(launcher_core::protocol::GameSummary);
//
// A hand-written codec that merges a record's keys into its own object
// also includes it, for `RecordCodec<R>::find`, `read_field` and
// `write_fields`.
namespace launcher_core::json {

template <Described T>
struct RecordCodec {
  static constexpr auto& desc = Codec<T>::desc;
  static constexpr std::size_t N = Codec<T>::N;

  static Expecting expecting() { return Codec<T>::expecting(); }
  static Expecting expecting_array() { return Codec<T>::expecting_array(); }

  // Every declared key in declaration order, as unknown-field messages list them.
  static std::string key_list() { return one_of(record_keys<T>()); }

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
    std::apply([&](const auto&... f) { ((i++ == index ? (st = read_one(src, out, f), 0) : 0), ...); }, desc.fields);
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

namespace detail {

template <class T>
Status read_record(TextSource& src, T& out, const ReadOptions& options) {
  return RecordCodec<T>::read(src, out, options);
}

template <class T>
Status read_record(TreeSource& src, T& out, const ReadOptions& options) {
  return RecordCodec<T>::read(src, out, options);
}

template <class T>
void write_record(TextWriter& w, const T& v) {
  RecordCodec<T>::write(w, v);
}

template <class T>
void write_record(ValueBuilder& w, const T& v) {
  RecordCodec<T>::write(w, v);
}

}  // namespace detail

}  // namespace launcher_core::json

// Compiles the reader and writer of the described record `T` into this
// file, for every other file to call. Use at global scope, once per record.
#define LAUNCHER_JSON_COMPILE(T)                                                                                    \
  template auto ::launcher_core::json::detail::read_record<T>(::launcher_core::json::TextSource&, T&,               \
                                                              const ::launcher_core::json::ReadOptions&)            \
      ->::launcher_core::json::Status;                                                                              \
  template auto ::launcher_core::json::detail::read_record<T>(::launcher_core::json::TreeSource&, T&,               \
                                                              const ::launcher_core::json::ReadOptions&)            \
      ->::launcher_core::json::Status;                                                                              \
  template auto ::launcher_core::json::detail::write_record<T>(::launcher_core::json::TextWriter&, const T&)->void; \
  template auto ::launcher_core::json::detail::write_record<T>(::launcher_core::json::ValueBuilder&, const T&)->void
