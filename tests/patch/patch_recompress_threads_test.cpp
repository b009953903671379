// Recompressing many ranges with several threads gives the bytes, and the
// first failure, of compressing them one after another: the output is
// checked against zlib run range by range here, and the output cap and a
// refused range are hit at chosen points of the list.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch/recompress_ranges.hpp"
#include "patch_bytes.hpp"

namespace {

namespace lp = launcher_core::patch;
using namespace patch_test;

// A new image of `count` class-like members separated by stored bytes, the
// members to recompress with varied levels and both wrappers, and the
// output zlib gives for them.
struct StoredImage {
  std::string image;
  std::vector<lp::RecompressionRange> ranges;
  std::string expected;
  std::vector<std::size_t> output_before;  // output length before each range's bytes
};

StoredImage many_ranges(std::size_t count) {
  StoredImage f;
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string gap(i % 3, static_cast<char>('a' + i % 26));
    f.image += gap;
    f.expected += gap;
    std::string member;
    // Empty members too: a zero-length range still gets a header and trailer.
    for (std::size_t n = 0; n < (i * 37) % 900; ++n) {
      seed = seed * 1103515245U + 12345U;
      member += fmt::format("field{} ", (seed >> 16) % 50);
    }
    const int level = 1 + static_cast<int>(i % 9);
    const auto wrapper = i % 2 == 0 ? lp::DeflateWrapper::raw : lp::DeflateWrapper::zlib;
    f.ranges.push_back({f.image.size(), member.size(), level, wrapper});
    f.output_before.push_back(f.expected.size());
    f.image += member;
    f.expected += deflated(member, level, wrapper == lp::DeflateWrapper::raw ? -15 : 15);
  }
  f.image += "tail";
  f.expected += "tail";
  return f;
}

TEST(PatchRecompressThreads, EveryThreadCountGivesZlibsBytes) {
  const StoredImage f = many_ranges(300);
  for (const unsigned threads : {1U, 2U, 3U, 8U, 0U}) {
    EXPECT_EQ(shown(lp::patch_recompress_ranges(f.image, f.ranges, f.expected.size(), threads)), "ok " + f.expected)
        << threads << " threads";
  }
}

TEST(PatchRecompressThreads, FirstFailureIsTheOneInOrder) {
  StoredImage f = many_ranges(300);
  const std::string outside = "Malformed: recompression range outside the new image";
  const std::string overlap = "Malformed: recompression ranges out of order or overlapping";
  auto over = [](std::uint64_t cap) {
    return fmt::format("LimitExceeded: recompressed output exceeds the {} byte work cap", cap);
  };
  // Range 150's compressed bytes end here in the output.
  const std::uint64_t after_150 =
      f.output_before[150] +
      deflated(f.image.substr(f.ranges[150].offset, f.ranges[150].length), f.ranges[150].level, -15).size();
  StoredImage past_end = f;
  past_end.ranges[200].length = f.image.size();
  StoredImage overlapping = f;
  overlapping.ranges[200].offset = f.ranges[199].offset + 1;
  const struct {
    std::string name;
    const StoredImage* fixture;
    std::uint64_t cap;
    std::string want;
  } cases[] = {
      {"exactly the output", &f, f.expected.size(), "ok " + f.expected},
      {"one byte short at the tail", &f, f.expected.size() - 1, over(f.expected.size() - 1)},
      {"cap inside range 150", &f, after_150 - 1, over(after_150 - 1)},
      {"cap at range 150's end", &f, after_150, over(after_150)},
      {"range 200 past the end", &past_end, f.expected.size(), outside},
      {"cap before range 200 past the end", &past_end, after_150 - 1, over(after_150 - 1)},
      {"range 200 inside range 199", &overlapping, f.expected.size(), overlap},
      {"cap before range 200 overlapping", &overlapping, after_150, over(after_150)},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1U, 4U}) {
      EXPECT_EQ(shown(lp::patch_recompress_ranges(c.fixture->image, c.fixture->ranges, c.cap, threads)), c.want)
          << c.name << ", " << threads << " threads";
    }
  }
}

}  // namespace
