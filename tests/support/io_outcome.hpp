#pragma once
// The tests' way of showing what a file operation gave: "ok" and what it
// produced, or the failure's kind and exact message, with the test's
// temporary directory written as "D" so that expected texts stay readable.
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace tamctl_test {

inline std::string io_kind_name(platform::IoKind kind) {
  switch (kind) {
    case platform::IoKind::not_found:
      return "not_found";
    case platform::IoKind::permission_denied:
      return "permission_denied";
    case platform::IoKind::already_exists:
      return "already_exists";
    case platform::IoKind::invalid_input:
      return "invalid_input";
    case platform::IoKind::other:
      return "other";
  }
  return "?";
}

// `text` with every occurrence of `dir` replaced by "D".
inline std::string with_d(std::string text, std::string_view dir) {
  for (auto at = text.find(dir); at != std::string::npos; at = text.find(dir, at + 1))
    text.replace(at, dir.size(), "D");
  return text;
}

// "<kind>: <message>", the directory shown as "D".
inline std::string shown_failure(const platform::IoError& error, std::string_view dir) {
  return io_kind_name(error.kind()) + ": " + with_d(error.message(), dir);
}

}  // namespace tamctl_test
