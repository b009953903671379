#include "patch/patch_apply.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "crypto/sha256.hpp"
#include "patch/bsdiff_apply.hpp"
#include "patch/patch_gunzip.hpp"
#include "patch/patch_header.hpp"
#include "patch/recompress_ranges.hpp"
#include "patch/uncompress_ranges.hpp"

namespace launcher_core::patch {
namespace {

constexpr std::uint64_t kOldImageBound = std::uint64_t{1} << 31;

using K = PatchErrorKind;

// The stream is first decoded this far to read the old image's ranges;
// more only when they run past it.
constexpr std::uint64_t kLeadingStreamBytes = std::uint64_t{1} << 20;

// The container's ranges, from as little of the stream as holds them.
PatchResult<PatchHeader> leading_ranges(std::string_view blob, const PatchLimits& limits) {
  for (std::uint64_t want = kLeadingStreamBytes;; want *= 2) {
    auto prefix = patch_stream_gunzip_prefix(blob, limits.max_patch_stream, want);
    if (!prefix) return std::unexpected(prefix.error());
    auto header = patch_header_parse_ranges(prefix->view(), limits.max_ranges);
    const bool cut_short = prefix->size() >= want && !header && header.error().message.starts_with("truncated patch");
    if (!cut_short) return header;
  }
}

// What decoding and parsing the whole stream fails with first, if it fails.
std::optional<PatchError> whole_stream_failure(std::string_view blob, const PatchLimits& limits) {
  auto stream = patch_stream_gunzip(blob, limits.max_patch_stream);
  if (!stream) return stream.error();
  if (auto header = patch_header_parse(stream->view(), limits.max_ranges); !header) return header.error();
  return std::nullopt;
}

// Steps 3 to 10, the digests having passed; `old_pages` is room for the
// old image, already written once. `owned_base`, when given, holds the
// bytes `base` views, and is given back as soon as the old image is built.
//
// The gunzipped stream is about as large as each image. Held while the old
// image is built, beside the base, it would make three images at once; so
// the old image is built from the ranges read off the stream's first
// bytes, and the whole stream is decoded once the base is gone. A failure
// there is reported as the steps in their order would have met it first.
PatchResult<ByteBuffer> apply_checked(std::string_view base, std::string* owned_base, ByteBuffer old_pages,
                                      std::string_view blob, const PatchExpectation& expected,
                                      const PatchLimits& limits, const std::atomic<bool>* cancel) {
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  if (expected.output_size > limits.max_work) {
    return patch_failure(K::LimitExceeded, "expected output {} exceeds the {} byte work cap", expected.output_size,
                         limits.max_work);
  }
  auto ranges = leading_ranges(blob, limits);
  if (!ranges) return std::unexpected(whole_stream_failure(blob, limits).value_or(ranges.error()));
  if (cancelled()) return patch_failure(K::Cancelled, "patch cancelled");
  auto old_image = patch_uncompress_ranges_into(std::move(old_pages), base, ranges->uncompression_ranges,
                                                limits.max_work, 0, cancel);
  if (!old_image) {
    if (old_image.error().kind == K::Cancelled) return std::unexpected(old_image.error());
    return std::unexpected(whole_stream_failure(blob, limits).value_or(old_image.error()));
  }
  if (owned_base != nullptr) std::string().swap(*owned_base);
  if (cancelled()) return patch_failure(K::Cancelled, "patch cancelled");
  auto stream = patch_stream_gunzip(blob, limits.max_patch_stream);
  if (!stream) return std::unexpected(stream.error());
  auto header = patch_header_parse(stream->view(), limits.max_ranges);
  if (!header) return std::unexpected(header.error());
  if (old_image->size() >= kOldImageBound) {
    return patch_failure(K::LimitExceeded, "delta-friendly old image exceeds the i32 bound");
  }
  // The new image is written over the stream as the delta is read, so the
  // stream, the old image and the new image are never all held at once.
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
  const std::string digest = crypto::sha256_hex(output->view());
  if (output->size() != expected.output_size || digest != expected.output_sha256) {
    return patch_failure(K::OutputMismatch, "patched output size={}/sha256={} does not match size={}/sha256={}",
                         output->size(), digest, expected.output_size, expected.output_sha256);
  }
  return output;
}

// Both digests, while room for the old image is made ready on another
// thread: writing to fresh memory is costly for its first touch of every
// page. The room is about the base's size, which is already held, so not a
// reservation the blob can steer.
PatchResult<ByteBuffer> check_digests(std::string_view base, std::string_view blob, const PatchExpectation& expected,
                                      const PatchLimits& limits) {
  ByteBuffer old_pages;
  std::optional<std::jthread> ready_pages;
  try {
    ready_pages.emplace(
        [&old_pages, n = patch_old_image_reservation(base, limits.max_work)] { old_pages.reserve_touched(n); });
  } catch (const std::system_error&) {
    // Without a thread the image is made as it goes.
  }
  const bool blob_matches = crypto::sha256_hex(blob) == expected.blob_sha256;
  const bool base_matches = blob_matches && crypto::sha256_hex(base) == expected.base_sha256;
  ready_pages.reset();
  if (!blob_matches) return patch_failure(K::PatchDigestMismatch, "patch blob sha256 mismatch");
  if (!base_matches) return patch_failure(K::BaseDigestMismatch, "base from_hash mismatch");
  return old_pages;
}

}  // namespace

PatchResult<ByteBuffer> patch_apply_file_by_file(std::string_view base, std::string_view blob,
                                                 const PatchExpectation& expected, const PatchLimits& limits,
                                                 const std::atomic<bool>* cancel) {
  auto old_pages = check_digests(base, blob, expected, limits);
  if (!old_pages) return std::unexpected(old_pages.error());
  return apply_checked(base, nullptr, std::move(*old_pages), blob, expected, limits, cancel);
}

PatchResult<ByteBuffer> patch_apply_releasing_base(std::string base, std::string_view blob,
                                                   const PatchExpectation& expected, const PatchLimits& limits,
                                                   const std::atomic<bool>* cancel) {
  auto old_pages = check_digests(base, blob, expected, limits);
  if (!old_pages) return std::unexpected(old_pages.error());
  const std::string_view bytes = base;
  return apply_checked(bytes, &base, std::move(*old_pages), blob, expected, limits, cancel);
}

}  // namespace launcher_core::patch
