#pragma once
#include <expected>
#include <string>

#include "checker/checker_state_records.hpp"
#include "install/install_store.hpp"
#include "platform/file_system.hpp"
#include "platform/random_source.hpp"
#include "protocol/core_error.hpp"

// Reading the update checker's state, `update-checker.json` in the
// checker's state directory (the data root).
namespace launcher_core::checker {

inline constexpr std::string_view kCheckerStateFile = "update-checker.json";
// The most of the file a load reads. A snapshot is at most a few hundred
// bytes, so this holds tens of thousands of channels, far more than the
// targets an install root and the built-in list can give.
inline constexpr std::size_t kCheckerStateByteLimit = std::size_t{16} << 20;

// A fresh state: schema 1, no channels, a newly drawn machine roll.
[[nodiscard]] CheckerState fresh_checker_state(platform::RandomSource& random);

// The machine roll of a 16-byte UUID: the bytes as one big-endian 128-bit
// number, modulo 1,000,000, divided by 1,000,000 (0.000000 to 0.999999).
[[nodiscard]] double machine_roll_of(const platform::Uuid& uuid);

// The stored state; a fresh one when the file (or the directory) does not
// exist, which is not written here. The file is read without following a
// link, must be a regular file, and is read up to kCheckerStateByteLimit, so a FIFO or a
// device in its place cannot hang or exhaust the owner. Failures are `Io`:
//   "update-checker state read failed: {}"          (system error text)
//   "update-checker state corrupt at {}: {}"         (path, reader error)
//   "update-checker state has unsupported schema {}"
//   "update-checker state carries an out-of-range machine roll"
[[nodiscard]] std::expected<CheckerState, protocol::CoreError> checker_state_load(platform::FileSystem& files,
                                                                                  platform::RandomSource& random,
                                                                                  const std::string& dir);

// Writes the state compactly to `update-checker.json` in `dir` through the
// store's file operations (temporary sibling, flush, rename, directory
// flush), creating `dir` and its missing ancestors first ("update-checker
// dir create failed: {}"). A failed write leaves the previous file and
// returns the record write's error unchanged.
[[nodiscard]] std::expected<void, protocol::CoreError> checker_state_save(const std::string& dir,
                                                                          const install::InstallStore& store,
                                                                          const CheckerState& state);

}  // namespace launcher_core::checker
