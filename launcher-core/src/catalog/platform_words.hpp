#pragma once
#include <array>
#include <string_view>
#include <utility>

#include "json/json.hpp"

// The closed sets of platform words: which operating system and processor
// a game bundle, a runtime or a launcher payload serves. The same words
// name a platform wherever the program prints one.
namespace launcher_core::catalog {

enum class OsName { windows, linux, macos };
enum class ArchName { x86_64, aarch64 };

constexpr auto json_words(json::Tag<OsName>) {
  return std::array<std::pair<std::string_view, OsName>, 3>{
      {{"windows", OsName::windows}, {"linux", OsName::linux}, {"macos", OsName::macos}}};
}

constexpr auto json_words(json::Tag<ArchName>) {
  return std::array<std::pair<std::string_view, ArchName>, 2>{
      {{"x86_64", ArchName::x86_64}, {"aarch64", ArchName::aarch64}}};
}

// "windows", "linux", "macos"; "x86_64", "aarch64".
[[nodiscard]] constexpr std::string_view os_word(OsName os) { return json::word_of(os); }
[[nodiscard]] constexpr std::string_view arch_word(ArchName arch) { return json::word_of(arch); }

// The enumeration readers: a word as a JSON string (byte-exact), or an
// object whose one member is the word with a null value. Another word
// fails with "unknown variant `w`, expected ...". The value readers take
// the parsed value; the text readers read at the reader's place and leave
// it behind the word.
[[nodiscard]] json::Result<OsName> deserialize_os_name_value(json::Value value);
[[nodiscard]] json::Result<OsName> deserialize_os_name_json(json::TextReader& reader);
[[nodiscard]] json::Result<ArchName> deserialize_arch_name_value(json::Value value);
[[nodiscard]] json::Result<ArchName> deserialize_arch_name_json(json::TextReader& reader);

}  // namespace launcher_core::catalog
