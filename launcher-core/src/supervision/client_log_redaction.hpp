#pragma once
#include <string>
#include <string_view>

// What a game client's output loses before it reaches a log file, an event
// or an error message: staff material, the path, query and user
// credentials of URLs, bearer tokens, Authorization and Cookie header
// values, and the values of secret-bearing keys.
namespace launcher_core::supervision {

// One line of client output (UTF-8; anything else is decoded with
// replacement characters first), redacted.
[[nodiscard]] std::string redact_client_log_line(std::string_view line);

}  // namespace launcher_core::supervision
