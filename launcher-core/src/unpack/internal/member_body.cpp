/*
 * Holds the two per-member steps both arms share. `admit_member` turns the rules' plan into either
 * nothing left to do or a file name, making directories along the way. `copy_member_body` then
 * streams that file's body from the source into the sink through the caller's buffer, bounded by
 * the declared size.
 */
#include "unpack/internal/member_body.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace launcher_core::unpack::internal {

std::expected<std::optional<std::string>, protocol::CoreError> admit_member(const MemberHeader& member,
                                                                            UnpackRules& rules, UnpackSink& sink) {
  auto plan = rules.admit(member);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (plan->step == MemberPlan::Step::skip) return std::nullopt;
  if (plan->step == MemberPlan::Step::directory) {
    if (auto made = sink.make_directory(plan->name); !made) return std::unexpected(std::move(made.error()));
    return std::nullopt;
  }
  return std::move(plan->name);
}

std::expected<void, protocol::CoreError> copy_member_body(const MemberHeader& member, std::string_view name,
                                                          archives::ByteSource& body, const UnpackRules& rules,
                                                          UnpackSink& sink, std::span<char> buffer) {
  if (auto begun = sink.begin_file(name, member.size); !begun) return begun;
  std::uint64_t copied = 0;
  for (;;) {
    // One byte more than the body should still hold shows a body that
    // runs past its declared size.
    const std::uint64_t left = member.size - copied;
    // When the declared size is the largest 64-bit value, `left + 1` would wrap to zero, so the
    // whole buffer is asked for instead; with 10 bytes declared and a 256 KiB buffer, `want` is
    // 11.
    const std::uint64_t want = left == std::numeric_limits<std::uint64_t>::max()
                                   ? buffer.size()
                                   : std::min<std::uint64_t>(buffer.size(), left + 1);
    auto got = body.read(buffer.first(static_cast<std::size_t>(want)));
    if (!got) return std::unexpected(rules.body_refused(member, name, BodyFault::unreadable, copied, got.error()));
    // A zero-byte read ends the body; the size check after the loop tells an early end.
    if (*got == 0) break;
    // With 10 declared and 11 read, the body is refused as `longer`, reporting 11.
    if (*got > left) return std::unexpected(rules.body_refused(member, name, BodyFault::longer, copied + *got, {}));
    copied += *got;
    if (auto written = sink.write(std::string_view(buffer.data(), *got)); !written) return written;
  }
  if (copied != member.size) {
    return std::unexpected(rules.body_refused(member, name, BodyFault::shorter, copied, {}));
  }
  return sink.end_file();
}

}  // namespace launcher_core::unpack::internal
