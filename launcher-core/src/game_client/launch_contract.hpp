#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The built-in description of how each game's Java client is started: its
// main class, its JVM options per platform, the property that names its
// channel, how it is told its data root, its data directory and its default
// instance limit. Plain data, built on demand; nothing here reads outside
// input except the caller's client arguments, which `launch_argv_render`
// screens so they cannot take over what the supervisor owns.
namespace launcher_core::game_client {

struct JvmArray {
  std::string name;
  std::vector<std::string> options;
};

struct LaunchContract {
  std::string main_class;
  std::string client_artifact;
  std::optional<std::string> channel_property;
  std::string data_dir_name;
  std::string data_root_flag;
  // The general array (every platform but macOS), then the macOS array.
  JvmArray jvm_arrays[2];
  std::string source_repository;
  std::string source_commit;
  std::vector<std::string> source_paths;
  std::optional<std::uint32_t> max_instances;
};

[[nodiscard]] LaunchContract tamsel_contract();
[[nodiscard]] LaunchContract quon_contract();

// The contract of a known game id, none for any other.
[[nodiscard]] std::optional<LaunchContract> contract_for_game(std::string_view game);

// Which JVM array a render takes.
enum class ClientPlatform : std::uint8_t { macos, other };

// Everything after the Java executable except the class path and the
// session-file argument: the JVM options, the channel property, the data
// root, the main class, then the caller's arguments unchanged. The main
// class stands right before the caller's arguments. A refusal is the whole
// message.
struct ArgvRefusal {
  std::string message;
};
[[nodiscard]] std::variant<std::vector<std::string>, ArgvRefusal> launch_argv_render(
    const LaunchContract& contract, ClientPlatform platform, std::string_view data_root, std::string_view channel,
    const std::vector<std::string>& client_args);

}  // namespace launcher_core::game_client
