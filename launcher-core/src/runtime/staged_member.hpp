#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "archives/byte_source.hpp"
#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"
#include "runtime/archive_unpack.hpp"
#include "runtime/member_flusher.hpp"

// Writing one file member of a runtime archive into the staging directory,
// the same for both formats. Only the unpacking's own files use it.
namespace launcher_core::runtime {

enum class ArchiveFormat : std::uint8_t { tar, zip };

// File members written so far and the sum of their declared sizes.
struct MemberTally {
  std::uint64_t written = 0;
  std::uint64_t total = 0;
};

// Admits the member (`admit_runtime_member`, its refusal returned
// unchanged), creates `name` new beneath `staging` with its missing parent
// directories, copies at most `declared` + 1 bytes from `data` into it,
// requires exactly `declared`, hands it to `flusher` to be flushed and
// closed, and counts it. Failures (`Io`): "archive member collides in
// staging: {name}" (something is already at the path), "staged member
// create failed: {}", "staged member write failed: {}", "{tar|zip} member
// '{}' stream ended at {} of {} bytes"; the flush's own come from
// `flusher.finish()`.
[[nodiscard]] std::expected<void, protocol::CoreError> write_staged_member(
    const cap_dir::CapDir& staging, std::string_view name, std::uint64_t declared, archives::ByteSource& data,
    ArchiveFormat format, MemberTally& tally, MemberFlusher& flusher, const UnpackOptions& options);

// The end of an unpacking that flushed its members through `flusher`:
// `outcome` (its own result) unless a flush of an earlier member failed,
// which an unpacking that flushed each member in line would have stopped
// at first. Every flush has ended when it returns.
[[nodiscard]] std::expected<void, protocol::CoreError> finish_unpack(MemberFlusher& flusher,
                                                                     std::expected<void, protocol::CoreError> outcome);

// The display text of a refused member name, as an `Io` failure.
[[nodiscard]] std::expected<void, protocol::CoreError> check_member_name_for_unpack(std::string_view name);

}  // namespace launcher_core::runtime
