#pragma once
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::migrate {

// The command every refusal of a migration names.
inline constexpr std::string_view kMigrateCommand = "migrate_existing";

// `InvalidArgument` for "migrate_existing" with `message`.
[[nodiscard]] inline protocol::CoreError migration_refusal(std::string message) {
  return protocol::CoreError::InvalidArgument{std::string(kMigrateCommand), std::move(message)};
}

// `Io` "{what}: {the error's message}", ready to return.
[[nodiscard]] inline std::unexpected<protocol::CoreError> migration_io_failure(std::string_view what,
                                                                               const platform::IoError& error) {
  return protocol::io_failure(std::string(what) + ": " + error.message());
}

}  // namespace launcher_core::migrate
