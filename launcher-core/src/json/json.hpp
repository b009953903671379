#pragma once
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "json/content.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/source.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

// The entry points of the JSON engine: read any described type from JSON
// text, from a parsed value or from buffered content, and write it as
// compact or pretty text or as a value.
namespace launcher_core::json {

// Reads a T at the reader's place and leaves the reader just behind it.
// The failure carries the place where reading stopped.
template <class T>
Status read_text(TextReader& reader, T& out) {
  TextSource src(reader);
  if (auto ok = Codec<T>::read(src, out); !ok) return std::unexpected(reader.fix(ok.error()));
  return {};
}

// Reads the whole text as one T; only whitespace may follow it.
// The readers below build the value inside the result they return, which
// is fresh and dropped on failure, so it is read in place and never moved.
template <class T>
Result<T> from_text(std::string_view text) {
  Result<T> result(std::in_place);
  TextReader reader(text);
  TextSource src(reader);
  if (auto ok = Codec<T>::read(src, *result, detail::fresh({})); !ok)
    result = std::unexpected(reader.fix(ok.error()));
  else if (auto done = reader.finish(); !done)
    result = std::unexpected(done.error());
  return result;
}

template <class T>
Result<T> from_value(const Value& v) {
  Result<T> result(std::in_place);
  TreeSource src(v, TreeSource::Mode::value);
  if (auto ok = Codec<T>::read(src, *result, detail::fresh({})); !ok) result = std::unexpected(ok.error());
  return result;
}

// Reads a T out of `v`, moving its strings and nested values into the
// result instead of copying them; `v` is left valid but unspecified.
template <class T>
Result<T> from_value(Value&& v) {
  Result<T> result(std::in_place);
  TreeSource src = TreeSource::consuming(v);
  if (auto ok = Codec<T>::read(src, *result, detail::fresh({})); !ok) result = std::unexpected(ok.error());
  return result;
}

template <class T>
Result<T> from_content(const Content& c) {
  Result<T> result(std::in_place);
  TreeSource src(c.tree(), TreeSource::Mode::content);
  if (auto ok = Codec<T>::read(src, *result, detail::fresh({})); !ok) result = std::unexpected(ok.error());
  return result;
}

template <class T>
void write_text(std::string& out, const T& v, Style style = Style::compact) {
  TextWriter w(out, style);
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v, Style style = Style::compact) {
  // Most lines are short: one allocation holds them.
  std::string out;
  out.reserve(128);
  write_text(out, v, style);
  return out;
}

template <class T>
Value to_value(const T& v) {
  ValueBuilder b;
  Codec<T>::write(b, v);
  return b.take();
}

}  // namespace launcher_core::json
