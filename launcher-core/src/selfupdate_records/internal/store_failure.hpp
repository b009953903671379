#pragma once
#include <fmt/format.h>

#include <expected>
#include <string_view>

#include "platform/io_error.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::selfupdate_records::internal {

// The store's one wording of a file failure: `Io` "<what> failed at
// <path>: <reason>", the reason being the system's text or ours.
inline std::unexpected<protocol::CoreError> store_failure(std::string_view what, std::string_view path,
                                                          std::string_view reason) {
  return protocol::io_failure(fmt::format("{} failed at {}: {}", what, path, reason));
}

inline std::unexpected<protocol::CoreError> store_failure(std::string_view what, std::string_view path,
                                                          const platform::IoError& error) {
  return store_failure(what, path, error.reason());
}

}  // namespace launcher_core::selfupdate_records::internal
