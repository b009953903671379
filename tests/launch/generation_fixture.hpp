#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/platform_bundle.hpp"
#include "crypto/sha256.hpp"
#include "support/temp_dir.hpp"

namespace launch_test {

// A generation directory built file by file, with the artifact list that
// authorizes exactly what was written.
class Generation {
 public:
  explicit Generation(std::string dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }

  void add(const std::string& name, const std::string& bytes) {
    write(name, bytes);
    artifacts_.push_back({.name = name,
                          .url = "",
                          .sha256 = launcher_core::crypto::sha256_hex(bytes),
                          .size = bytes.size(),
                          .symlink_target = std::nullopt,
                          .diffs = {}});
  }
  // Written but not listed.
  void write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path path = std::filesystem::path(dir_) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Adds a file made elsewhere (a JAR built by a tool) under `name`.
  void add_file(const std::string& name, const std::string& made) { add(name, tamctl_test::read_text(made)); }

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] std::vector<launcher_core::catalog::Artifact>& artifacts() { return artifacts_; }

 private:
  std::string dir_;
  std::vector<launcher_core::catalog::Artifact> artifacts_;
};

}  // namespace launch_test
