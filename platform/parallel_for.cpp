/*
 * Hands out indices from one shared atomic counter, which the caller and its helpers draw from;
 * each jthread joins when the pool goes out of scope.
 */
#include "platform/parallel_for.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  // A thread count of 0 counts as 1, and there are never more threads than items: count 3 with
  // threads 8 gives 2 helpers.
  const std::size_t helpers = std::min(std::max<std::size_t>(threads, 1), count) - 1;
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}  // the helpers join here

}  // namespace platform
