// File-by-file patch blobs and their parts, fed arbitrary bytes under small
// caps. The first byte selects the reader:
//   'a' container  the gunzipped container, then every step after it: the
//                  old image inflated from a fixed base that holds a raw
//                  and a zlib-wrapped deflate stream, the delta applied,
//                  the new ranges recompressed
//   'b' blob       the whole blob through patch_apply_file_by_file, with
//                  digests that pass
//   'c' delta      a bsdiff delta applied to a fixed old image
// Whatever the input: no step reads or writes out of bounds (the sanitizers
// watch), no image passes its cap, every refusal is one of the texts of its
// kind, and a container that parses has ascending, non-overlapping ranges
// and reads the same again when written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/sha256.hpp"
#include "deflate_bytes.hpp"
#include "patch/bsdiff_apply.hpp"
#include "patch/patch_apply.hpp"
#include "patch/patch_header.hpp"
#include "patch/recompress_ranges.hpp"
#include "patch/uncompress_ranges.hpp"
#include "seed_report.hpp"

namespace lp = launcher_core::patch;

namespace {

using K = lp::PatchErrorKind;

constexpr lp::PatchLimits kLimits{
    .max_patch_stream = 1 << 20, .max_work = 256 << 10, .max_ranges = 64, .max_directives = 4096};

void require(bool ok) {
  if (!ok) std::abort();
}

// "BASE", a raw deflate stream at offset 4, "MID", a zlib stream, "END".
const std::string& fixed_base() {
  static const std::string base = "BASE" + fuzz_deflate::deflated("hello hello hello, the old image", -15) + "MID" +
                                  fuzz_deflate::deflated("a wrapped stream of the old file", 15) + "END";
  return base;
}

// The texts each kind may carry, as prefixes (a leading '*' matches
// anywhere in the message).
bool known(const lp::PatchError& e) {
  static const std::pair<K, std::string_view> texts[] = {
      {K::Malformed, "truncated patch ("},
      {K::Malformed, "* offset overflow"},
      {K::Malformed, "bad patch identifier"},
      {K::Malformed, "* range overflow"},
      {K::Malformed, "* ranges out of order or overlapping"},
      {K::Malformed, "recompression level "},
      {K::Malformed, "recompression nowrap "},
      {K::Malformed, "delta record count "},
      {K::Malformed, "delta length overflow"},
      {K::Malformed, "delta overruns the patch stream"},
      {K::Malformed, "uncompression range outside the base"},
      {K::Malformed, "deflate decode failed: corrupt deflate stream"},
      {K::Malformed, "deflate decode failed: incomplete deflate stream"},
      {K::Malformed, "gzip decode failed: "},
      {K::Malformed, "bad bsdiff signature"},
      {K::Malformed, "negative bsdiff new size"},
      {K::Malformed, "bsdiff negative zero"},
      {K::Malformed, "bsdiff directive out of range"},
      {K::Malformed, "bsdiff directive overruns the new image"},
      {K::Malformed, "bsdiff old offset out of range"},
      {K::Malformed, "bsdiff diff segment outside the old image"},
      {K::Malformed, "recompression range outside the new image"},
      {K::LimitExceeded, "* range count "},
      {K::LimitExceeded, "decompressed patch stream exceeds the "},
      {K::LimitExceeded, "delta-friendly image exceeds the "},
      {K::LimitExceeded, "inflated range exceeds the work cap"},
      {K::LimitExceeded, "bsdiff new size "},
      {K::LimitExceeded, "bsdiff directive count exceeds the cap of "},
      {K::LimitExceeded, "recompressed output exceeds the "},
      {K::Unsupported, "compatibility window id "},
      {K::Unsupported, "recompression strategy "},
      {K::Unsupported, "delta format "},
      {K::OutputMismatch, "patched output size="},
  };
  for (const auto& [kind, text] : texts) {
    if (kind != e.kind) continue;
    if (text.starts_with('*') ? e.message.find(text.substr(1)) != std::string::npos : e.message.starts_with(text)) {
      return true;
    }
  }
  return false;
}

template <class T>
bool refused_properly(const lp::PatchResult<T>& result) {
  if (result) return false;
  require(known(result.error()));
  return true;
}

std::string be(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The container written back from what was parsed.
std::string written(const lp::PatchHeader& h) {
  std::string s = "GFbFv1_0" + be(0, 4) + be(0, 8) + be(h.uncompression_ranges.size(), 4);
  for (const auto& r : h.uncompression_ranges) s += be(r.offset, 8) + be(r.length, 8);
  s += be(h.recompression_ranges.size(), 4);
  for (const auto& r : h.recompression_ranges) {
    s += be(r.offset, 8) + be(r.length, 8) + be(0, 1) + be(static_cast<std::uint64_t>(r.level), 1) + be(0, 1) +
         be(r.wrapper == lp::DeflateWrapper::raw ? 1 : 0, 1);
  }
  return s + be(1, 4) + be(0, 1) + std::string(32, '\0') + be(h.delta.size(), 8) + std::string(h.delta);
}

template <class Range>
void require_ascending(const std::vector<Range>& ranges) {
  std::uint64_t end = 0;
  for (const auto& r : ranges) {
    require(r.offset >= end);
    end = r.offset + r.length;
  }
}

void container(std::string_view stream) {
  auto header = lp::patch_header_parse(stream, kLimits.max_ranges);
  if (refused_properly(header)) return;
  require_ascending(header->uncompression_ranges);
  require_ascending(header->recompression_ranges);
  const std::string again_text = written(*header);
  auto again = lp::patch_header_parse(again_text, kLimits.max_ranges);
  require(again && again->uncompression_ranges == header->uncompression_ranges &&
          again->recompression_ranges == header->recompression_ranges && again->delta == header->delta);

  auto old_image = lp::patch_uncompress_ranges(fixed_base(), header->uncompression_ranges, kLimits.max_work);
  if (refused_properly(old_image)) return;
  require(old_image->size() <= kLimits.max_work);
  auto new_image = lp::bsdiff_apply(old_image->view(), header->delta, kLimits);
  if (refused_properly(new_image)) return;
  require(new_image->size() <= kLimits.max_work);
  auto output = lp::patch_recompress_ranges(new_image->view(), header->recompression_ranges, kLimits.max_work);
  if (refused_properly(output)) return;
  require(output->size() <= kLimits.max_work);
  fuzz_seed::accepted("container");
}

void blob(std::string_view bytes) {
  const std::string blob_sha = launcher_core::crypto::sha256_hex(bytes);
  const std::string base_sha = launcher_core::crypto::sha256_hex(fixed_base());
  // The output's digest is not known beforehand: a blob that patches gives
  // the output mismatch, with the output's own size and digest.
  auto result = lp::patch_apply_file_by_file(fixed_base(), bytes, {blob_sha, base_sha, 0, base_sha}, kLimits);
  require(!result);
  require(known(result.error()));
  if (result.error().kind == K::OutputMismatch) fuzz_seed::accepted("blob");
}

void delta(std::string_view bytes) {
  static const std::string old = "the fixed old image: " + std::string(64, 'x');
  auto image = lp::bsdiff_apply(old, bytes, kLimits);
  if (refused_properly(image)) return;
  require(image->size() <= kLimits.max_work);
  fuzz_seed::accepted("delta");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'a':
      container(rest);
      break;
    case 'b':
      blob(rest);
      break;
    case 'c':
      delta(rest);
      break;
    default:
      break;
  }
  return 0;
}
