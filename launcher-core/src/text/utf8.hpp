#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 as this system accepts it: well-formed sequences only, so no
// overlong forms, no surrogates and nothing above U+10FFFF. Text is held as
// bytes everywhere (a POSIX path may hold any), and every reader of outside
// text (JSON strings, IPC frames, command-line values) checks it here.
namespace launcher_core::text {

// The first place where bytes stop being well-formed UTF-8.
struct Utf8Fault {
  enum class Kind {
    invalid,     // a byte that no well-formed sequence has at its place
    incomplete,  // the bytes end inside a sequence that was well formed so far
  };
  Kind kind = Kind::invalid;
  std::size_t index = 0;  // where the sequence holding the fault starts
  // The lead byte and the continuation bytes that still fit it, at least
  // 1: the piece that a decoder gives up on ("invalid utf-8 sequence of N
  // bytes"). For `incomplete`, the bytes that were there.
  std::size_t length = 1;

  friend bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};

// One well-formed sequence.
struct Utf8Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;  // 1 to 4 bytes
};

// Decodes the sequence at the start of `bytes`, which must not be empty.
// A fault has index 0.
[[nodiscard]] std::expected<Utf8Sequence, Utf8Fault> decode_utf8(std::string_view bytes);

// The first fault of `bytes`, or none when they are all well-formed UTF-8.
[[nodiscard]] std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed sequence at the start of `bytes`, or 0 when
// the bytes there are not one (or there are none).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes);

// `bytes` as well-formed UTF-8: each piece a decoder gives up on (the
// `length` of its fault) replaced by U+FFFD, the rest kept. For names from
// the file system shown or compared as text.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace launcher_core::text
