#pragma once
#include <string>

namespace platform {

// A path's last component and the path of the directory holding it, as
// text: "/a/b/c" is "/a/b" and "c", "/c" is "/" and "c", and a bare "c" is
// "." and "c". Nothing on disk is consulted.
struct PathParts {
  std::string parent;
  std::string name;
};

[[nodiscard]] PathParts split_path(const std::string& path);

}  // namespace platform
