#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "install/install_options.hpp"
#include "protocol/core_error.hpp"

// The `version` of an install request, read once by the road that chooses
// the release and handed on to the install, which checks its manifest
// against it again.
namespace launcher_core::install {

// "latest"; a decimal u64 with an optional leading "+" (a release
// sequence); or any other text, compared with manifest digests. The empty
// text is `InvalidArgument` {"install_update", "version must not be empty"}.
[[nodiscard]] std::expected<RequestedVersion, protocol::CoreError> parse_version_selector(std::string_view version);

// Whether the release of `digest` at `release_sequence` is one `selector`
// asks for: any release for "latest", else the same sequence or the same
// digest, byte for byte.
[[nodiscard]] bool version_selector_matches(const RequestedVersion& selector, std::string_view digest,
                                            std::uint64_t release_sequence);

}  // namespace launcher_core::install
