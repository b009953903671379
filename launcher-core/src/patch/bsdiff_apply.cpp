#include "patch/bsdiff_apply.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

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

// out[i] = old[i] + addend[i] modulo 256. Diff segments make up most of a
// delta, so eight bytes are added at once: the low seven bits of each byte
// are summed without a carry leaving the byte, and the top bit is the
// exclusive or of the two top bits and that carry. `out` may lie before
// `addends` in one buffer: each eight bytes are read before they are
// written, and written no further than they were read.
void add_bytes(unsigned char* out, std::string_view old, std::string_view addends) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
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
}

// The new image grown in a buffer of its own.
class OwnImage {
 public:
  explicit OwnImage(std::uint64_t reserve) { image_.reserve(static_cast<std::size_t>(reserve)); }
  [[nodiscard]] std::uint64_t size() const { return image_.size(); }
  void add(std::string_view old, std::string_view addends) {
    image_.reserve_more(addends.size());
    add_bytes(image_.tail(), old, addends);
    image_.commit(addends.size());
  }
  void append(std::string_view literals) { image_.append(literals); }
  ByteBuffer done() { return std::move(image_); }

 private:
  ByteBuffer image_;
};

// The new image written over the front of the buffer that holds the delta.
// Every byte written was read from the delta first, and the delta starts
// after the image's first byte, so writing never reaches an unread byte.
class ImageOverStream {
 public:
  explicit ImageOverStream(ByteBuffer stream) : stream_(std::move(stream)) {}
  [[nodiscard]] std::uint64_t size() const { return size_; }
  void add(std::string_view old, std::string_view addends) {
    add_bytes(stream_.front() + size_, old, addends);
    size_ += addends.size();
  }
  void append(std::string_view literals) {
    std::memmove(stream_.front() + size_, literals.data(), literals.size());
    size_ += literals.size();
  }
  ByteBuffer done() {
    stream_.shrink(static_cast<std::size_t>(size_));
    return std::move(stream_);
  }

 private:
  ByteBuffer stream_;
  std::uint64_t size_ = 0;
};

template <class Image>
PatchResult<ByteBuffer> apply_into(std::string_view old, PatchCursor& cursor, std::uint64_t new_size, Image image,
                                   const PatchLimits& limits) {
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
    image.add(old.substr(static_cast<std::size_t>(old_position), addends->size()), *addends);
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
  return image.done();
}

// The signature and the new size, checked.
PatchResult<std::uint64_t> read_preamble(PatchCursor& cursor, const PatchLimits& limits) {
  auto signature = patch_read_bytes(cursor, kBsdiffSignature.size(), "bsdiff signature");
  if (!signature) return std::unexpected(signature.error());
  if (*signature != kBsdiffSignature) return patch_failure(K::Malformed, "bad bsdiff signature");
  auto declared = bsdiff_read_long(cursor);
  if (!declared) return std::unexpected(declared.error());
  if (*declared < 0) return patch_failure(K::Malformed, "negative bsdiff new size");
  const auto new_size = static_cast<std::uint64_t>(*declared);
  if (new_size > limits.max_work)
    return patch_failure(K::LimitExceeded, "bsdiff new size {} exceeds the work cap", new_size);
  return new_size;
}

}  // namespace

PatchResult<ByteBuffer> bsdiff_apply(std::string_view old, std::string_view delta, const PatchLimits& limits) {
  PatchCursor cursor{delta};
  auto new_size = read_preamble(cursor, limits);
  if (!new_size) return std::unexpected(new_size.error());
  return apply_into(old, cursor, *new_size, OwnImage(std::min(*new_size, kBsdiffReserveBytes)), limits);
}

PatchResult<ByteBuffer> bsdiff_apply_over_stream(std::string_view old, ByteBuffer stream, std::string_view delta,
                                                 const PatchLimits& limits) {
  PatchCursor cursor{delta};
  auto new_size = read_preamble(cursor, limits);
  if (!new_size) return std::unexpected(new_size.error());
  return apply_into(old, cursor, *new_size, ImageOverStream(std::move(stream)), limits);
}

}  // namespace launcher_core::patch
