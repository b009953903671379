#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "network/chunk_sink.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// A launcher payload on its way to disk: streamed from its source (the
// guarded download or a local overlay) into a staging file in chunks, so
// that it is never held whole in memory, counted against the size the
// release declares, cut off at the first chunk that would pass it, and
// hashed as it is written. The file is made durable before the transfer
// counts as done.
namespace launcher_core::selfupdate {

inline constexpr std::size_t kPayloadWriteBuffer = 8192;

// What a staged payload must be: the release's URL (which also names the
// payload in a refusal), size and SHA-256.
struct PayloadExpectation {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// What a finished transfer wrote.
struct StagedBytes {
  std::uint64_t size = 0;
  std::string sha256;  // of exactly those bytes
};

// Creates `name` in `staging` (whatever was there, a link as the link,
// removed first) and streams `source`'s bytes for `url` into it through a
// kPayloadWriteBuffer-byte buffer: a chunk that fits joins the buffer, else
// the buffer is written out first, and a chunk at least as large as the
// buffer goes straight to the file. Once the running count (saturating)
// passes `declared`, the transfer ends with `VerificationMismatch`
// {"self-update", `url`, "{declared} bytes", "larger"}, that chunk
// unwritten. Then the buffer is written out and the file synced. Failures:
// `Io` "staging file create failed at {}: {}", "staging write failed at
// {}: {}", "staging flush failed at {}: {}", "staging sync failed at {}:
// {}", or the source's own error. A failed transfer leaves the bytes taken
// before it failed (the buffer written out as far as it can be).
[[nodiscard]] std::expected<StagedBytes, protocol::CoreError> stage_payload_download(
    platform::Directory& staging, std::string_view name, const network::ArtifactSource& source, std::string_view url,
    std::uint64_t declared);

// The staged payload `name` in `staging` as the release declares it:
// `stage_payload_download`, then a count other than the declared size is
// `VerificationMismatch` {url, "{declared} bytes", "{written} bytes"} and a
// digest other than the declared one that of `staged_payload_digest_check`
// (launcher_generation_staging.hpp). Whatever fails, the staged file is removed (a
// failed removal is ignored): no partial, short or refused payload stays.
[[nodiscard]] std::expected<void, protocol::CoreError> payload_to_staging_file(platform::Directory& staging,
                                                                               std::string_view name,
                                                                               const network::ArtifactSource& source,
                                                                               const PayloadExpectation& expected);

}  // namespace launcher_core::selfupdate
