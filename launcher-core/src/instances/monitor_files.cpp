/*
 * Reads and sweeps the files a log monitor leaves under `<data root>/monitors`. Each access
 * reopens the data root and then the monitors directory. Every reader turns a failure into an
 * empty result, never an error. File names are an instance id plus one of three suffixes, and
 * `monitor_file_instance_id` maps a name back to its id.
 */
#include "instances/monitor_files.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "text/utf8.hpp"

namespace launcher_core::instances {

namespace {

// Null when either directory cannot be opened; every caller then behaves as if no files existed.
std::unique_ptr<platform::Directory> open_monitors(platform::FileSystem& files, const std::string& data_root) {
  auto root = files.open_directory(data_root);
  if (!root) return nullptr;
  auto monitors = (*root)->open_dir(kMonitorsDir);
  if (!monitors) return nullptr;
  return std::move(*monitors);
}

std::string file_name(std::string_view instance_id, std::string_view suffix) {
  std::string name(instance_id);
  name += suffix;
  return name;
}

constexpr std::string_view kExitSuffix = ".exit.json";
constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kTailSuffix = ".logtail";

}  // namespace

std::optional<std::string_view> monitor_file_instance_id(std::string_view name) {
  if (!text::is_valid_utf8(name)) return std::nullopt;
  // The longer suffix first: "<id>.exit.json" also ends in ".json". A bare
  // suffix names the empty id.
  for (std::string_view suffix : {kExitSuffix, kRecordSuffix, kTailSuffix}) {
    // "inst-x.exit.json" yields "inst-x"; testing ".json" first would have yielded "inst-x.exit".
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return std::nullopt;
}

std::optional<MonitorRecord> monitor_record_load(platform::FileSystem& files, const std::string& data_root,
                                                 std::string_view instance_id) {
  auto monitors = open_monitors(files, data_root);
  if (!monitors) return std::nullopt;
  auto content = monitors->read_file(file_name(instance_id, kRecordSuffix), kMonitorRecordReadLimit);
  if (!content) return std::nullopt;
  auto record = monitor_record_read_json(content->bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

bool monitor_exit_file_exists(platform::FileSystem& files, const std::string& data_root, std::string_view instance_id) {
  auto monitors = open_monitors(files, data_root);
  // Only whether metadata can be read counts here; the kind of the entry is not checked.
  return monitors && monitors->stat(file_name(instance_id, kExitSuffix)).has_value();
}

std::string monitor_log_tail_read(platform::FileSystem& files, const std::string& data_root,
                                  std::string_view instance_id) {
  auto monitors = open_monitors(files, data_root);
  if (!monitors) return {};
  auto content = monitors->read_file(file_name(instance_id, kTailSuffix), kMonitorLogTailReadLimit);
  if (!content) return {};
  return std::move(content->bytes);
}

void monitor_dir_sweep(platform::FileSystem& files, const std::string& data_root,
                       const std::set<std::string>& live_ids) {
  auto monitors = open_monitors(files, data_root);
  if (!monitors) return;
  auto names = monitors->list();
  if (!names) return;
  std::vector<std::string> regular;
  std::set<std::string, std::less<>> with_exit_file;
  // The first pass keeps only regular files and collects the ids that have an exit file; removal
  // waits for a second pass, because a record may be listed before its exit file.
  for (auto& name : *names) {
    auto info = monitors->stat(name);
    if (!info || !info->is_regular()) continue;
    if (name.ends_with(kExitSuffix)) {
      if (auto id = monitor_file_instance_id(name)) with_exit_file.emplace(*id);
    }
    regular.push_back(std::move(name));
  }
  for (const auto& name : regular) {
    const auto id = monitor_file_instance_id(name);
    // A name that maps to no id is removed whatever the live ids are. With "a.json" and
    // "a.exit.json" present and "a" not live, both go; "b.json" without an exit file stays.
    const bool remove = !id || (!live_ids.contains(std::string(*id)) && with_exit_file.contains(*id));
    if (remove) (void)monitors->unlink(name);
  }
}

}  // namespace launcher_core::instances
