#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "network/chunk_sink.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// A launcher payload on its way to disk: streamed from its source (the
// guarded download or a local overlay) into a staging file through the
// staged-file sink every download takes (network/staged_file_sink.hpp), so
// that it is never held whole in memory, counted against the size the
// release declares, cut off at the first chunk that would pass it, hashed
// as it is written, and made durable before the transfer counts as done;
// its faults in the self-update's words.
namespace launcher_core::selfupdate_staging {

// What a staged payload must be: the release's URL (which also names the
// payload in a refusal), size and SHA-256.
struct PayloadExpectation {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// Creates `name` in `staging` (0600; whatever was there, a link as the
// link, removed first: "staging file create failed at {}: {}") and streams
// `source`'s bytes for the release's URL into it. Refusals,
// `VerificationMismatch` of "self-update": a chunk that would take the
// payload past its declared size {url, "{declared} bytes", "larger"}, that
// chunk unwritten; a payload that ends short {url, "{declared} bytes",
// "{written} bytes"}; one of another digest {the file's path, expected,
// found}. `Io` "staging write failed at {}: {}", "staging sync failed at
// {}: {}", "staging flush failed at {}: {}" (the close), or the source's
// own error. Whatever fails, the staged file is removed (a failed removal
// is ignored): no partial, short or refused payload stays.
[[nodiscard]] std::expected<void, protocol::CoreError> payload_to_staging_file(platform::Directory& staging,
                                                                               std::string_view name,
                                                                               const network::ArtifactSource& source,
                                                                               const PayloadExpectation& expected);

}  // namespace launcher_core::selfupdate_staging
