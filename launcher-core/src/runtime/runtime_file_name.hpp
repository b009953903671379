#pragma once
#include <expected>
#include <string_view>

namespace launcher_core::runtime {

// The runtime file name rule: a portable relative path of "/"-separated
// segments that no file system takes for anything but a file beneath the
// runtime root. On refusal, the reason, checked in this order:
//   "empty runtime file name"
//   "runtime file name exceeds 512 bytes"
//   "runtime file name contains NUL"
//   "runtime file name contains backslash"
//   "runtime file name is absolute"                 begins with "/"
//   "runtime file name carries a drive prefix"      an ASCII letter, then ":"
// then, segment by segment from the first, all on one segment before the
// next:
//   "runtime file name escapes its scope"           "." or ".."
//   "runtime file name has an empty segment"        doubled or trailing "/"
//   "runtime file segment exceeds 128 bytes"
//   "runtime file segment contains a colon"
//   "runtime file segment has a hostile trailing dot/space"
//   "runtime file name uses a device name"          the stem (up to the first
//       ".", trailing dots and spaces removed), ignoring ASCII case, is CON,
//       PRN, AUX, NUL, COM1-9, LPT1-9, or COM or LPT with a superscript 1-3
// The release documents' own check of inventory names is this rule; the
// archive unpacking applies it to every member's name.
[[nodiscard]] std::expected<void, std::string_view> validate_runtime_file_name(std::string_view name);

}  // namespace launcher_core::runtime
