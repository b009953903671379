#include "patch/patch_apply.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "catalog/sha256.hpp"
#include "patch/bsdiff_apply.hpp"
#include "patch/patch_gunzip.hpp"
#include "patch/patch_header.hpp"
#include "patch/recompress_ranges.hpp"
#include "patch/uncompress_ranges.hpp"

namespace launcher_core::patch {
namespace {

constexpr std::uint64_t kOldImageBound = std::uint64_t{1} << 31;

using K = PatchErrorKind;

}  // namespace

PatchResult<ByteBuffer> patch_apply_file_by_file(std::string_view base, std::string_view blob,
                                                 const PatchExpectation& expected, const PatchLimits& limits,
                                                 const std::atomic<bool>* cancel) {
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  if (catalog::sha256_hex(blob) != expected.blob_sha256)
    return patch_failure(K::PatchDigestMismatch, "patch blob sha256 mismatch");
  if (catalog::sha256_hex(base) != expected.base_sha256)
    return patch_failure(K::BaseDigestMismatch, "base from_hash mismatch");
  if (expected.output_size > limits.max_work) {
    return patch_failure(K::LimitExceeded, "expected output {} exceeds the {} byte work cap", expected.output_size,
                         limits.max_work);
  }
  // Writing to fresh memory is costly for its first touch of every page,
  // so the old image's pages are made ready on another thread while the
  // blob is decoded on this one.
  ByteBuffer old_pages;
  std::optional<std::jthread> ready_pages;
  try {
    ready_pages.emplace(
        [&old_pages, n = patch_old_image_reservation(base, limits.max_work)] { old_pages.reserve_touched(n); });
  } catch (const std::system_error&) {
    // Without a thread the image is made as it goes.
  }
  auto stream = patch_stream_gunzip(blob, limits.max_patch_stream);
  if (!stream) return std::unexpected(stream.error());
  auto header = patch_header_parse(stream->view(), limits.max_ranges);
  if (!header) return std::unexpected(header.error());
  ready_pages.reset();
  if (cancelled()) return patch_failure(K::Cancelled, "patch cancelled");
  auto old_image = patch_uncompress_ranges_into(std::move(old_pages), base, header->uncompression_ranges,
                                                limits.max_work, 0, cancel);
  if (!old_image) return std::unexpected(old_image.error());
  if (old_image->size() >= kOldImageBound) {
    return patch_failure(K::LimitExceeded, "delta-friendly old image exceeds the i32 bound");
  }
  // The new image is written over the stream as the delta is read, so the
  // stream, the old image and the new image are never all held at once.
  if (cancelled()) return patch_failure(K::Cancelled, "patch cancelled");
  const std::string_view delta = header->delta;
  header->delta = {};
  auto new_image = bsdiff_apply_over_stream(old_image->view(), std::move(*stream), delta, limits);
  if (!new_image) return std::unexpected(new_image.error());
  // The output is written over the old image, whose pages are already
  // there.
  if (cancelled()) return patch_failure(K::Cancelled, "patch cancelled");
  auto output = patch_recompress_ranges_into(std::move(*old_image), new_image->view(), header->recompression_ranges,
                                             limits.max_work, 0, cancel);
  if (!output) return std::unexpected(output.error());
  new_image->clear();
  const std::string digest = catalog::sha256_hex(output->view());
  if (output->size() != expected.output_size || digest != expected.output_sha256) {
    return patch_failure(K::OutputMismatch, "patched output size={}/sha256={} does not match size={}/sha256={}",
                         output->size(), digest, expected.output_size, expected.output_sha256);
  }
  return output;
}

}  // namespace launcher_core::patch
