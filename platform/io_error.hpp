#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// What kind of failure an error is, for callers that branch on it without
// learning a system's error numbers.
enum class IoKind : std::uint8_t {
  not_found,          // the object does not exist
  permission_denied,  // the system refused access
  already_exists,     // something is already there
  invalid_input,      // the request itself was refused (a bad name, a refused kind of entry)
  other,
};

// The one error value of the file layer. It keeps the system's error number,
// the operation that failed and the object it failed on, so a message read
// in a log or on standard error says what was attempted where.
//
// `code` is the system's error number (errno on POSIX). Only the platform
// layer looks at it; everyone else asks the predicates below, so no module
// learns the numbers of one operating system. Refusals of our own (a link
// where a file was required, a file over a size bound, a file that is not
// the user's own) carry the number closest in meaning plus a `detail` text
// that replaces the system's wording.
struct IoError {
  int code = 0;
  std::string op;      // "open", "fsync", "rename", ...
  std::string path;    // the object the operation failed on
  std::string detail;  // our wording, when ours is clearer than the system's

  // The object does not exist; every other failure (a permission problem,
  // a link, a full disk) is false.
  [[nodiscard]] bool not_found() const;
  // The object is a symbolic link, and links are refused there.
  [[nodiscard]] bool is_link() const;
  // The object is a file with more than one name where one was required
  // (a lock file).
  [[nodiscard]] bool is_hard_link() const;
  // A lock taken without waiting is held by someone else.
  [[nodiscard]] bool contended() const;
  // The call was interrupted by a signal before it did anything.
  [[nodiscard]] bool interrupted() const;
  // Taking a lock failed (rather than opening or checking the lock file).
  [[nodiscard]] bool while_locking() const;
  // A durable write stopped before a step because its caller said so
  // (durable_write.hpp); nothing of that step was done.
  [[nodiscard]] bool stopped() const;
  // The object is not a directory where one was required.
  [[nodiscard]] bool not_a_directory() const;
  // A bounded read met more bytes than its bound allowed.
  [[nodiscard]] bool too_large() const;
  // A move cannot be made by a rename: its two places lie on different
  // volumes (or in different file layers).
  [[nodiscard]] bool cross_device() const;
  [[nodiscard]] IoKind kind() const;

  // "<op> <path>: <detail or system text>"; for an error made by
  // `io_message` (no operation, no object) the text alone.
  [[nodiscard]] std::string message() const;
  // The detail if any, else the system's text for `code`.
  [[nodiscard]] std::string reason() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The one mapping from a system error number to an error; for the platform
// layer and its test doubles.
[[nodiscard]] IoError io_error(int code, std::string_view op, std::string_view path);
// A refusal of our own with its wording; for the platform layer and its test
// doubles.
[[nodiscard]] IoError io_refusal(int code, std::string_view op, std::string_view path, std::string_view detail);

// A failure worded whole by its caller, of the given kind, with no
// operation or object: `message()` is `text` exactly. For layers above the
// platform whose refusals have fixed texts.
[[nodiscard]] IoError io_message(IoKind kind, std::string_view text);

// A name that is not one path component ("not a single path component").
[[nodiscard]] IoError io_invalid_name(std::string_view op, std::string_view path);
// A link refused for the reason `detail` (`is_link()` is true).
[[nodiscard]] IoError io_link_refused(std::string_view op, std::string_view path, std::string_view detail);
// A durable write stopped by its caller before `step` ("stopped before <step>").
[[nodiscard]] IoError io_stopped(std::string_view step, std::string_view path);

// The system's text for an error number ("No such file or directory").
[[nodiscard]] std::string system_error_text(int code);

}  // namespace platform
