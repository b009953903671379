#pragma once
#include <filesystem>

// Path comparison by whole components, byte for byte (letter case counts).
namespace launcher_core::owner_life {

// True when `path` is `dir` or lies below it.
[[nodiscard]] inline bool lies_under(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator of `dir`
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace launcher_core::owner_life
