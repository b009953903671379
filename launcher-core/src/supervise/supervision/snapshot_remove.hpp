#pragma once
#include <string_view>

#include "platform/file_system.hpp"

namespace launcher_core::supervise::supervision {

// Removes an instance's private runtime and game snapshot,
// `<root>/snapshots/<instance id>`, links inside removed and never entered;
// best effort: a missing snapshot or a failure changes nothing else.
void snapshot_remove(platform::FileSystem& files, std::string_view data_root, std::string_view instance_id);

}  // namespace launcher_core::supervise::supervision
