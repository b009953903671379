#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Whether the session file handed to a client through `--sessionfile=`
// stays inside the client's data root. A client that could be pointed at
// any file would write its session wherever a caller liked, so the
// supervisor bounds it by plain path arithmetic (no file is touched).
namespace launcher_core::game_client {

enum class PathRules : std::uint8_t { windows, posix };

// The rules of the running host: POSIX on this build.
inline constexpr PathRules kHostPathRules = PathRules::posix;

// Nothing on acceptance, else the whole refusal message.
[[nodiscard]] std::optional<std::string> session_file_check(std::string_view session_file, std::string_view data_root,
                                                            PathRules rules);

struct WindowsPath {
  struct Drive {
    char letter = 'c';  // lower case
  };
  struct Unc {
    std::string server;  // lower case
    std::string share;   // lower case
  };
  std::variant<Drive, Unc> prefix;
  std::vector<std::string> components;
};

// An absolute Windows path (drive or UNC form), or the error message.
[[nodiscard]] std::variant<WindowsPath, std::string> windows_path_parse(std::string_view path);

// The containment step of both rule sets: nothing, or the refusal's reason.
[[nodiscard]] std::optional<std::string> session_path_within(const std::vector<std::string>& session,
                                                             const std::vector<std::string>& root);

}  // namespace launcher_core::game_client
