#include "patch/recompress_ranges.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "patch/internal/range_compressor.hpp"
#include "patch/internal/worker_threads.hpp"

namespace launcher_core::patch {
namespace {

// Ranges are compressed in parallel a batch at a time: consecutive ranges
// of at most this many input bytes per thread. Their compressed bytes wait
// in buffers of their own until they are placed, so the batch bounds the
// memory held beside the output.
constexpr std::uint64_t kBatchBytesPerThread = std::uint64_t{1} << 20;

using K = PatchErrorKind;

PatchResult<void> copy_into_output(ByteBuffer& output, std::string_view bytes, std::uint64_t cap) {
  if (bytes.size() > cap - std::min<std::uint64_t>(cap, output.size())) return internal::recompressed_over_cap(cap);
  output.append(bytes);
  return {};
}

// A range compressed on its own, waiting to be placed.
struct CompressedRange {
  ByteBuffer bytes;
  std::optional<PatchError> failure;  // the encoder's, if it failed
};

// Places one range compressed apart from the output, failing exactly as
// compressing it onto the output would have: that would have stopped at
// the first encoder step after which the range had produced more than
// kMaxCompressedRange bytes or the output more than `cap`, checked in that
// order, and only then looked at the encoder's status. Compressing onto
// the output never gives room past one byte beyond the cap, so the output
// passes the cap exactly when the range's bytes pass what was left of it;
// whichever bound is lower is therefore hit first, the range's bound on a
// tie.
PatchResult<void> place_range(ByteBuffer& output, std::uint64_t cap, const CompressedRange& range) {
  const std::uint64_t left = cap - std::min<std::uint64_t>(cap, output.size());
  const std::uint64_t produced = range.bytes.size();
  if (produced > std::min(left, internal::kMaxCompressedRange)) {
    if (left < internal::kMaxCompressedRange) return internal::recompressed_over_cap(cap);
    return patch_failure(K::LimitExceeded, "recompressed range exceeds the work cap");
  }
  if (range.failure) return std::unexpected(*range.failure);
  output.append(range.bytes.view());
  return {};
}

// Compresses `batch` (ranges known to lie inside `image`), with one thread
// per compressor, each taking the next range not yet taken. The calling
// thread is one of them; when no further thread can be started, fewer do
// the work.
void compress_batch(std::string_view image, std::span<const RecompressionRange> batch,
                    std::vector<internal::RangeCompressor>& compressors, std::vector<CompressedRange>& results) {
  internal::ready_results(results, batch.size(),
                          static_cast<std::size_t>(2 * kBatchBytesPerThread * compressors.size()));
  std::atomic<std::size_t> next{0};
  auto work = [&](std::size_t t) {
    for (std::size_t i = next.fetch_add(1); i < batch.size(); i = next.fetch_add(1)) {
      const RecompressionRange& range = batch[i];
      auto done = compressors[t].compress(results[i].bytes, std::numeric_limits<std::uint64_t>::max(),
                                          image.substr(range.offset, range.length), range.level, range.wrapper);
      if (!done) results[i].failure = std::move(done.error());
    }
  };
  internal::run_on_threads(std::min(compressors.size(), batch.size()), work);
}

}  // namespace

PatchResult<ByteBuffer> patch_recompress_ranges(std::string_view image, std::span<const RecompressionRange> ranges,
                                                std::uint64_t work_cap, unsigned threads,
                                                const std::atomic<bool>* cancel) {
  return patch_recompress_ranges_into(ByteBuffer(), image, ranges, work_cap, threads, cancel);
}

PatchResult<ByteBuffer> patch_recompress_ranges_into(ByteBuffer spare, std::string_view image,
                                                     std::span<const RecompressionRange> ranges, std::uint64_t work_cap,
                                                     unsigned threads, const std::atomic<bool>* cancel) {
  ByteBuffer output = std::move(spare);
  output.discard();
  // Compression rarely makes the output longer than the image, which is
  // already held; room beyond what is written is never touched.
  output.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(image.size(), work_cap)) + 1);
  std::vector<internal::RangeCompressor> compressors(internal::patch_thread_count(threads));
  const std::uint64_t batch_budget = kBatchBytesPerThread * compressors.size();
  std::vector<CompressedRange> results;
  std::uint64_t cursor = 0;
  std::size_t index = 0;
  while (index < ranges.size()) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return patch_failure(K::Cancelled, "patch cancelled");
    }
    const std::size_t end = internal::batch_end(ranges, index, cursor, image.size(), batch_budget);
    const auto batch = ranges.subspan(index, end - index);
    // One range alone (or a range refused) is compressed straight onto the
    // output: a large range then needs no buffer of its own.
    const bool alone = batch.size() <= 1;
    if (!alone) compress_batch(image, batch, compressors, results);
    const std::size_t count = alone ? 1 : batch.size();
    for (std::size_t i = 0; i < count; ++i) {
      const RecompressionRange& range = ranges[index + i];
      if (range.offset > image.size() || range.length > image.size() - range.offset) {
        return patch_failure(K::Malformed, "recompression range outside the new image");
      }
      if (range.offset < cursor) {
        return patch_failure(K::Malformed, "recompression ranges out of order or overlapping");
      }
      if (auto copied = copy_into_output(output, image.substr(cursor, range.offset - cursor), work_cap); !copied) {
        return std::unexpected(copied.error());
      }
      auto placed = alone ? compressors[0].compress(output, work_cap, image.substr(range.offset, range.length),
                                                    range.level, range.wrapper)
                          : place_range(output, work_cap, results[i]);
      if (!placed) return std::unexpected(placed.error());
      cursor = range.offset + range.length;
    }
    index += count;
  }
  if (auto rest = copy_into_output(output, image.substr(cursor), work_cap); !rest) {
    return std::unexpected(rest.error());
  }
  // A lent buffer may be larger than the output.
  output.shrink(output.size());
  return output;
}

}  // namespace launcher_core::patch
