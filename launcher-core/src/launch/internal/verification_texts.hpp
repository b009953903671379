/*
 * Formats the shared parts of a verification report: a file's size and digest as one identity, the
 * found text for a file that could not be read, and a VerificationMismatch error built from its
 * four texts.
 */
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "protocol/core_error.hpp"

// The texts every launch-time re-verification report shares.
namespace launcher_core::launch {

// A file's identity in a report: "size={}/sha256={}".
inline std::string file_identity(std::uint64_t size, std::string_view sha256) {
  return fmt::format("size={}/sha256={}", size, sha256);
}

inline std::string unreadable_text(const platform::IoError& error) {
  return fmt::format("unreadable: {}", error.reason());
}

inline protocol::CoreError verification_mismatch(std::string_view operation_id, std::string_view artifact,
                                                 std::string_view expected, std::string_view found) {
  // Each view is copied into its own string, so the error does not depend on the caller's buffers
  // once it is returned.
  return protocol::CoreError::VerificationMismatch{std::string(operation_id), std::string(artifact),
                                                   std::string(expected), std::string(found)};
}

}  // namespace launcher_core::launch
