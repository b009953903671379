#pragma once
// A directory of this process for the files a target makes, removed at
// exit. In memory when the machine offers it: a durable write on a disk
// file system waits for the disk on every sync, which would slow a run a
// hundredfold, and a fuzz target never needs its files to outlive it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/random.hpp"

namespace fuzz_scratch {

inline std::filesystem::path make_directory() {
  std::error_code ec;
  const std::filesystem::path shm("/dev/shm");
  const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  auto dir = base / ("tamctl-fuzz-" + platform::uuid_simple(platform::uuid_v4()));
  std::filesystem::create_directory(dir);
  return dir;
}

inline const std::filesystem::path& directory() {
  static const std::filesystem::path dir = make_directory();
  // Registered after `dir` is built, so it runs before `dir` is destroyed.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ec;
                                        std::filesystem::remove_all(directory(), ec);
                                      }) == 0;
  (void)removed_at_exit;
  return dir;
}

}  // namespace fuzz_scratch
