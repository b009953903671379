#pragma once
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "instances/monitor_records.hpp"
#include "platform/file_system.hpp"

// The files a per-instance log monitor leaves in `<root>/monitors`: its
// record `<id>.json`, the exit marker `<id>.exit.json` and the client's last
// lines `<id>.logtail`. This program never writes them; it reads them
// (bounded, never through a link, regular files only) and sweeps them.
namespace launcher_core::instances {

inline constexpr std::string_view kMonitorsDir = "monitors";
// A monitor record is three short values; anything larger is not one.
inline constexpr std::size_t kMonitorRecordReadLimit = 4096;
// A monitor keeps at most the tail a client log keeps (64 KiB); the bound
// leaves room for any encoding of it.
inline constexpr std::size_t kMonitorLogTailReadLimit = std::size_t{1} << 20;

// The instance id a monitor file name belongs to ("<id>.exit.json",
// "<id>.json", "<id>.logtail", tested in this order), or none when the name
// is no monitor file (not UTF-8 among them).
[[nodiscard]] std::optional<std::string_view> monitor_file_instance_id(std::string_view name);

// `monitors/<id>.json` as a record; none when it cannot be read or is no
// valid record.
[[nodiscard]] std::optional<MonitorRecord> monitor_record_load(platform::FileSystem& files,
                                                               const std::string& data_root,
                                                               std::string_view instance_id);

// Whether `monitors/<id>.exit.json` exists (its metadata can be read; its
// content is never read).
[[nodiscard]] bool monitor_exit_file_exists(platform::FileSystem& files, const std::string& data_root,
                                            std::string_view instance_id);

// The text of `monitors/<id>.logtail`; empty when it cannot be read.
[[nodiscard]] std::string monitor_log_tail_read(platform::FileSystem& files, const std::string& data_root,
                                                std::string_view instance_id);

// The start-up sweep of `monitors`: removes every regular file that is no
// monitor file, and every monitor file of an id that has an exit file and
// is not in `live_ids`; keeps the rest (a monitor that may still run).
// Directories and other entries are left alone; failures are ignored.
void monitor_dir_sweep(platform::FileSystem& files, const std::string& data_root,
                       const std::set<std::string>& live_ids);

}  // namespace launcher_core::instances
