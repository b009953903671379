#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/record.hpp"
#include "json/record_engine.hpp"

// The reader and writer of described records, derived from their
// descriptions. Only the `.cpp` of a record family includes this header,
// and compiles its records once:
//
//   #include "json/record_codec.hpp"
//   LAUNCHER_JSON_COMPILE(launcher_core::protocol::GameSummary);
//
// A record contributes a table of small per-field functions; walking the
// object or array form is json/record_engine.cpp's, compiled once for all
// records. A hand-written codec that merges a record's keys into its own
// object also includes this header, for `RecordCodec<R>::find`,
// `read_field` and `write_fields`.
namespace launcher_core::json {

namespace detail {

// Whether a key is written exactly as it is between quotes.
constexpr bool needs_no_escape(std::string_view key) {
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// `"key":`, made when the record is described, for keys that need no
// escaping.
template <std::size_t L>
struct QuotedKey {
  std::array<char, L + 3> bytes{};
  constexpr std::string_view view() const { return {bytes.data(), bytes.size()}; }
};

template <std::size_t L>
constexpr QuotedKey<L> quote_key(std::string_view key) {
  QuotedKey<L> q;
  q.bytes[0] = '"';
  for (std::size_t i = 0; i < L; ++i) q.bytes[i + 1] = key[i];
  q.bytes[L + 1] = '"';
  q.bytes[L + 2] = ':';
  return q;
}

}  // namespace detail

template <Described T>
struct RecordCodec {
  static constexpr auto& desc = Codec<T>::desc;
  static constexpr std::size_t N = Codec<T>::N;
  static_assert(N <= detail::kMaxRecordFields, "a record has at most 64 fields");

  static Expecting expecting() { return Codec<T>::expecting(); }
  static Expecting expecting_array() { return Codec<T>::expecting_array(); }

  template <class Src>
  static Status read(Src& src, T& out, const ReadOptions& options = {}) {
    // A fresh target is read in place; any other is left as it was when
    // the read fails.
    if (options.fresh) return read_into(src, out);
    T tmp{};
    if (auto ok = read_into(src, tmp); !ok) return ok;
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
    detail::write_record_fields(w, &v, detail::FieldWriters<Sink>(writers<Sink>));
  }

  // The index of the field with this key, or N.
  static std::size_t find(std::string_view key) {
    return detail::find_record_field(detail::FieldReaders<TextSource>(readers<TextSource>), key);
  }

  // Reads the value of the field at `index` (its key was consumed).
  template <class Src>
  static Status read_field(Src& src, T& out, std::size_t index) {
    return readers<Src>[index].read(src, &out);
  }

 private:
  template <class Src>
  static Status read_into(Src& src, T& out) {
    if (auto ok = detail::read_record_members(src, &out, shape(), detail::FieldReaders<Src>(readers<Src>)); !ok)
      return ok;
    if constexpr (Checked<T>) {
      if (auto ok = json_check(std::as_const(out)); !ok) return std::unexpected(src.fix(ok.error()));
    }
    return {};
  }

  static detail::RecordShape shape() { return {desc.name, desc.described_as_text, desc.unknown, desc.array_form}; }

  template <class Src, std::size_t I>
  static Status read_one(Src& src, void* record) {
    constexpr auto f = std::get<I>(desc.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    auto&& child = src.child();
    return F::codec::read(child, static_cast<T*>(record)->*(f.member), ReadOptions{f.expecting});
  }

  template <class Sink, std::size_t I>
  static void write_one(Sink& w, const void* record) {
    constexpr auto f = std::get<I>(desc.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& m = static_cast<const T*>(record)->*(f.member);
    if constexpr (f.written == Written::omitted_when_absent) {
      if (F::codec::is_absent(m)) return;
    }
    if constexpr (f.written == Written::only_when_true) {
      if (!m) return;
    }
    if constexpr (detail::needs_no_escape(f.key))
      w.quoted_key(quoted_key<I>.view());
    else
      w.key(f.key);
    F::codec::write(w, m);
  }

  template <std::size_t I>
  static constexpr auto quoted_key =
      detail::quote_key<std::get<I>(desc.fields).key.size()>(std::get<I>(desc.fields).key);

  template <class Src, std::size_t... I>
  static constexpr auto make_readers(std::index_sequence<I...>) {
    return std::array<detail::FieldReader<Src>, N>{
        detail::FieldReader<Src>{std::get<I>(desc.fields).key, std::get<I>(desc.fields).on_read, &read_one<Src, I>}...};
  }

  template <class Sink, std::size_t... I>
  static constexpr auto make_writers(std::index_sequence<I...>) {
    return std::array<detail::FieldWriter<Sink>, N>{&write_one<Sink, I>...};
  }

  template <class Src>
  static constexpr auto readers = make_readers<Src>(std::make_index_sequence<N>{});
  template <class Sink>
  static constexpr auto writers = make_writers<Sink>(std::make_index_sequence<N>{});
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
