#include "install/parallel_digest.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace launcher_core::install {

std::size_t default_digest_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16); }

std::vector<std::expected<DigestAndSize, protocol::CoreError>> verify_file_digests(
    const cap_dir::CapDir& dir, std::span<const std::string> relatives, std::size_t threads) {
  std::vector<std::expected<DigestAndSize, protocol::CoreError>> results(relatives.size());
  std::atomic<std::size_t> next{0};
  // Each worker takes the next file until none is left, so one large file
  // does not hold back the others.
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < relatives.size(); i = next.fetch_add(1)) {
      results[i] = verify_file_digest(dir, relatives[i]);
    }
  };
  const std::size_t helpers =
      std::min(std::max<std::size_t>(threads, 1), relatives.size()) - (relatives.empty() ? 0 : 1);
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started and this one finish the work
    }
  }
  work();
  pool.clear();  // joins
  return results;
}

}  // namespace launcher_core::install
