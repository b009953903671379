#include "platform/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace platform {

std::string system_error_text(int code) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be
  // `buf`; it is thread-safe where plain strerror is not.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : fmt::format("error {}", code);
}

std::string IoError::reason() const {
  return detail.empty() ? system_error_text(code) : detail;
}

std::string IoError::message() const {
  if (path.empty()) return fmt::format("{}: {}", op, reason());
  return fmt::format("{} {}: {}", op, path, reason());
}

IoError io_error(int code, std::string_view op, std::string_view path) {
  return IoError{code, std::string(op), std::string(path), {}};
}

IoError io_refusal(int code, std::string_view op, std::string_view path, std::string_view detail) {
  return IoError{code, std::string(op), std::string(path), std::string(detail)};
}

}  // namespace platform
