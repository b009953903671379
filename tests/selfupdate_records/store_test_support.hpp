#pragma once
// What the self-update store's tests share: files put and listed by hand,
// the real file layer, and the probe child the records bind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "instances/process_identity_record.hpp"
#include "platform/file_system.hpp"

namespace selfupdate_test {

inline void put_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, sorted.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline platform::FileSystem& posix() { return platform::posix_file_system(); }

// The probe child the test journals and gates bind.
inline const launcher_core::instances::ProcessIdentity kChild{1700000000123456789u, "boot-5f1c"};

}  // namespace selfupdate_test
