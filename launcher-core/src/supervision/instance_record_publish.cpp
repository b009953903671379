/*
 * Writes a record by first securing `<root>/instances`, then serializing the record and writing it
 * to a durable temp file in that directory before publishing the temp file over `<id>.json`. Any
 * step's error stops the publish, so later steps never run on a failed one. `instance_record_save`
 * wraps the publish and logs its error, and `instance_record_remove` unlinks the file without
 * reporting anything.
 */
#include "supervision/instance_record_publish.hpp"

#include <fmt/format.h>

#include "instances/launch_dirs.hpp"
#include "log/log.hpp"
#include "platform/durable_write.hpp"

namespace launcher_core::supervision {

namespace {

std::string instances_dir(std::string_view data_root) { return fmt::format("{}/instances", data_root); }

// Wraps a platform error as `Io`, with `what` naming the stage that failed.
protocol::CoreError io(std::string_view what, const platform::IoError& error) {
  return protocol::CoreError::Io{fmt::format("instance record {} failed: {}", what, error.message())};
}

}  // namespace

std::expected<void, protocol::CoreError> instance_record_publish(platform::FileSystem& files,
                                                                 std::string_view data_root,
                                                                 const InstanceRecord& record) {
  const std::string dir_path = instances_dir(data_root);
  // The directory is secured before anything is written into it, and its own error is passed
  // through unchanged.
  if (auto secured = instances::secure_launch_dir(files, dir_path); !secured) return std::unexpected(secured.error());
  const std::string bytes = instances::instance_record_write_json(record);
  auto dir = files.open_directory(dir_path);
  if (!dir) return std::unexpected(io("write", dir.error()));
  const std::string name = record.instance_id + ".json";
  auto temp = platform::write_durable_temp(**dir, name, bytes);
  // Only a temp write that failed at its "fsync" step is reported as "sync". Every other failure
  // of the temp write is reported as "write".
  if (!temp) return std::unexpected(io(temp.error().op == "fsync" ? "sync" : "write", temp.error()));
  // The publish replaces `<id>.json` with the temp file, so readers see either the old record or
  // the new one.
  if (auto published = platform::publish_durable_temp(**dir, *temp, name); !published) {
    return std::unexpected(io("commit", published.error()));
  }
  return {};
}

void instance_record_save(platform::FileSystem& files, std::string_view data_root, const InstanceRecord& record) {
  if (auto saved = instance_record_publish(files, data_root, record); !saved) {
    log::warn("launcher_core::supervise",
              fmt::format("instance record save failed for {}: {}", record.instance_id, saved.error().display()));
  }
}

void instance_record_remove(platform::FileSystem& files, std::string_view data_root, std::string_view instance_id) {
  // A directory that cannot be opened ends the removal silently, and the unlink's own result is
  // discarded as well.
  auto dir = files.open_directory(instances_dir(data_root));
  if (!dir) return;
  (void)(*dir)->unlink(fmt::format("{}.json", instance_id));
}

}  // namespace launcher_core::supervision
