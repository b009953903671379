#pragma once
#include <expected>
#include <memory>
#include <string>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::owner_state {

using protocol::CoreError;

// The owner's check of its data root before it keeps any state there.
// A missing root (and its missing parents) is created owner-only (0700, set
// by the creating call). An existing root is used only when it belongs to
// this user and neither group nor others may write to it: whoever can write
// there could replace the lock, the discovery file or the settings under
// the owner. Such a root is refused, never chmod-ed (it may be an
// operator's `--root` shared on purpose; fixing it is theirs to decide).
// Failures are `Io`: "refusing data root <path>: mode 0777 lets group or
// others write", "refusing data root <path>: owned by user 65534, not by
// user 1000", or "failed to secure owner directory: <system text>" when the
// root cannot be created or opened.
// Returns the root as the check opened it, so the caller keeps working in
// the very directory that was looked at. Every owner lock acquisition
// starts here, before anything in the root is created or read.
[[nodiscard]] std::expected<std::unique_ptr<platform::Directory>, CoreError> check_data_root(
    platform::FileSystem& fs, const std::string& data_root);

}  // namespace launcher_core::owner_state
