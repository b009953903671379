/*
 * Hashes many files beneath one capability directory at once; each index writes only its own slot
 * of a presized result vector, so the results line up with `relatives` with no lock.
 */
#include "install/parallel_digest.hpp"

#include <algorithm>
#include <thread>

#include "platform/parallel_for.hpp"

namespace launcher_core::install {

// `hardware_concurrency` may report 0 when unknown; the clamp turns that into 1 thread.
std::size_t default_digest_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16); }

std::vector<std::expected<stored_files::DigestAndSize, protocol::CoreError>> verify_file_digests(
    const cap_dir::CapDir& dir, std::span<const std::string> relatives, std::size_t threads) {
  std::vector<std::expected<stored_files::DigestAndSize, protocol::CoreError>> results(relatives.size());
  platform::parallel_for(relatives.size(), threads,
                         [&](std::size_t i) { results[i] = stored_files::verify_file_digest(dir, relatives[i]); });
  return results;
}

}  // namespace launcher_core::install
