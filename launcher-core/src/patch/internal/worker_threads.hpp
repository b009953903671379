#pragma once
// The threads that inflate and recompress the ranges of an image. Only this
// module's files include it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace launcher_core::patch::internal {

// At most this many threads work on one image.
inline constexpr unsigned kMostPatchThreads = 8;

// `asked`, or with 0 one per processor, within 1 to kMostPatchThreads.
inline unsigned patch_thread_count(unsigned asked) {
  const unsigned count = asked != 0 ? asked : std::thread::hardware_concurrency();
  return std::clamp(count, 1U, kMostPatchThreads);
}

// Runs `work(0)` on the calling thread and `work(t)` for t from 1 to
// count - 1 on threads of their own, and returns when all have returned.
// When no further thread can be started, the ones started do the work.
template <class Work>
void run_on_threads(std::size_t count, Work& work) {
  std::vector<std::jthread> helpers;
  helpers.reserve(count);
  for (std::size_t t = 1; t < count; ++t) {
    try {
      helpers.emplace_back([&work, t] { work(t); });
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
}

// Readies `results` (each with a ByteBuffer `bytes`) for a batch of `count`
// ranges. The buffers of earlier batches are written over, as their pages
// are already there, unless together they hold more than `most` bytes: a
// buffer keeps the room of the largest range it ever held, so the sum
// could otherwise creep up batch by batch.
template <class Result>
void ready_results(std::vector<Result>& results, std::size_t count, std::size_t most) {
  std::size_t held = 0;
  for (const Result& result : results) held += result.bytes.capacity();
  if (held > most) results.clear();
  for (Result& result : results) {
    result.bytes.discard();
    result = Result{std::move(result.bytes)};
  }
  if (results.size() < count) results.resize(count);
}

// The end of the batch that starts at `index`: the ranges from there that
// lie inside an image of `size` bytes, in order from `cursor`, up to
// `budget` bytes of range (the first range is taken whatever its length).
// A range that does not fit is reached on its own and refused in its turn,
// after the ranges before it were placed.
template <class Range>
std::size_t batch_end(std::span<const Range> ranges, std::size_t index, std::uint64_t cursor, std::uint64_t size,
                      std::uint64_t budget) {
  std::size_t end = index;
  std::uint64_t batch_bytes = 0;
  for (std::uint64_t at = cursor; end < ranges.size(); ++end) {
    const Range& range = ranges[end];
    if (range.offset > size || range.length > size - range.offset || range.offset < at) break;
    if (end > index && batch_bytes + range.length > budget) break;
    batch_bytes += range.length;
    at = range.offset + range.length;
  }
  return end;
}

}  // namespace launcher_core::patch::internal
