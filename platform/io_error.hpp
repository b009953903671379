#pragma once
#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// The one error value of the file layer. It keeps the errno value, the
// operation that failed and the object it failed on, so a message read in a
// log or on standard error says what was attempted where.
//
// `code` is always an errno value. Refusals of our own (a link where a file
// was required, a file over a size bound, a file that is not private) carry
// the errno value closest in meaning plus a `detail` text that replaces the
// system's wording, so callers can still branch on the code:
//   ENOENT  the object does not exist (see not_found()); retrying will not help
//           until someone creates it
//   ELOOP   the object is a symbolic link and links are refused here
//   EINVAL  the object is not of the required type (for example a FIFO or a
//           device where a regular file was required), or a bad name
//   EFBIG   a bounded read found more than the caller's limit
//   EPERM   the object belongs to another user
//   EACCES  the object's mode lets group or others in
//   EIO, ENOSPC, EINTR, ... as reported by the system
struct IoError {
  int code = 0;
  std::string op;      // "open", "fsync", "rename", ...
  std::string path;    // the object the operation failed on
  std::string detail;  // our wording, when ours is clearer than strerror

  // True only when the object does not exist; every other failure (a
  // permission problem, a link, a full disk) is false.
  [[nodiscard]] bool not_found() const { return code == ENOENT; }

  // "<op> <path>: <detail or system text>"
  [[nodiscard]] std::string message() const;
  // The detail if any, else the system's text for `code`.
  [[nodiscard]] std::string reason() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The one errno-to-error mapping.
[[nodiscard]] IoError io_error(int code, std::string_view op, std::string_view path);
// A refusal of our own with its wording.
[[nodiscard]] IoError io_refusal(int code, std::string_view op, std::string_view path,
                                 std::string_view detail);

// The system's text for an errno value ("No such file or directory").
[[nodiscard]] std::string system_error_text(int code);

}  // namespace platform
