#include "platform/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool IoError::not_found() const { return code == ENOENT; }
bool IoError::is_link() const { return code == ELOOP; }
bool IoError::is_hard_link() const { return code == EMLINK; }
// flock reports a lock held elsewhere as EWOULDBLOCK, which is EAGAIN on
// Linux; both are named so the test holds wherever they differ.
bool IoError::contended() const { return code == EWOULDBLOCK || code == EAGAIN; }
bool IoError::interrupted() const { return code == EINTR; }
bool IoError::while_locking() const { return op == "lock"; }
bool IoError::stopped() const { return code == ECANCELED; }

std::string system_error_text(int code) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be
  // `buf`; it is thread-safe where plain strerror is not.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : fmt::format("error {}", code);
}

std::string IoError::reason() const { return detail.empty() ? system_error_text(code) : detail; }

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

IoError io_invalid_name(std::string_view op, std::string_view path) {
  return io_refusal(EINVAL, op, path, "not a single path component");
}

IoError io_link_refused(std::string_view op, std::string_view path, std::string_view detail) {
  return io_refusal(ELOOP, op, path, detail);
}

IoError io_stopped(std::string_view step, std::string_view path) {
  return io_refusal(ECANCELED, step, path, fmt::format("stopped before {}", step));
}

}  // namespace platform
