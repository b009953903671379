#pragma once
#include <cstddef>
#include <functional>

namespace platform {

// Calls `body(i)` once for every i in [0, count), on this thread and on up
// to `threads` - 1 helper threads it starts and joins before it returns.
// Each thread takes the next index until none is left, so one slow item
// does not hold back the others. Helpers that cannot be started are done
// without: the threads that run finish the work.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body);

}  // namespace platform
