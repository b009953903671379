#include "patch/uncompress_ranges.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "patch/internal/worker_threads.hpp"
#include "patch/internal/zlib_stream.hpp"

namespace launcher_core::patch {
namespace {

constexpr std::size_t kInflateInputStep = 32 * 1024;
constexpr std::size_t kInflateOutputStep = 64 * 1024;
// Ranges are inflated in parallel a batch at a time: consecutive ranges of
// at most this many compressed bytes, whose inflated bytes, held apart
// until they are placed, come to about this many too. The batch is kept
// small because it adds to the peak of memory, which comes when the old
// image is nearly complete.
constexpr std::uint64_t kInflateBatchBytes = std::uint64_t{4} << 20;

using K = PatchErrorKind;

std::unexpected<PatchError> image_over_cap(std::uint64_t cap) {
  return patch_failure(K::LimitExceeded, "delta-friendly image exceeds the {} byte work cap", cap);
}

PatchResult<void> append_capped(ByteBuffer& image, std::string_view bytes, std::uint64_t cap) {
  if (bytes.size() > cap - std::min<std::uint64_t>(cap, image.size())) return image_over_cap(cap);
  image.append(bytes);
  return {};
}

// Inflates one raw deflate stream onto the end of `image`, at most `allowed`
// bytes of it. One decoder serves every range, reset before each: a JAR has
// thousands of deflated members.
PatchResult<void> inflate_range(internal::Inflater& inflater, std::string_view compressed, std::uint64_t allowed,
                                ByteBuffer& image) {
  z_stream& stream = inflater.stream();
  if (inflater.status() != Z_OK) {
    return patch_failure(K::Malformed, "deflate decode failed: {}", internal::zlib_text(stream, inflater.status()));
  }
  if (const int reset = inflateReset(&stream); reset != Z_OK) {
    return patch_failure(K::Malformed, "deflate decode failed: {}", internal::zlib_text(stream, reset));
  }
  // A reset keeps the input pointers: the bytes the previous range left
  // after its end marker must not become this range's first ones.
  stream.next_in = nullptr;
  stream.avail_in = 0;
  std::size_t fed = 0;
  std::uint64_t produced = 0;
  for (;;) {
    internal::feed_input(stream, compressed, fed, kInflateInputStep);
    // One byte past what is allowed tells that the range is too large.
    const std::size_t step = internal::give_output_room(stream, image, allowed - produced, kInflateOutputStep);
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = step - stream.avail_out;
    produced += got;
    if (produced > allowed) return patch_failure(K::LimitExceeded, "inflated range exceeds the work cap");
    image.commit(got);
    if (status == Z_STREAM_END) return {};
    if (status == Z_BUF_ERROR) {
      if (stream.avail_in == 0 && fed == compressed.size()) {
        return patch_failure(K::Malformed, "deflate decode failed: incomplete deflate stream");
      }
      continue;
    }
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
      return patch_failure(K::Malformed, "deflate decode failed: corrupt deflate stream");
    }
    if (status != Z_OK) {
      return patch_failure(K::Malformed, "deflate decode failed: {}", internal::zlib_text(stream, status));
    }
  }
}

// A range inflated apart from the image, waiting to be placed.
struct InflatedRange {
  ByteBuffer bytes;
  std::optional<PatchError> failure;  // the decoder's, or the bound's
  std::uint64_t allowed = 0;          // what it could produce
  bool taken = false;                 // false: left to be inflated in place
};

// Places a range inflated with at most `done.allowed` bytes when `left`
// bytes were allowed onto the image, failing exactly as inflating it there
// would have: that stops when the range passes `left` bytes, before it
// could reach a decoder failure or its end further on. A range that
// stopped at a lower bound than `left` is inflated again in place.
PatchResult<void> place_inflated(internal::Inflater& inflater, std::string_view compressed, std::uint64_t left,
                                 const InflatedRange& done, ByteBuffer& image) {
  // The only bound inflate_range reports is the one it was given.
  const bool hit_bound = done.failure && done.failure->kind == K::LimitExceeded;
  if (!done.taken || (hit_bound && done.allowed < left)) return inflate_range(inflater, compressed, left, image);
  if (hit_bound || done.bytes.size() > left) {
    return patch_failure(K::LimitExceeded, "inflated range exceeds the work cap");
  }
  if (done.failure) return std::unexpected(*done.failure);
  image.append(done.bytes.view());
  return {};
}

// Inflates `batch` (ranges known to lie inside `base`) on up to
// `inflaters.size()` threads, each taking the next range not yet taken and
// producing at most `left` bytes of it, and all together about
// kInflateBatchBytes: a range begun when that budget is spent is left to
// be inflated in place, and one that passes what remained of the budget is
// inflated there again.
void inflate_batch(std::string_view base, std::span<const UncompressionRange> batch, std::uint64_t left,
                   std::vector<std::unique_ptr<internal::Inflater>>& inflaters, std::vector<InflatedRange>& results) {
  internal::ready_results(results, batch.size(), static_cast<std::size_t>(2 * kInflateBatchBytes));
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> budget{static_cast<std::int64_t>(kInflateBatchBytes)};
  auto work = [&](std::size_t t) {
    for (std::size_t i = next.fetch_add(1); i < batch.size(); i = next.fetch_add(1)) {
      const std::int64_t remaining = budget.load();
      if (remaining <= 0) continue;
      InflatedRange& result = results[i];
      result.taken = true;
      result.allowed = std::min(left, static_cast<std::uint64_t>(remaining));
      const UncompressionRange& range = batch[i];
      auto done = inflate_range(*inflaters[t], base.substr(range.offset, range.length), result.allowed, result.bytes);
      if (!done) result.failure = std::move(done.error());
      budget.fetch_sub(static_cast<std::int64_t>(result.bytes.size()));
    }
  };
  internal::run_on_threads(std::min(inflaters.size(), batch.size()), work);
}

}  // namespace

