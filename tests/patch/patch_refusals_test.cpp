// Whole patches through patch_apply_file_by_file, with digests that pass,
// so every malformed container reaches the step that must refuse it: a
// table of containers, deltas and caps with the exact kind and message.
// The asan build runs it too, so a read or write out of bounds fails here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "crypto/sha256.hpp"
#include "patch/patch_apply.hpp"
#include "patch/patch_gunzip.hpp"
#include "patch_bytes.hpp"

namespace {

namespace lp = launcher_core::patch;
using namespace patch_test;

// Offsets this close to the top of the range make offset plus length wrap past 2^64, as in the
// range overflow rows below.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Bsdiff lengths and seeks one past these signed 32-bit bounds are refused as out of range, so the
// two values bound the directives the reader accepts.
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();

// Eight plain bytes: identity_delta(8) copies them unchanged, so most rows that pass expect "ok
// abcdefgh".
const std::string kPlainBase = "abcdefgh";
const std::string kHello = "hello hello hello, deflated hello";
// "XX", a raw deflate stream of kHello, "YY".
const std::string kDeflatedBase = "XX" + deflated(kHello, 6, -15) + "YY";
// The length of the raw stream alone: the total minus the two-byte gaps on each side, so the range
// {2, kStream} covers exactly the stream.
const std::uint64_t kStream = kDeflatedBase.size() - 4;
// What inflating that range gives, with the gaps kept and the stream replaced by kHello: 2 + 33 +
// 2 = 37 bytes, the size the work cap rows count against.
const std::string kOldImage = "XX" + kHello + "YY";

// A container with no ranges around `d`.
std::string plain(const std::string& d) { return container(uncompression({}), recompression({}), d); }

// One table row: a downloaded blob, the base it patches, the expected shown result and the limits;
// artifact sets the expected output's size and digest when the result is a refusal or should
// differ from the named output.
struct Case {
  std::string name;
  std::string blob;  // as downloaded: gzip of the container, or anything
  std::string base = kPlainBase;
  std::string want;  // "ok <output>" or "<kind>: <message>"
  lp::PatchLimits limits = {};
  // The artifact the patch is meant to produce, when it differs from the
  // output named in `want`.
  std::string artifact = {};
};

// What a case's artifact is: the output its `want` names, unless given.
std::string artifact_of(const Case& c) {
  // An explicit artifact wins; otherwise an "ok " result names its own output, and a refusal
  // expects an empty output of size 0.
  if (!c.artifact.empty()) return c.artifact;
  return c.want.starts_with("ok ") ? c.want.substr(3) : std::string();
}

// Builds the expectation from the row's own bytes, so the blob, base and output digests match, and
// each refusal comes from the decoding step under test rather than from a digest check.
std::string applied(const Case& c) {
  const std::string artifact = artifact_of(c);
  const std::string blob_sha = launcher_core::crypto::sha256_hex(c.blob);
  const std::string base_sha = launcher_core::crypto::sha256_hex(c.base);
  const std::string output_sha = launcher_core::crypto::sha256_hex(artifact);
  const lp::PatchExpectation expected{blob_sha, base_sha, artifact.size(), output_sha};
  const std::string viewed = shown(lp::patch_apply_file_by_file(c.base, c.blob, expected, c.limits));
  // Handing the base over changes when its memory goes back, nothing else.
  EXPECT_EQ(shown(lp::patch_apply_releasing_base(std::string(c.base), c.blob, expected, c.limits)), viewed);
  return viewed;
}

// Each row cuts or alters one field of the container in reading order, so the message names the
// first field the reader fails on.
TEST(PatchRefusals, ContainersAreReadFieldByField) {
  // A valid container with no ranges of either kind and an 8-byte identity delta; the cut rows
  // slice it, e.g. substr(0, 11) keeps the 8-byte identifier and 3 of the 4 flag bytes, and
  // substr(0, 19) keeps 7 of the 8 old-size bytes.
  const std::string ok = plain(identity_delta(8));
  // One range of length 0 at offset 0: the parser takes it, and it fails only when inflating finds
  // no stream there.
  const std::string un1 = uncompression({{0, 0}});
  // A recompression list that is only a count of 0.
  const std::string re0 = recompression({});
  const Case cases[] = {
      {"identity patch", gz(ok), kPlainBase, "ok abcdefgh"},
      {"bytes after the delta are ignored", gz(ok + "trailing"), kPlainBase, "ok abcdefgh"},
      {"not gzip", "GFbFv1_0 plain", kPlainBase, "Malformed: gzip decode failed: incorrect header check"},
      {"empty blob", "", kPlainBase, "Malformed: gzip decode failed: unexpected end of stream"},
      {"gzip cut short", gz(ok).substr(0, 20), kPlainBase, "Malformed: gzip decode failed: unexpected end of stream"},
      {"gzip then garbage", gz(ok) + "xy", kPlainBase, "Malformed: gzip decode failed: incorrect header check"},
      {"stream over its cap",
       gz(ok),
       kPlainBase,
       "LimitExceeded: decompressed patch stream exceeds the 100 byte cap",
       {.max_patch_stream = 100}},
      {"identifier cut", gz("GFbFv1_"), kPlainBase, "Malformed: truncated patch (identifier)"},
      {"other identifier", gz("GFbFv2_0" + ok.substr(8)), kPlainBase, "Malformed: bad patch identifier"},
      {"flags cut", gz(ok.substr(0, 11)), kPlainBase, "Malformed: truncated patch (flags)"},
      {"old size cut", gz(ok.substr(0, 19)), kPlainBase, "Malformed: truncated patch (delta-friendly old size)"},
      {"count cut", gz(kHead + std::string(2, '\0')), kPlainBase,
       "Malformed: truncated patch (uncompression instruction count)"},
      {"uncompression count over the cap",
       gz(kHead + be32(4)),
       kPlainBase,
       "LimitExceeded: uncompression range count 4 exceeds the cap",
       {.max_ranges = 3}},
      {"one count past the default cap", gz(kHead + be32(100'001)), kPlainBase,
       "LimitExceeded: uncompression range count 100001 exceeds the cap"},
      {"largest uncompression count", gz(kHead + be32(0xFFFFFFFF)), kPlainBase,
       "LimitExceeded: uncompression range count 4294967295 exceeds the cap"},
      {"count at the cap is read record by record", gz(kHead + be32(100'000) + be64(0) + be64(1)), kPlainBase,
       "Malformed: truncated patch (uncompression range offset)"},
      {"range length cut", gz(kHead + be32(1) + be64(0) + std::string(1, '\0')), kPlainBase,
       "Malformed: truncated patch (uncompression range length)"},
      {"uncompression range overflow", gz(kHead + be32(1) + be64(kU64Max) + be64(1)), kPlainBase,
       "Malformed: uncompression range overflow"},
      {"second range inside the first", gz(kHead + uncompression({{0, 4}, {3, 1}})), kPlainBase,
       "Malformed: uncompression ranges out of order or overlapping"},
      {"second range before the first", gz(kHead + uncompression({{4, 1}, {0, 1}})), kPlainBase,
       "Malformed: uncompression ranges out of order or overlapping"},
      {"recompression count cut", gz(kHead + uncompression({}) + std::string(1, '\0')), kPlainBase,
       "Malformed: truncated patch (recompression instruction count)"},
      {"recompression count over the cap",
       gz(kHead + uncompression({}) + be32(2)),
       kPlainBase,
       "LimitExceeded: recompression range count 2 exceeds the cap",
       {.max_ranges = 1}},
      {"recompression range overflow", gz(kHead + uncompression({}) + recompression({{kU64Max - 1, 2}})), kPlainBase,
       "Malformed: recompression range overflow"},
      {"recompression ranges overlap", gz(kHead + uncompression({}) + recompression({{0, 4}, {2, 4}})), kPlainBase,
       "Malformed: recompression ranges out of order or overlapping"},
      {"window id", gz(kHead + uncompression({}) + recompression({{0, 1, 1}})), kPlainBase,
       "Unsupported: compatibility window id 1"},
      {"level 0", gz(kHead + uncompression({}) + recompression({{0, 1, 0, 0}})), kPlainBase,
       "Malformed: recompression level 0 out of range"},
      {"level 10", gz(kHead + uncompression({}) + recompression({{0, 1, 0, 10}})), kPlainBase,
       "Malformed: recompression level 10 out of range"},
      {"strategy 1", gz(kHead + uncompression({}) + recompression({{0, 1, 0, 6, 1}})), kPlainBase,
       "Unsupported: recompression strategy 1"},
      {"nowrap 2", gz(kHead + uncompression({}) + recompression({{0, 1, 0, 6, 0, 2}})), kPlainBase,
       "Malformed: recompression nowrap 2 out of range"},
      {"settings cut after the window", gz(kHead + uncompression({}) + be32(1) + be64(0) + be64(1) + u8(0)), kPlainBase,
       "Malformed: truncated patch (recompression level)"},
      {"settings cut after the strategy",
       gz(kHead + uncompression({}) + be32(1) + be64(0) + be64(1) + u8(0) + u8(6) + u8(0)), kPlainBase,
       "Malformed: truncated patch (recompression nowrap)"},
      {"no delta record count", gz(kHead + uncompression({}) + re0), kPlainBase,
       "Malformed: truncated patch (delta record count)"},
      {"two delta records", gz(kHead + uncompression({}) + re0 + be32(2)), kPlainBase,
       "Malformed: delta record count 2 (v1 carries exactly one)"},
      {"no delta records", gz(kHead + uncompression({}) + re0 + be32(0)), kPlainBase,
       "Malformed: delta record count 0 (v1 carries exactly one)"},
      {"delta format cut", gz(kHead + uncompression({}) + re0 + be32(1)), kPlainBase,
       "Malformed: truncated patch (delta format)"},
      {"delta format 1", gz(kHead + uncompression({}) + re0 + be32(1) + u8(1)), kPlainBase,
       "Unsupported: delta format 1"},
      {"old work offset cut", gz(kHead + uncompression({}) + re0 + be32(1) + u8(0) + "1234567"), kPlainBase,
       "Malformed: truncated patch (old work offset)"},
      {"new work length cut", gz(kHead + uncompression({}) + re0 + be32(1) + u8(0) + std::string(24, '\0')), kPlainBase,
       "Malformed: truncated patch (new work length)"},
      {"delta length cut", gz(kHead + uncompression({}) + re0 + be32(1) + u8(0) + std::string(32, '\0')), kPlainBase,
       "Malformed: truncated patch (delta length)"},
      {"delta length overflow",
       gz(kHead + uncompression({}) + re0 + be32(1) + u8(0) + std::string(32, '\0') + be64(kU64Max)), kPlainBase,
       "Malformed: delta length overflow"},
      {"delta longer than the stream",
       gz(kHead + uncompression({}) + re0 + be32(1) + u8(0) + std::string(32, '\0') + be64(57) + identity_delta(8)),
       kPlainBase, "Malformed: delta overruns the patch stream"},
      {"range past the base", gz(container(uncompression({{4, 5}}), re0, identity_delta(8))), kPlainBase,
       "Malformed: uncompression range outside the base"},
      {"range past the end of the offsets", gz(container(uncompression({{kU64Max - 3, 1}}), re0, identity_delta(8))),
       kPlainBase, "Malformed: uncompression range outside the base"},
      {"zero-length range", gz(container(un1, re0, identity_delta(8))), kPlainBase,
       "Malformed: deflate decode failed: incomplete deflate stream"},
      {"range that is no deflate stream", gz(container(uncompression({{0, 8}}), re0, identity_delta(8))), kPlainBase,
       "Malformed: deflate decode failed: corrupt deflate stream"},
      {"deflate stream cut", gz(container(uncompression({{2, kStream - 3}}), re0, identity_delta(8))), kDeflatedBase,
       "Malformed: deflate decode failed: incomplete deflate stream"},
  };
  // identity_delta(8) is 56 bytes (16 signature, 8 new size, 24 triple, 8 addends), so a declared
  // delta length of 57 overruns the stream by one; a count of 100'000 equals the default cap, is
  // accepted, and fails only on the second record's absent offset.
  for (const Case& c : cases) EXPECT_EQ(applied(c), c.want) << c.name;
}

// The work cap bounds the inflated old image, the expected output, the bsdiff new size and the
// recompressed output; each row puts the cap just at or just short of one of them.
TEST(PatchRefusals, ImagesStayWithinTheirCaps) {
  const std::string re0 = recompression({});
  // One range over exactly the deflated stream inside kDeflatedBase.
  const std::string un = uncompression({{2, kStream}});
  const std::string ok = container(un, re0, identity_delta(kOldImage.size()));
  // 37 bytes: the old image, and with the identity delta the new one too.
  const std::uint64_t image = kOldImage.size();
  // Two tiny raw streams laid side by side, so one range's end is the next range's offset.
  const std::string kAb = deflated("ab", 6, -15);
  const std::string kCd = deflated("cd", 6, -15);
  // With the 37-byte image, a cap of 34 holds the gap "XX" but not the 33 inflated bytes after it,
  // a cap of 1 fails on the two-byte gap itself, and a cap of 36 takes 35 bytes and fails on the
  // tail "YY". The same cap of 36 with kOldImage as artifact fails earlier, on the expected output
  // size.
  const Case cases[] = {
      {"inflated", gz(ok), kDeflatedBase, "ok " + kOldImage},
      {"adjacent ranges",
       gz(container(uncompression({{0, kAb.size()}, {kAb.size(), kCd.size()}}), re0, identity_delta(4))), kAb + kCd,
       "ok abcd"},
      // The bytes after the first stream's end marker belong to its range
      // only: the second stream starts at its own offset.
      {"bytes after an end marker, then another range",
       gz(container(uncompression({{0, kAb.size() + 4}, {kAb.size() + 4, kCd.size()}}), re0, identity_delta(4))),
       kAb + "tail" + kCd, "ok abcd"},
      {"image exactly at the cap", gz(ok), kDeflatedBase, "ok " + kOldImage, {.max_work = image}},
      {"inflated range over the cap",
       gz(ok),
       kDeflatedBase,
       "LimitExceeded: inflated range exceeds the work cap",
       {.max_work = image - 3},
       "x"},
      {"gap before a range over the cap",
       gz(ok),
       kDeflatedBase,
       "LimitExceeded: delta-friendly image exceeds the 1 byte work cap",
       {.max_work = 1},
       "x"},
      {"tail after the last range over the cap",
       gz(ok),
       kDeflatedBase,
       "LimitExceeded: delta-friendly image exceeds the 36 byte work cap",
       {.max_work = image - 1},
       "x"},
      {"expected output over the cap",
       gz(ok),
       kDeflatedBase,
       "LimitExceeded: expected output 37 exceeds the 36 byte work cap",
       {.max_work = image - 1},
       kOldImage},
      {"bsdiff new size over the cap",
       gz(plain(delta(9, ""))),
       kPlainBase,
       "LimitExceeded: bsdiff new size 9 exceeds the work cap",
       {.max_work = 8},
       "x"},
      {"recompressed output over the cap",
       gz(container(uncompression({}), recompression({{0, 8}}), identity_delta(8))),
       kPlainBase,
       "LimitExceeded: recompressed output exceeds the 9 byte work cap",
       {.max_work = 9},
       "x"},
  };
  // A cap of 9 admits the 8-byte image and the bsdiff new size of 8, so in the last row only the
  // recompressed bytes of the 8-byte range, raw deflate at level 6, go over it.
  for (const Case& c : cases) EXPECT_EQ(applied(c), c.want) << c.name;
}

// The old image is built from the ranges read off the stream's first bytes
// before the whole stream is decoded; a failure is still the one the steps
// meet first in their order.
TEST(PatchRefusals, OldImageBeforeTheWholeStream) {
  const std::string re0 = recompression({});
  const std::string kAb = deflated("ab", 6, -15);
  // More ranges than the first megabyte of the stream holds.
  constexpr std::size_t kMany = 70'000;
  // Each of the 70'000 ranges takes a 16-byte record, 1'120'000 bytes of range table, more than
  // the 1'048'576 bytes of a mebibyte; the base is kAb repeated and the image "ab" repeated.
  std::string many_base, many_image;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> many_ranges;
  for (std::size_t i = 0; i < kMany; ++i) {
    // Each range starts where the previous stream ends, so the ranges stay adjacent and in order.
    many_ranges.emplace_back(many_base.size(), kAb.size());
    many_base += kAb;
    many_image += "ab";
  }
  const std::string many = container(uncompression(many_ranges), re0, identity_delta(many_image.size()));
  // Not a deflate stream in kPlainBase: inflating it would fail as corrupt, so any other message
  // below comes from a step that runs before it in order.
  const std::string bad_range = uncompression({{0, 8}});
  // A container whose delta record declares 57 bytes; followed by the 56-byte identity_delta(8),
  // the delta overruns the stream by one byte.
  const std::string overrun = kHead + bad_range + re0 + be32(1) + u8(0) + std::string(32, '\0') + be64(57);
  const Case cases[] = {
      {"ranges past the first megabyte", gz(many), many_base, "ok " + many_image},
      {"a bad range, then gzip garbage", gz(container(bad_range, re0, identity_delta(8))) + "xy", kPlainBase,
       "Malformed: gzip decode failed: incorrect header check"},
      {"a bad range, then a delta past the stream", gz(overrun + identity_delta(8)), kPlainBase,
       "Malformed: delta overruns the patch stream"},
      {"a bad range, then the stream over its cap",
       gz(container(bad_range, re0, identity_delta(8))),
       kPlainBase,
       "LimitExceeded: decompressed patch stream exceeds the 100 byte cap",
       {.max_patch_stream = 100},
       "x"},
  };
  // In each refusal row the bad range is already readable, yet the reported failure is the gzip,
  // stream-length or stream-cap one.
  for (const Case& c : cases) EXPECT_EQ(applied(c), c.want) << c.name;
}

// Each row alters one part of the bsdiff delta, from the signature and new size through the
// triples, addends and literals; zero-length triples still count toward the directive cap.
TEST(PatchRefusals, DeltasAreReadTripleByTriple) {
  const std::string re0 = recompression({});
  const std::string zeros8(8, '\0');
  // clang-format off
  const std::string kWrapBase("\x01\x80\xFF\x7F" "abc\x81" "efghi", 13);
  const std::string kWrapAddends("\xFF\x80\x01\x81" "\x01\x01\x7F\x00" "\x01\x01\x01\x01\x01", 13);
  const std::string kWrapped("\0\0\0\0" "bc\xE2\x81" "fghij", 13);
  // clang-format on
  const Case cases[] = {
      {"signature cut", gz(plain("ENDSLEY/BSDIFF4")), kPlainBase, "Malformed: truncated patch (bsdiff signature)"},
      {"other signature", gz(plain("BSDIFF40BSDIFF40" + bl(0))), kPlainBase, "Malformed: bad bsdiff signature"},
      {"new size cut", gz(plain("ENDSLEY/BSDIFF43" + bl(1).substr(0, 7))), kPlainBase,
       "Malformed: truncated patch (bsdiff long)"},
      {"negative new size", gz(plain(delta(-1, ""))), kPlainBase, "Malformed: negative bsdiff new size"},
      {"negative zero new size", gz(plain("ENDSLEY/BSDIFF43" + kNegativeZero)), kPlainBase,
       "Malformed: bsdiff negative zero"},
      {"empty new image reads no triple", gz(plain(delta(0, "anything"))), kPlainBase, "ok "},
      // Addends carry out of every byte of the first eight and are added
      // one by one after them; nothing carries into a neighbour.
      {"addends wrap modulo 256", gz(plain(delta(13, triple(13, 0, 0) + kWrapAddends))), kWrapBase, "ok " + kWrapped},
      {"negative zero seek", gz(plain(delta(8, bl(8) + bl(0) + kNegativeZero + zeros8))), kPlainBase,
       "Malformed: bsdiff negative zero"},
      {"triple cut", gz(plain(delta(8, bl(8) + bl(0)))), kPlainBase, "Malformed: truncated patch (bsdiff long)"},
      {"negative diff length", gz(plain(delta(8, triple(-1, 0, 0)))), kPlainBase,
       "Malformed: bsdiff directive out of range"},
      {"diff length past i32", gz(plain(delta(8, triple(kI32Max + 1, 0, 0)))), kPlainBase,
       "Malformed: bsdiff directive out of range"},
      {"negative extra length", gz(plain(delta(8, triple(0, -1, 0)))), kPlainBase,
       "Malformed: bsdiff directive out of range"},
      {"seek below i32", gz(plain(delta(8, triple(0, 1, kI32Min - 1)))), kPlainBase,
       "Malformed: bsdiff directive out of range"},
      {"seek past i32", gz(plain(delta(8, triple(0, 1, kI32Max + 1)))), kPlainBase,
       "Malformed: bsdiff directive out of range"},
      {"triple past the new size", gz(plain(delta(8, triple(4, 5, 0)))), kPlainBase,
       "Malformed: bsdiff directive overruns the new image"},
      {"next triple past the new size", gz(plain(delta(8, triple(4, 0, 0) + std::string(4, '\0') + triple(0, 5, 0)))),
       kPlainBase, "Malformed: bsdiff directive overruns the new image"},
      {"seek before the old image", gz(plain(delta(8, triple(2, 0, -3) + std::string(2, '\0')))), kPlainBase,
       "Malformed: bsdiff old offset out of range"},
      {"seek past the old image", gz(plain(delta(8, triple(2, 0, 7) + std::string(2, '\0')))), kPlainBase,
       "Malformed: bsdiff old offset out of range"},
      {"diff past the old image", gz(plain(delta(9, triple(9, 0, -9) + std::string(9, '\0')))), kPlainBase,
       "Malformed: bsdiff diff segment outside the old image"},
      {"addends cut", gz(plain(delta(8, triple(8, 0, 0) + std::string(3, '\0')))), kPlainBase,
       "Malformed: truncated patch (bsdiff addends)"},
      {"literals cut", gz(plain(delta(8, triple(0, 8, 0) + "lit"))), kPlainBase,
       "Malformed: truncated patch (bsdiff literals)"},
      {"directives over the cap",
       gz(plain(delta(8, triple(0, 0, 0) + triple(0, 0, 0) + triple(0, 0, 0)))),
       kPlainBase,
       "LimitExceeded: bsdiff directive count exceeds the cap of 2",
       {.max_directives = 2},
       "x"},
      {"addends, seeks and literals",
       gz(plain(delta(9, triple(2, 3, 4) + std::string("\x01\xFF", 2) + "LIT" + triple(2, 2, 0) +
                             std::string("\0\x02", 2) + "ZZ"))),
       kPlainBase, "ok baLITgjZZ"},
      {"triples end at the new size, bytes follow", gz(plain(identity_delta(8) + triple(1, 1, 1))), kPlainBase,
       "ok abcdefgh"},
  };
  // The mixed row traces as: triple(2, 3, 4) adds 0x01 and 0xFF to 'a' and 'b' giving "ba", copies
  // "LIT", and moves the old position from 2 to 6; triple(2, 2, 0) adds 0x00 and 0x02 to 'g' and
  // 'h' giving "gj", then copies "ZZ", nine bytes in all. Seeks apply after the diff: 2 - 3 falls
  // below 0 and 2 + 7 reaches 9, past the 8-byte base.
  for (const Case& c : cases) EXPECT_EQ(applied(c), c.want) << c.name;
}

// Gzip members in a row decode as one stream; exactly the cap passes.
TEST(PatchRefusals, GunzipJoinsMembersUpToTheCap) {
  // 14 + 0 + 13 = 27 decoded bytes across three members, the middle one empty.
  const std::string blob = gz("first member, ") + gz("") + gz("second member");
  const struct {
    std::uint64_t cap;
    std::string want;
  } cases[] = {
      {27, "ok first member, second member"},
      {26, "LimitExceeded: decompressed patch stream exceeds the 26 byte cap"},
      {0, "LimitExceeded: decompressed patch stream exceeds the 0 byte cap"},
      {std::numeric_limits<std::uint64_t>::max(), "ok first member, second member"},
  };
  // The cap is inclusive: 27 passes and 26 fails, and a cap of 0 fails once any byte is decoded.
  for (const auto& c : cases) EXPECT_EQ(shown(lp::patch_stream_gunzip(blob, c.cap)), c.want) << c.cap;
  // An empty member under a cap of 0 decodes to nothing and passes.
  EXPECT_EQ(shown(lp::patch_stream_gunzip(gz(""), 0)), "ok ");
}

// Each row is wrong in one digest or size, and the result is the digest or output check rather
// than a decoding error.
TEST(PatchRefusals, DigestsComeBeforeAnyDecoding) {
  const std::string blob = gz(plain(identity_delta(8)));
  const std::string blob_sha = launcher_core::crypto::sha256_hex(blob);
  const std::string base_sha = launcher_core::crypto::sha256_hex(kPlainBase);
  const std::string out_sha = launcher_core::crypto::sha256_hex("abcdefgh");
  // Not gzip, so any decoding step would refuse it; its own digest lets the blob check pass.
  const std::string garbage = "no gzip at all";
  const std::string garbage_sha = launcher_core::crypto::sha256_hex(garbage);
  const struct {
    std::string name;
    std::string blob;
    // Owned here: the expectation only views its texts.
    std::string blob_sha256, base_sha256;
    std::uint64_t output_size;
    std::string output_sha256;
    std::string want;
  } cases[] = {
      {"blob digest", blob, garbage_sha, base_sha, 8, out_sha, "PatchDigestMismatch: patch blob sha256 mismatch"},
      {"upper-case blob digest", blob, "F" + blob_sha.substr(1), base_sha, 8, out_sha,
       "PatchDigestMismatch: patch blob sha256 mismatch"},
      {"base digest before decoding a bad blob", garbage, garbage_sha, out_sha.substr(1) + "0", 8, out_sha,
       "BaseDigestMismatch: base from_hash mismatch"},
      {"output digest", blob, blob_sha, base_sha, 8, garbage_sha,
       "OutputMismatch: patched output size=8/sha256=" + out_sha + " does not match size=8/sha256=" + garbage_sha},
      {"output size", blob, blob_sha, base_sha, 9, out_sha,
       "OutputMismatch: patched output size=8/sha256=" + out_sha + " does not match size=9/sha256=" + out_sha},
  };
  // The base row passes garbage with its matching digest and a wrong base digest and gets a base
  // mismatch, not a gzip failure, so the base is checked before decoding. Output mismatch messages
  // give the produced size and digest first, then the expected ones.
  for (const auto& c : cases) {
    const lp::PatchExpectation expected{c.blob_sha256, c.base_sha256, c.output_size, c.output_sha256};
    EXPECT_EQ(shown(lp::patch_apply_file_by_file(kPlainBase, c.blob, expected, {})), c.want) << c.name;
  }
}

// An encoder that is not the producer's gives other bytes: here the patch
// asks for level 1 where the artifact was compressed at level 9.
TEST(PatchRefusals, OtherCompressedBytesAreAnOutputMismatch) {
  // Text with repeats, so levels 1 and 9 can give different deflate streams.
  const std::string plain_text = kHello + kHello + "and something else entirely, " + kHello;
  // The artifact as the producer compressed it, at level 9.
  const std::string produced = deflated(plain_text, 9, -15);
  // A recompression range over the whole text at level 1, raw (nowrap 1), and a delta that writes
  // the text as literals from an empty old image.
  const std::string blob = gz(container(uncompression({}), recompression({{0, plain_text.size(), 0, 1, 0, 1}}),
                                        delta(plain_text.size(), triple(0, plain_text.size(), 0) + plain_text)));
  const std::string level1 = deflated(plain_text, 1, -15);
  // If both levels gave the same bytes, the mismatch below could not arise.
  ASSERT_NE(level1, produced);
  // The expectation names the level 9 bytes, so the level 1 output fails only at the final size
  // and digest comparison.
  auto result =
      lp::patch_apply_file_by_file("", blob,
                                   {launcher_core::crypto::sha256_hex(blob), launcher_core::crypto::sha256_hex(""),
                                    produced.size(), launcher_core::crypto::sha256_hex(produced)},
                                   {});
  EXPECT_EQ(shown(result),
            fmt::format("OutputMismatch: patched output size={}/sha256={} does not match size={}/sha256={}",
                        level1.size(), launcher_core::crypto::sha256_hex(level1), produced.size(),
                        launcher_core::crypto::sha256_hex(produced)));
}

// A set cancel flag stops the patch before its first decoding step; the
// same patch without it applies.
TEST(PatchRefusals, ACancelStopsThePatchBetweenItsSteps) {
  // The same container as the inflated row of ImagesStayWithinTheirCaps: inflating the stream
  // inside kDeflatedBase gives kOldImage.
  const std::string blob =
      gz(container(uncompression({{2, kStream}}), recompression({}), identity_delta(kOldImage.size())));
  const std::string blob_sha = launcher_core::crypto::sha256_hex(blob);
  const std::string base_sha = launcher_core::crypto::sha256_hex(kDeflatedBase);
  const std::string output_sha = launcher_core::crypto::sha256_hex(kOldImage);
  const lp::PatchExpectation expected{blob_sha, base_sha, kOldImage.size(), output_sha};
  // The flag is passed by pointer; set before the call, it turns the result into the cancel
  // refusal.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(shown(lp::patch_apply_file_by_file(kDeflatedBase, blob, expected, {}, &cancel)),
            "Cancelled: patch cancelled");
  // Cleared, the same flag and patch give the full result, so the refusal above came from the flag
  // alone.
  cancel = false;
  EXPECT_EQ(shown(lp::patch_apply_file_by_file(kDeflatedBase, blob, expected, {}, &cancel)), "ok " + kOldImage);
}

}  // namespace
