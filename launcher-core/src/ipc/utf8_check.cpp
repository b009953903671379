/*
 * Turns the first fault that text::find_utf8_fault reports into a message, or nothing when the
 * bytes decode cleanly.
 */
#include "ipc/utf8_check.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace launcher_core::ipc {

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto fault = text::find_utf8_fault(bytes);
  if (!fault) return std::nullopt;
  if (fault->kind == text::Utf8Fault::Kind::incomplete) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
  }
  // Any other fault kind gets the invalid-sequence text, which includes the fault's length.
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->length, fault->index);
}

}  // namespace launcher_core::ipc
