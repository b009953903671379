/*
 * Loads update-checker.json from the data root. A missing directory or file gives a fresh state
 * with a newly drawn roll, which is not written. A parsed state must then pass the schema and
 * roll-range checks, and every failure becomes CoreError::Io with its reason.
 */
#include <fmt/format.h>

#include <cmath>

#include "checker/checker_state.hpp"

namespace launcher_core::checker {

namespace {

using protocol::CoreError;

CoreError read_failed(const platform::IoError& error) {
  return CoreError::Io{fmt::format("update-checker state read failed: {}", error.reason())};
}

}  // namespace

double machine_roll_of(const platform::Uuid& uuid) {
  // The 128-bit big-endian number modulo one million, reduced byte by byte
  // (no step exceeds 256 million).
  std::uint64_t remainder = 0;
  // Before each step remainder < 1,000,000, so remainder * 256 + 255 stays below 256,000,000, well
  // inside uint64. Horner's rule keeps the result equal to the full 128-bit value mod 1,000,000; a
  // final remainder of 250,000 gives a roll of 0.25.
  for (std::uint8_t byte : uuid) remainder = (remainder * 256 + byte) % 1'000'000;
  return static_cast<double>(remainder) / 1'000'000.0;
}

CheckerState fresh_checker_state(platform::RandomSource& random) {
  CheckerState state;
  state.machine_roll = machine_roll_of(random.uuid_v4());
  return state;
}

std::expected<CheckerState, CoreError> checker_state_load(platform::FileSystem& files, platform::RandomSource& random,
                                                          const std::string& dir) {
  auto directory = files.open_directory(dir);
  if (!directory) {
    // A missing data root counts as a first run, not an error.
    if (directory.error().not_found()) return fresh_checker_state(random);
    return std::unexpected(read_failed(directory.error()));
  }
  auto content = (*directory)->read_file(kCheckerStateFile, kCheckerStateByteLimit);
  if (!content) {
    if (content.error().not_found()) return fresh_checker_state(random);
    return std::unexpected(read_failed(content.error()));
  }
  // The codec checks only shape and types; the values are judged below.
  auto state = checker_state_read_json(content->bytes);
  if (!state) {
    return std::unexpected(
        CoreError::Io{fmt::format("update-checker state corrupt at {}: {}", (*directory)->child_path(kCheckerStateFile),
                                  state.error().display())});
  }
  // The reader accepts any uint32 schema, so only 1 is admitted here.
  if (state->schema != 1) {
    return std::unexpected(CoreError::Io{fmt::format("update-checker state has unsupported schema {}", state->schema)});
  }
  // Written this way so that NaN fails as well.
  if (!(state->machine_roll >= 0.0 && state->machine_roll < 1.0)) {
    return std::unexpected(CoreError::Io{"update-checker state carries an out-of-range machine roll"});
  }
  return std::move(*state);
}

}  // namespace launcher_core::checker
