#include "patch/patch_apply.hpp"

#include <string>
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

// Steps 3 to 10, the digests having passed. `owned_base`, when given, holds
// the bytes `base` views, and is given back as soon as the old image is
// built.
PatchResult<ByteBuffer> apply_checked(std::string_view base, std::string* owned_base, std::string_view blob,
                                      const PatchExpectation& expected, const PatchLimits& limits,
                                      const std::atomic<bool>* cancel) {
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  if (expected.output_size > limits.max_work) {
    return patch_failure(K::LimitExceeded, "expected output {} exceeds the {} byte work cap", expected.output_size,
                         limits.max_work);
  }
  auto stream = patch_stream_gunzip(blob, limits.max_patch_stream);
  if (!stream) return std::unexpected(stream.error());
  auto header = patch_header_parse(stream->view(), limits.max_ranges);
  if (!header) return std::unexpected(header.error());
  if (cancelled()) return patch_failure(K::Cancelled, "patch cancelled");
  // The stream is about as large as each image. Held while the old image
  // is built, beside the base, it would make three images at once; so only
  // the delta's place is kept, the stream's pages (already written once,
  // so they fault no more) become the old image's, and the stream is
  // decoded again once the base is gone.
  const auto delta_at = static_cast<std::size_t>(header->delta.data() - stream->data());
  const std::size_t delta_length = header->delta.size();
  header->delta = {};
  auto old_image =
      patch_uncompress_ranges_into(std::move(*stream), base, header->uncompression_ranges, limits.max_work, 0, cancel);
  if (!old_image) return std::unexpected(old_image.error());
  if (owned_base != nullptr) std::string().swap(*owned_base);
  if (old_image->size() >= kOldImageBound) {
    return patch_failure(K::LimitExceeded, "delta-friendly old image exceeds the i32 bound");
  }
  if (cancelled()) return patch_failure(K::Cancelled, "patch cancelled");
  // The same blob decodes to the same stream, which passed the header's
  // checks above.
  auto again = patch_stream_gunzip(blob, limits.max_patch_stream);
  if (!again) return std::unexpected(again.error());
  const std::string_view delta = again->view().substr(delta_at, delta_length);
  // The new image is written over the stream as the delta is read, so the
  // stream, the old image and the new image are never all held at once.
  auto new_image = bsdiff_apply_over_stream(old_image->view(), std::move(*again), delta, limits);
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

PatchResult<void> check_digests(std::string_view base, std::string_view blob, const PatchExpectation& expected) {
  if (catalog::sha256_hex(blob) != expected.blob_sha256)
    return patch_failure(K::PatchDigestMismatch, "patch blob sha256 mismatch");
  if (catalog::sha256_hex(base) != expected.base_sha256)
    return patch_failure(K::BaseDigestMismatch, "base from_hash mismatch");
  return {};
}

}  // namespace

PatchResult<ByteBuffer> patch_apply_file_by_file(std::string_view base, std::string_view blob,
                                                 const PatchExpectation& expected, const PatchLimits& limits,
                                                 const std::atomic<bool>* cancel) {
  if (auto checked = check_digests(base, blob, expected); !checked) return std::unexpected(checked.error());
  return apply_checked(base, nullptr, blob, expected, limits, cancel);
}

PatchResult<ByteBuffer> patch_apply_releasing_base(std::string base, std::string_view blob,
                                                   const PatchExpectation& expected, const PatchLimits& limits,
                                                   const std::atomic<bool>* cancel) {
  if (auto checked = check_digests(base, blob, expected); !checked) return std::unexpected(checked.error());
  const std::string_view bytes = base;
  return apply_checked(bytes, &base, blob, expected, limits, cancel);
}

}  // namespace launcher_core::patch
