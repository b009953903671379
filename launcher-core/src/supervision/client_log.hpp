#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/services.hpp"
#include "protocol/core_error.hpp"

// The client log files of one game and channel, `<root>/<game>-<channel>/logs`:
// `client.log` takes one redacted line per client line; past 10 MiB it is
// renamed to `client.<unix ms>.log`, and rotated files older than 30 days
// go. Every instance of the game and channel writes there, each append
// opening and closing the file. And the log tail an instance keeps in
// memory for its crash event and exit entry.
namespace launcher_core::supervision {

struct ClientLogConfig {
  platform::Services services;  // the files written, the clock that names and ages them
  std::string dir;
  std::string name;  // "client"
  std::uint64_t rotate_bytes = 10 * 1024 * 1024;
  std::uint32_t retention_days = 30;
};

// `<data root>/<game>-<channel>/logs`; no file-system access.
[[nodiscard]] std::string client_log_dir(std::string_view data_root, std::string_view game, std::string_view channel);

[[nodiscard]] ClientLogConfig client_log_config(platform::Services services, std::string dir, std::string name);

// The config behind the client log lock, shared by an instance's two pumps
// so their lines never interleave inside a line.
struct LockedClientLog {
  explicit LockedClientLog(ClientLogConfig config) : config(std::move(config)) {}
  std::mutex lock;
  ClientLogConfig config;
};

// Appends `line` and "\n" to the current file, rotating and pruning first;
// `Io` with the system's text on failure.
[[nodiscard]] std::expected<void, protocol::CoreError> client_log_append(const ClientLogConfig& config,
                                                                         std::string_view line);

// The newest lines of an instance's output, at most 200 lines and 65,536
// bytes (each line counted with one byte more, for its newline).
class LogTail {
 public:
  static constexpr std::size_t kMaxLines = 200;
  static constexpr std::size_t kMaxBytes = 65'536;

  void push(std::string line);
  // The lines, oldest first, joined with "\n".
  [[nodiscard]] std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
};

}  // namespace launcher_core::supervision
