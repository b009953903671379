// Inflating many ranges of a base with several threads gives the image, and
// the first failure, of inflating them one after another: the work cap hit
// at chosen points, a range too large for a batch's share, corrupt and cut
// streams and refused ranges late in the list. Also the new image written
// over the stream that holds its delta, against the delta applied apart.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch/bsdiff_apply.hpp"
#include "patch/uncompress_ranges.hpp"
#include "patch_bytes.hpp"

namespace {

namespace lp = launcher_core::patch;
using namespace patch_test;

struct DeflatedBase {
  std::string base;
  std::vector<lp::UncompressionRange> ranges;
  std::string image;                        // what inflating every range gives
  std::vector<std::uint64_t> image_before;  // image length before each range's bytes
};

// `count` raw deflate members with a gap before each; member 100 inflates
// to 6 MiB, more than a batch's share.
DeflatedBase deflated_members(std::size_t count) {
  DeflatedBase f;
  std::uint32_t seed = 11;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string gap(1 + i % 3, static_cast<char>('A' + i % 26));
    f.base += gap;
    f.image += gap;
    std::string member;
    if (i == 100) {
      member.assign(std::size_t{6} << 20, 'z');
    } else {
      for (std::size_t n = 0; n < (i * 53) % 700; ++n) {
        seed = seed * 1103515245U + 12345U;
        member += fmt::format("name{} ", (seed >> 16) % 40);
      }
    }
    const std::string packed = deflated(member, 1 + static_cast<int>(i % 9), -15);
    f.ranges.push_back({f.base.size(), packed.size()});
    f.image_before.push_back(f.image.size());
    f.base += packed;
    f.image += member;
  }
  f.base += "tail";
  f.image += "tail";
  return f;
}

TEST(PatchInflateThreads, FirstFailureIsTheOneInOrder) {
  const DeflatedBase f = deflated_members(300);
  const std::string corrupt = "Malformed: deflate decode failed: corrupt deflate stream";
  const std::string incomplete = "Malformed: deflate decode failed: incomplete deflate stream";
  const std::string too_large = "LimitExceeded: inflated range exceeds the work cap";
  auto over = [](std::uint64_t cap) {
    return fmt::format("LimitExceeded: delta-friendly image exceeds the {} byte work cap", cap);
  };
  // Range 200 made corrupt (a block of the reserved type 3), or cut short.
  DeflatedBase corrupted = f;
  corrupted.base[corrupted.ranges[200].offset] = '\x07';
  DeflatedBase cut = f;
  cut.ranges[200].length /= 2;
  DeflatedBase past_end = f;
  past_end.ranges[200].length = f.base.size();
  DeflatedBase overlapping = f;
  overlapping.ranges[200].offset = f.ranges[199].offset + 1;
  const std::uint64_t end_150 = f.image_before[151] - (1 + 151 % 3);
  const std::uint64_t end_100 = f.image_before[101] - (1 + 101 % 3);
  const struct {
    std::string name;
    const DeflatedBase* fixture;
    std::uint64_t cap;
    std::string want;
  } cases[] = {
      {"exactly the image", &f, f.image.size(), "ok " + f.image},
      {"one byte short at the tail", &f, f.image.size() - 1, over(f.image.size() - 1)},
      {"cap inside range 150", &f, end_150 - 1, too_large},
      {"cap at range 150's end", &f, end_150, over(end_150)},
      {"cap inside the 6 MiB range", &f, f.image_before[100] + (std::uint64_t{5} << 20), too_large},
      {"cap at the 6 MiB range's end", &f, end_100, over(end_100)},
      {"corrupt range 200", &corrupted, f.image.size(), corrupt},
      {"cap before corrupt range 200", &corrupted, end_150, over(end_150)},
      {"cut range 200", &cut, f.image.size(), incomplete},
      {"range 200 past the end", &past_end, f.image.size(), "Malformed: uncompression range outside the base"},
      {"range 200 inside range 199", &overlapping, f.image.size(),
       "Malformed: uncompression ranges out of order or overlapping"},
      {"cap before range 200 overlapping", &overlapping, end_150 - 1, too_large},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1U, 4U}) {
      EXPECT_EQ(shown(lp::patch_uncompress_ranges(c.fixture->base, c.fixture->ranges, c.cap, threads)), c.want)
          << c.name << ", " << threads << " threads";
    }
  }
}

TEST(PatchInflateThreads, NewImageOverTheStreamIsTheDeltaApplied) {
  const std::string old = "0123456789abcdefghij";
  const std::string added = std::string(4, '\x01') + std::string(3, '\0');
  const struct {
    std::string name;
    std::string delta;
    lp::PatchLimits limits = {};
  } cases[] = {
      {"diff, literals, seek back", delta(12, triple(7, 2, -3) + added + "XY" + triple(3, 0, 0) + "\x02\x02\x02")},
      {"trailing bytes", delta(4, triple(4, 0, 0) + std::string(4, '\0') + "ignored")},
      {"overruns", delta(4, triple(4, 1, 0) + std::string(4, '\0') + "L")},
      {"addends cut", delta(8, triple(8, 0, 0) + "abc")},
      {"output cap", delta(8, triple(8, 0, 0) + std::string(8, '\0')), {.max_work = 6}},
  };
  for (const auto& c : cases) {
    // The delta behind a header, as in a gunzipped container.
    const std::string stream = std::string(73, 'H') + c.delta;
    lp::ByteBuffer buffer;
    buffer.append(stream);
    const std::string_view in_buffer = buffer.view().substr(73);
    EXPECT_EQ(shown(lp::bsdiff_apply_over_stream(old, std::move(buffer), in_buffer, c.limits)),
              shown(lp::bsdiff_apply(old, c.delta, c.limits)))
        << c.name;
  }
}

}  // namespace
