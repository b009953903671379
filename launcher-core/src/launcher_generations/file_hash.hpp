#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.hpp"

namespace launcher_core::launcher_generations {

struct FileHash {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// Reads `file` from its current offset to its end through `buffer`,
// hashing the bytes as they come; an interrupted read is retried, any
// other read failure is the result.
[[nodiscard]] platform::IoResult<FileHash> hash_open_file(platform::OpenFile& file, std::span<char> buffer);

}  // namespace launcher_core::launcher_generations
