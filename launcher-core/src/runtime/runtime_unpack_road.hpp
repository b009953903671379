#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"
#include "runtime/archive_unpack.hpp"
#include "runtime/member_flusher.hpp"
#include "runtime/runtime_operation.hpp"
#include "unpack/unpack_road.hpp"

// The runtime cache's road through the unpacking (unpack/unpack_road.hpp):
// which members of a runtime archive it takes, how it words every refusal,
// and the staging directory its files are written to. Only the unpacking's
// own files use it.
namespace launcher_core::runtime {

// The rules of a runtime archive, each member checked in this order:
// - tar: a path that is not UTF-8 ("tar entry path unreadable: path is not
//   valid UTF-8"); ZIP: a body that cannot be read ("zip entry unreadable:
//   {}"), a raw name that leaves the archive ("refusing unsafe zip member
//   '{}'");
// - the name normalised (archive_member_name.hpp) and held to the runtime
//   file name rule, its refusal's display text as `Io`;
// - tar: a directory is made, any type but 0 and NUL refused ("refusing
//   non-regular tar member '{}' ({})", a sparse file as "GNUSparse"); ZIP:
//   a recorded Unix file type that does not fit the entry ("refusing
//   non-regular zip member '{}' (mode {:o})"), then a directory is made;
// - a file counts against the member limits (`admit_runtime_member`, its
//   refusal unchanged).
// The cancel flag is read once per member (`Cancelled`). The zeros after a
// tar stream's end count against `max_output` with the files' declared
// sizes. The readers' failures: "tar listing failed: {}", "tar entry
// unreadable: {}", "zip open failed: {}"; a body's: "staged member write
// failed: {}" (the reader's text), "{tar|zip} member '{}' stream ended at
// {} of {} bytes".
class RuntimeUnpackRules final : public unpack::UnpackRules {
 public:
  RuntimeUnpackRules(const RuntimeOperation& operation, const RuntimeArchiveLimits& limits)
      : operation_(operation), limits_(limits) {}

  [[nodiscard]] std::expected<void, protocol::CoreError> before_member() override;
  [[nodiscard]] std::expected<unpack::MemberPlan, protocol::CoreError> admit(
      const unpack::MemberHeader& member) override;
  [[nodiscard]] protocol::CoreError archive_unreadable(unpack::ArchiveFormat format,
                                                       std::string_view reason) const override;
  [[nodiscard]] protocol::CoreError member_unreadable(unpack::ArchiveFormat format,
                                                      std::string_view reason) const override;
  // What `max_output` leaves after the files admitted so far.
  [[nodiscard]] std::uint64_t end_padding_allowance() const override;
  [[nodiscard]] protocol::CoreError body_refused(const unpack::MemberHeader& member, std::string_view name,
                                                 unpack::BodyFault fault, std::uint64_t read,
                                                 std::string_view reason) const override;

 private:
  const RuntimeOperation& operation_;
  const RuntimeArchiveLimits& limits_;
  std::uint64_t files_ = 0;  // file members admitted so far
  std::uint64_t total_ = 0;  // and the sum of their declared sizes
};

// The staging directory as the runtime's sink: a directory member made
// with its missing parents ("staging dir create failed: {}"); a file
// created new with `options.member_mode` and its missing parents ("archive
// member collides in staging: {name}" when something is there already,
// else "staged member create failed: {}"), written ("staged member write
// failed: {}", its pages sent to the device as it grows), and handed to
// `flusher` to be flushed and closed.
class StagingMemberSink final : public unpack::UnpackSink {
 public:
  StagingMemberSink(const cap_dir::CapDir& staging, MemberFlusher& flusher, const UnpackOptions& options)
      : staging_(staging), flusher_(flusher), options_(options) {}

  [[nodiscard]] std::expected<void, protocol::CoreError> make_directory(std::string_view name) override;
  [[nodiscard]] std::expected<void, protocol::CoreError> begin_file(std::string_view name, std::uint64_t size) override;
  [[nodiscard]] std::expected<void, protocol::CoreError> write(std::string_view bytes) override;
  [[nodiscard]] std::expected<void, protocol::CoreError> end_file() override;
  [[nodiscard]] bool failed_early() const override { return flusher_.failed(); }

 private:
  const cap_dir::CapDir& staging_;
  MemberFlusher& flusher_;
  const UnpackOptions& options_;
  std::unique_ptr<platform::WritableFile> file_;
  std::string name_;
  std::uint64_t written_ = 0;
  std::uint64_t writeback_started_ = 0;
};

}  // namespace launcher_core::runtime
