#pragma once
#include <atomic>
#include <expected>
#include <optional>
#include <string>

#include "discovery/discovery_file.hpp"
#include "discovery/ipc_info.hpp"
#include "platform/file_system.hpp"
#include "platform/random_source.hpp"

namespace launcher_core::discovery {

// Publishes `info` as the discovery file (see publish_discovery_bytes for
// how: atomic, owner-only from the first byte, links refused).
[[nodiscard]] std::expected<void, CoreError> publish_discovery(platform::FileSystem& fs, const std::string& data_root,
                                                               const IpcInfo& info);

// The failures of reading the record: the file could not be read as a
// private regular file (`io`, with the refusal's text), or its bytes are
// not an IpcInfo (`malformed`, with the JSON reader's text).
struct DiscoveryReadError {
  enum class Kind { io, malformed };
  Kind kind = Kind::io;
  std::string text;
};

[[nodiscard]] std::expected<IpcInfo, DiscoveryReadError> read_discovery(platform::FileSystem& fs,
                                                                        const std::string& data_root);

// The record's `epoch` when the discovery file in `dir` is a JSON object
// with a string `epoch`; none for a missing, refused or unparsable file, or
// any other shape.
[[nodiscard]] std::optional<std::string> read_discovery_epoch(platform::FileSystem& fs, const std::string& dir);

// The "discovery removed" once-flag of one owner life
// (published_discovery.hpp keeps it with the record).
struct DiscoveryRemovedFlag {
  std::atomic<bool> removed{false};
};

// Removes the discovery file at most once per flag (the first caller of
// graceful shutdown, drop and self-update wins), and only while the file
// still carries `own_epoch`: a successor that published in the meantime
// keeps its record. The file is moved aside under a unique name before its
// epoch is read, so no record published between the check and the removal
// is ever removed (the name drawn from `random`). Every failure is ignored;
// the flag stays set.
void remove_discovery_file_once(platform::FileSystem& fs, platform::RandomSource& random, const std::string& data_root,
                                DiscoveryRemovedFlag& flag, const std::string& own_epoch);
}  // namespace launcher_core::discovery
