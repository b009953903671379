#pragma once
#include <fmt/core.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace launcher_core::patch {

// Why a patch could not be applied. The install staging treats every kind
// alike (the file is then downloaded whole); the kind serves logs and
// tests.
enum class PatchErrorKind : std::uint8_t {
  PatchDigestMismatch,  // the blob's SHA-256 differs from the diff entry's
  BaseDigestMismatch,   // the base file's SHA-256 differs from the diff entry's
  OutputMismatch,       // the patched output's size or SHA-256 differs from the artifact's
  Unsupported,          // a well-formed container asks for a variant not implemented here
  Malformed,            // truncated or inconsistent data, or a gzip or deflate failure
  LimitExceeded,        // a cap of `PatchLimits` or a fixed bound was hit
  Cancelled,            // the caller's cancel flag was set while the patch was applied
};

[[nodiscard]] std::string_view patch_error_kind_name(PatchErrorKind kind);

struct PatchError {
  PatchErrorKind kind = PatchErrorKind::Malformed;
  std::string message;
  friend bool operator==(const PatchError&, const PatchError&) = default;
};

template <class T>
using PatchResult = std::expected<T, PatchError>;

// A failure of `kind` with its message filled in, ready to return.
template <class... Args>
[[nodiscard]] std::unexpected<PatchError> patch_failure(PatchErrorKind kind, fmt::format_string<Args...> text,
                                                        Args&&... args) {
  return std::unexpected(PatchError{kind, fmt::format(text, std::forward<Args>(args)...)});
}

// The caps on everything a patch blob can make this program allocate. The
// install pipeline passes the defaults; tests pass small ones.
struct PatchLimits {
  std::uint64_t max_patch_stream = std::uint64_t{1} << 30;  // the gunzipped blob
  std::uint64_t max_work = std::uint64_t{2} << 30;          // every intermediate and final image
  std::uint64_t max_ranges = 100'000;                       // each of the two instruction counts
  std::uint64_t max_directives = 1'000'000;                 // bsdiff control triples
};

}  // namespace launcher_core::patch
