/*
 * Writes client output into rotating log files and keeps an in-memory tail. client_log_append
 * makes the directory, renames an overfull current file to a timestamped one, prunes old rotated
 * files and then appends one line. LogTail is a mutex-guarded deque trimmed from the front after
 * each push.
 */
#include "supervision/client_log.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/file_append.hpp"
#include "text/utf8.hpp"

namespace launcher_core::supervision {

namespace {

protocol::CoreError io(const platform::IoError& error) { return protocol::CoreError::Io{error.message()}; }

std::uint64_t unix_millis(const platform::Clock& clock) {
  auto since = clock.now_system().time_since_epoch();
  // A clock before the Unix epoch gives 0 instead of a wrapped unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Rotated files of `name` ("<name>.<anything>.log") older than the
// retention go; every failure is ignored.
void prune_rotated(platform::Directory& dir, const ClientLogConfig& config, const std::string& current) {
  auto names = dir.list();
  if (!names) return;
  const auto now = config.services.clock.now_system();
  const auto keep = std::chrono::hours(24) * config.retention_days;
  const std::string prefix = config.name + ".";
  for (const auto& entry : *names) {
    // The current file is never pruned, and names that are not valid UTF-8 are left alone.
    if (entry == current || !text::is_valid_utf8(entry)) continue;
    if (!entry.starts_with(prefix) || !entry.ends_with(".log")) continue;
    auto modified = platform::modified_time(dir.path(), entry);
    // A file whose modification time cannot be read, or lies after now, is kept.
    if (!modified || *modified > now) continue;
    if (now - *modified > keep) (void)dir.unlink(entry);
  }
}

}  // namespace

std::string client_log_dir(std::string_view data_root, std::string_view game, std::string_view channel) {
  return fmt::format("{}/{}-{}/logs", data_root, game, channel);
}

ClientLogConfig client_log_config(platform::Services services, std::string dir, std::string name) {
  return ClientLogConfig{services, std::move(dir), std::move(name)};
}

std::expected<void, protocol::CoreError> client_log_append(const ClientLogConfig& config, std::string_view line) {
  if (auto made = config.services.files.create_directories(config.dir, platform::kPrivateDirMode); !made) {
    return std::unexpected(io(made.error()));
  }
  auto dir = config.services.files.open_directory(config.dir);
  if (!dir) return std::unexpected(io(dir.error()));
  const std::string current = config.name + ".log";
  if (auto info = (*dir)->stat(current); info && info->is_regular()) {
    // Rotation happens when the new line would bring the file to the limit or past it. With the
    // 10,485,760-byte default, a 10,485,700-byte file and a 59-byte line total 10,485,760 and
    // rotate.
    if (info->size + line.size() + 1 >= config.rotate_bytes) {
      const std::string rotated = fmt::format("{}.{}.log", config.name, unix_millis(config.services.clock));
      if (auto moved = (*dir)->rename(current, rotated); !moved) return std::unexpected(io(moved.error()));
    }
  }
  // Pruning runs on every append, after any rotation, so a file rotated just now is already a
  // candidate by name.
  prune_rotated(**dir, config, current);
  std::string bytes(line);
  bytes += '\n';
  if (auto appended = platform::append_to_file(config.dir, current, bytes); !appended) {
    return std::unexpected(io(appended.error()));
  }
  return {};
}

void LogTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  bytes_ += line.size() + 1;
  lines_.push_back(std::move(line));
  // Lines are dropped oldest first until both limits hold. A lone line of 65,536 bytes or more is
  // itself removed, which leaves the tail empty.
  while (!lines_.empty() && (bytes_ > kMaxBytes || lines_.size() > kMaxLines)) {
    const std::size_t cost = lines_.front().size() + 1;
    bytes_ = bytes_ > cost ? bytes_ - cost : 0;
    lines_.pop_front();
  }
}

std::string LogTail::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  bool first = true;
  for (const auto& line : lines_) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

}  // namespace launcher_core::supervision
