#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "stored_files/file_digest.hpp"

namespace launcher_core::install {

// How many files `verify_file_digests` hashes at once by default: one per
// processor, at most 16 (past that the disk, not the hashing, is the limit).
[[nodiscard]] std::size_t default_digest_threads();

// `verify_file_digest` of every relative path beneath `dir`, each file read
// once through its own 64 KiB buffer, several files at a time on a bounded
// pool of threads of this call (`threads`, at least 1). The results come
// back in the order of `relatives`. Takes no lock; the caller's locks stay
// held while it runs, so it must not be called under the owner state lock.
[[nodiscard]] std::vector<std::expected<stored_files::DigestAndSize, protocol::CoreError>> verify_file_digests(
    const cap_dir::CapDir& dir, std::span<const std::string> relatives, std::size_t threads = default_digest_threads());

}  // namespace launcher_core::install
