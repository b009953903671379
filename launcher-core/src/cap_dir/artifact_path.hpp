#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cap_dir/cap_dir.hpp"

namespace launcher_core::cap_dir {

// Splits a relative artifact path (lib/modules, bin\java.exe) into its
// component names. The documents that carry these paths are shared with
// Windows, so Windows path rules apply on every platform: "/" and "\" both
// separate; repeated separators, a trailing separator and a "." inside the
// path are dropped; a drive prefix ("C:"), a share ("\\server\share"), a
// device or verbatim prefix ("\\.\", "\\?\") or a root is never a name.
// Refusals, checked in this order:
//   "empty artifact path"
//   "absolute artifact path rejected: {}"   a prefix with a root, or a share,
//                                           device or verbatim prefix
//   "artifact path escapes its root: {}"    a root, a drive prefix without
//                                           one ("C:a"), a leading "." or any ".."
//   "empty artifact path component: {}"
//   "artifact path has no components: {}"
// with the text as given. A name that is not valid UTF-8 comes back with
// U+FFFD in place of its faulty bytes.
[[nodiscard]] IoResult<std::vector<std::string>> artifact_rel_path_parse(std::string_view text);

}  // namespace launcher_core::cap_dir
