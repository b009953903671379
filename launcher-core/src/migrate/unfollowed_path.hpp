#pragma once
#include <string>

#include "platform/file_system.hpp"

namespace launcher_core::migrate {

// What lies at `path`, its last name not followed (lstat): the directories
// on the way are the operator's or the user's own and are followed, a link
// at the last name is reported as the link. A path whose last part is no
// single name ("", ".", a trailing "/") is refused as invalid.
[[nodiscard]] platform::IoResult<platform::EntryInfo> stat_unfollowed(platform::FileSystem& fs,
                                                                      const std::string& path);

}  // namespace launcher_core::migrate
