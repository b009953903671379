#include "patch/bsdiff_apply.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "patch/field_readers.hpp"

namespace launcher_core::patch {
namespace {

constexpr std::string_view kBsdiffSignature = "ENDSLEY/BSDIFF43";
constexpr std::uint64_t kBsdiffReserveBytes = std::uint64_t{64} << 20;
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();

using K = PatchErrorKind;

struct Directive {
  std::int64_t diff = 0;   // x: bytes made from the old image plus addends
  std::int64_t extra = 0;  // y: literal bytes
  std::int64_t seek = 0;   // z: how far the old position moves after the diff
};

PatchResult<Directive> read_directive(PatchCursor& cursor) {
  Directive d;
  for (std::int64_t* field : {&d.diff, &d.extra, &d.seek}) {
    auto value = bsdiff_read_long(cursor);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  if (d.diff < 0 || d.diff > kI32Max || d.extra < 0 || d.extra > kI32Max || d.seek < kI32Min || d.seek > kI32Max) {
    return patch_failure(K::Malformed, "bsdiff directive out of range");
  }
  return d;
}

// out[i] = old[i] + addend[i] modulo 256, written straight into the image.
// Diff segments make up most of a delta, so eight bytes are added at once:
// the low seven bits of each byte are summed without a carry leaving the
// byte, and the top bit is the exclusive or of the two top bits and that
// carry.
void add_bytes(ByteBuffer& image, std::string_view old, std::string_view addends) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  image.reserve_more(addends.size());
  unsigned char* out = image.tail();
  const char* from = old.data();
  const char* add = addends.data();
  const std::size_t count = addends.size();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, from + i, 8);
    std::memcpy(&b, add + i, 8);
    const std::uint64_t sum = ((a & kLow7) + (b & kLow7)) ^ ((a ^ b) & kHigh);
    std::memcpy(out + i, &sum, 8);
  }
  for (; i < count; ++i) {
    out[i] = static_cast<unsigned char>(static_cast<unsigned char>(from[i]) + static_cast<unsigned char>(add[i]));
  }
  image.commit(count);
}

}  // namespace

PatchResult<ByteBuffer> bsdiff_apply(std::string_view old, std::string_view delta, const PatchLimits& limits) {
  PatchCursor cursor{delta};
  auto signature = patch_read_bytes(cursor, kBsdiffSignature.size(), "bsdiff signature");
  if (!signature) return std::unexpected(signature.error());
  if (*signature != kBsdiffSignature) return patch_failure(K::Malformed, "bad bsdiff signature");
  auto declared = bsdiff_read_long(cursor);
  if (!declared) return std::unexpected(declared.error());
  if (*declared < 0) return patch_failure(K::Malformed, "negative bsdiff new size");
  const auto new_size = static_cast<std::uint64_t>(*declared);
  if (new_size > limits.max_work)
    return patch_failure(K::LimitExceeded, "bsdiff new size {} exceeds the work cap", new_size);

  ByteBuffer image;
  image.reserve(static_cast<std::size_t>(std::min(new_size, kBsdiffReserveBytes)));
  const auto old_size = static_cast<std::int64_t>(old.size());
  std::uint64_t new_position = 0;
  std::int64_t old_position = 0;
  std::uint64_t directives = 0;
  while (new_position < new_size) {
    if (++directives > limits.max_directives) {
      return patch_failure(K::LimitExceeded, "bsdiff directive count exceeds the cap of {}", limits.max_directives);
    }
    auto d = read_directive(cursor);
    if (!d) return std::unexpected(d.error());
    const auto both = static_cast<std::uint64_t>(d->diff + d->extra);
    if (both > new_size - new_position) return patch_failure(K::Malformed, "bsdiff directive overruns the new image");
    const std::int64_t seek_to = old_position + d->diff + d->seek;
    if (seek_to < 0 || seek_to > old_size) return patch_failure(K::Malformed, "bsdiff old offset out of range");
    if (old_position + d->diff > old_size) {
      return patch_failure(K::Malformed, "bsdiff diff segment outside the old image");
    }
    auto addends = patch_read_bytes(cursor, static_cast<std::uint64_t>(d->diff), "bsdiff addends");
    if (!addends) return std::unexpected(addends.error());
    if (addends->size() > limits.max_work - std::min<std::uint64_t>(limits.max_work, image.size())) {
      return patch_failure(K::LimitExceeded, "bsdiff output exceeds the work cap");
    }
    add_bytes(image, old.substr(static_cast<std::size_t>(old_position), addends->size()), *addends);
    if (d->extra >= 1) {
      auto literals = patch_read_bytes(cursor, static_cast<std::uint64_t>(d->extra), "bsdiff literals");
      if (!literals) return std::unexpected(literals.error());
      if (literals->size() > limits.max_work - std::min<std::uint64_t>(limits.max_work, image.size())) {
        return patch_failure(K::LimitExceeded, "bsdiff output exceeds the work cap");
      }
      image.append(*literals);
    }
    new_position += both;
    old_position = seek_to;
  }
  return image;
}

}  // namespace launcher_core::patch