PatchResult<ByteBuffer> patch_uncompress_ranges(std::string_view base, std::span<const UncompressionRange> ranges,
                                                std::uint64_t work_cap, unsigned threads,
                                                const std::atomic<bool>* cancel) {
  return patch_uncompress_ranges_into(ByteBuffer(), base, ranges, work_cap, threads, cancel);
}

std::size_t patch_old_image_reservation(std::string_view base, std::uint64_t work_cap) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(base.size(), work_cap)) + 1;
}

PatchResult<ByteBuffer> patch_uncompress_ranges_into(ByteBuffer spare, std::string_view base,
                                                     std::span<const UncompressionRange> ranges, std::uint64_t work_cap,
                                                     unsigned threads, const std::atomic<bool>* cancel) {
  ByteBuffer image = std::move(spare);
  image.discard();
  // The image is at least about the base's size, and the base is already
  // held, so this reservation is not one the blob can steer.
  image.reserve(patch_old_image_reservation(base, work_cap));
  std::vector<std::unique_ptr<internal::Inflater>> inflaters(internal::patch_thread_count(threads));
  for (auto& inflater : inflaters) inflater = std::make_unique<internal::Inflater>(-MAX_WBITS);
  std::vector<InflatedRange> results;
  std::uint64_t cursor = 0;
  std::size_t index = 0;
  while (index < ranges.size()) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return patch_failure(K::Cancelled, "patch cancelled");
    }
    const std::size_t end = internal::batch_end(ranges, index, cursor, base.size(), kInflateBatchBytes);
    const auto batch = ranges.subspan(index, end - index);
    const bool alone = batch.size() <= 1;
    if (!alone) {
      inflate_batch(base, batch, work_cap - std::min<std::uint64_t>(work_cap, image.size()), inflaters, results);
    }
    const std::size_t count = alone ? 1 : batch.size();
    for (std::size_t i = 0; i < count; ++i) {
      const UncompressionRange& range = ranges[index + i];
      if (range.offset > base.size() || range.length > base.size() - range.offset) {
        return patch_failure(K::Malformed, "uncompression range outside the base");
      }
      if (range.offset < cursor) {
        return patch_failure(K::Malformed, "uncompression ranges out of order or overlapping");
      }
      if (auto copied = append_capped(image, base.substr(cursor, range.offset - cursor), work_cap); !copied) {
        return std::unexpected(copied.error());
      }
      const std::uint64_t left = work_cap - std::min<std::uint64_t>(work_cap, image.size());
      const std::string_view compressed = base.substr(range.offset, range.length);
      auto placed = alone ? inflate_range(*inflaters[0], compressed, left, image)
                          : place_inflated(*inflaters[0], compressed, left, results[i], image);
      if (!placed) return std::unexpected(placed.error());
      cursor = range.offset + range.length;
    }
    index += count;
  }
  if (auto rest = append_capped(image, base.substr(cursor), work_cap); !rest) return std::unexpected(rest.error());
  return image;
}

}  // namespace launcher_core::patch
