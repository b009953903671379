/*
 * Maps the errno held in an IoError to yes-or-no tests, to a coarse IoKind and to message text,
 * and builds IoError values. io_error records only a code, an operation and a path, so its reason
 * text comes from the system. io_refusal, and the helpers built on it, add a detail that replaces
 * that system text. io_message goes the other way: it picks one errno for an IoKind and carries no
 * operation or path.
 */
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
// Decided by the operation name, not the code: only errors whose op is exactly "lock" count.
bool IoError::while_locking() const { return op == "lock"; }
bool IoError::stopped() const { return code == ECANCELED; }
bool IoError::not_a_directory() const { return code == ENOTDIR; }
bool IoError::too_large() const { return code == EFBIG; }
bool IoError::cross_device() const { return code == EXDEV; }

IoKind IoError::kind() const {
  switch (code) {
    case ENOENT:
      return IoKind::not_found;
    case EACCES:
    case EPERM:
      return IoKind::permission_denied;
    case EEXIST:
      return IoKind::already_exists;
    case EINVAL:
      return IoKind::invalid_input;
    // Codes outside these five, such as ENOTDIR or EFBIG, are classed as other.
    default:
      return IoKind::other;
  }
}

std::string system_error_text(int code) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be
  // `buf`; it is thread-safe where plain strerror is not.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  // A null text falls back to "error N", so the message still names the code.
  return text ? std::string(text) : fmt::format("error {}", code);
}

std::string IoError::reason() const { return detail.empty() ? system_error_text(code) : detail; }

std::string IoError::message() const {
  // Leaves out the empty parts: op "write" with path "/a" gives "write /a: reason", with no path
  // it gives "write: reason", and with neither it gives only the reason.
  if (op.empty() && path.empty()) return reason();
  if (path.empty()) return fmt::format("{}: {}", op, reason());
  return fmt::format("{} {}: {}", op, path, reason());
}

IoError io_error(int code, std::string_view op, std::string_view path) {
  return IoError{code, std::string(op), std::string(path), {}};
}

IoError io_refusal(int code, std::string_view op, std::string_view path, std::string_view detail) {
  return IoError{code, std::string(op), std::string(path), std::string(detail)};
}

IoError io_message(IoKind kind, std::string_view text) {
  // EIO is the code for IoKind::other, which keeps it through the switch.
  int code = EIO;
  switch (kind) {
    case IoKind::not_found:
      code = ENOENT;
      break;
    case IoKind::permission_denied:
      code = EACCES;
      break;
    case IoKind::already_exists:
      code = EEXIST;
      break;
    case IoKind::invalid_input:
      code = EINVAL;
      break;
    case IoKind::other:
      break;
  }
  return IoError{code, {}, {}, std::string(text)};
}

IoError io_invalid_name(std::string_view op, std::string_view path) {
  return io_refusal(EINVAL, op, path, "not a single path component");
}

IoError io_link_refused(std::string_view op, std::string_view path, std::string_view detail) {
  return io_refusal(ELOOP, op, path, detail);
}

IoError io_stopped(std::string_view step, std::string_view path) {
  // The step is both the operation and part of the detail, so step "copy" on "/x" reads "copy /x:
  // stopped before copy".
  return io_refusal(ECANCELED, step, path, fmt::format("stopped before {}", step));
}

}  // namespace platform
