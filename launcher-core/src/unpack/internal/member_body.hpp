#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archives/byte_source.hpp"
#include "protocol/core_error.hpp"
#include "unpack/unpack_road.hpp"

// Only the arms of the unpacking use this.
namespace launcher_core::unpack::internal {

// The piece of a body read at a time, one buffer for a whole archive.
inline constexpr std::size_t kBodyBuffer = 256 * 1024;

// Judges one member through `rules`: a refusal is returned, a skipped
// member and an admitted directory (made in `sink`) are done with (none),
// and an admitted file gives the name its body is to be copied to.
[[nodiscard]] std::expected<std::optional<std::string>, protocol::CoreError> admit_member(const MemberHeader& member,
                                                                                          UnpackRules& rules,
                                                                                          UnpackSink& sink);

// Hands the admitted file `name` to `sink`: `begin_file`, exactly
// `member.size` bytes of `body` through `write`, `end_file`. At most one
// byte past the declared size is read, and a piece that would take the file
// past it is refused before the sink sees it; a read failure, a body that
// runs long and one that ends early are the rules' `body_refused`.
[[nodiscard]] std::expected<void, protocol::CoreError> copy_member_body(const MemberHeader& member,
                                                                        std::string_view name,
                                                                        archives::ByteSource& body,
                                                                        const UnpackRules& rules, UnpackSink& sink,
                                                                        std::span<char> buffer);

}  // namespace launcher_core::unpack::internal
