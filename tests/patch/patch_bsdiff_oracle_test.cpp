// Patches that Debian's bsdiff built at test time (make_patch.py lays its
// classic bzip2 blocks out again as the uncompressed delta and wraps it in
// the container): the delta applied here must give bspatch's output byte
// for byte, the inflated old image must be the one the producer diffed,
// and the whole patch must rebuild the new file, deflated ranges
// recompressed exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "crypto/sha256.hpp"
#include "patch/bsdiff_apply.hpp"
#include "patch/patch_apply.hpp"
#include "patch/patch_gunzip.hpp"
#include "patch/patch_header.hpp"
#include "patch/uncompress_ranges.hpp"
#include "patch_bytes.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lp = launcher_core::patch;
using tamctl_test::TempDir;

void store(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string script(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", TAMCTL_PATCH_SCRIPT};
  argv.insert(argv.end(), args.begin(), args.end());
  return tamctl_test::run_for_output(argv);
}

std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Builds the patch from `old_path` to `new_path` in `dir`/out and checks it
// against bspatch and against the new file. Returns make_patch.py's summary.
std::string check_patch(const TempDir& dir, const std::string& old_path, const std::string& new_path) {
  const std::string out = dir / "out";
  const std::string summary = script({"build", old_path, new_path, out});
  const std::string bspatched = out + "/bspatch.out";
  EXPECT_EQ(tamctl_test::run_to_exit({"bspatch", out + "/old.image", bspatched, out + "/classic.bsdiff"}), 0);

  const std::string base = tamctl_test::read_text(old_path);
  const std::string wanted = tamctl_test::read_text(new_path);
  const std::string blob = tamctl_test::read_text(out + "/patch.gz");
  const std::string old_image = tamctl_test::read_text(out + "/old.image");

  // The delta alone, beside bspatch.
  auto applied = lp::bsdiff_apply(old_image, tamctl_test::read_text(out + "/delta.bin"), {});
  EXPECT_TRUE(applied) << applied.error().message;
  if (applied) {
    EXPECT_TRUE(applied->view() == tamctl_test::read_text(bspatched)) << "bsdiff_apply differs from bspatch";
  }

  // The old image, as the producer inflated it.
  auto stream = lp::patch_stream_gunzip(blob, std::uint64_t{1} << 30);
  EXPECT_TRUE(stream);
  if (stream) {
    auto header = lp::patch_header_parse(stream->view(), 100'000);
    EXPECT_TRUE(header);
    if (header) {
      auto image = lp::patch_uncompress_ranges(base, header->uncompression_ranges, std::uint64_t{2} << 30);
      EXPECT_TRUE(image && image->view() == old_image) << "the old image differs from the producer's";
    }
  }

  // The whole patch.
  const std::string blob_sha = launcher_core::crypto::sha256_hex(blob);
  const std::string base_sha = launcher_core::crypto::sha256_hex(base);
  const std::string wanted_sha = launcher_core::crypto::sha256_hex(wanted);
  const lp::PatchExpectation expected{blob_sha, base_sha, wanted.size(), wanted_sha};
  auto result = lp::patch_apply_file_by_file(base, blob, expected, {});
  EXPECT_TRUE(result) << result.error().message;
  if (result) {
    EXPECT_TRUE(result->view() == wanted) << "the patched file differs from the new file";
  }
  auto released = lp::patch_apply_releasing_base(base, blob, expected, {});
  EXPECT_TRUE(released && released->view() == wanted) << "with the base handed over, the patched file differs";
  return summary;
}

TEST(PatchBsdiffOracle, SmallFilesWithoutDeflatedRanges) {
  const std::string text = "The quick brown fox jumps over the lazy dog. ";
  std::string many;
  for (int i = 0; i < 400; ++i) many += text + std::to_string(i * 7919) + "\n";
  std::string edited = many;
  edited.replace(1000, 300, "an edit in the middle");
  edited.insert(0, "a new first line\n");
  const std::string random = noise(100'000, 1);
  std::string random_edited = random.substr(0, 40'000) + noise(5'000, 2) + random.substr(30'000);
  const struct {
    std::string name, old_bytes, new_bytes;
  } cases[] = {
      {"one byte each", "a", "b"},          {"same file", many, many},
      {"edited text", many, edited},        {"text shrinks to a line", many, text},
      {"a line grows to text", text, many}, {"random bytes moved and replaced", random, random_edited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    store(dir / "old", c.old_bytes);
    store(dir / "new", c.new_bytes);
    EXPECT_EQ(check_patch(dir, dir / "old", dir / "new"),
              "{\"uncompression\": 0, \"recompression\": 0, \"levels\": [], \"old_image\": " +
                  std::to_string(c.old_bytes.size()) + ", \"new_image\": " + std::to_string(c.new_bytes.size()) +
                  "}\n");
  }
}

// A zlib-wrapped stream at level 9 and a raw one at level 1 among plain
// bytes: both wrappers and two levels recompressed.
TEST(PatchBsdiffOracle, ZlibAndRawStreams) {
  TempDir dir;
  script({"zlib-pair", dir.path()});
  const std::string summary = check_patch(dir, dir / "old.bin", dir / "new.bin");
  EXPECT_NE(summary.find("\"uncompression\": 2, \"recompression\": 2, \"levels\": [1, 9]"), std::string::npos)
      << summary;
}

// A multi-megabyte JAR-like file: deflated members at several levels,
// stored members, members changed, removed and added.
TEST(PatchBsdiffOracle, JarLikeFile) {
  TempDir dir;
  script({"jar-pair", dir.path(), "3000", "11"});
  const std::string summary = check_patch(dir, dir / "old.jar", dir / "new.jar");
  EXPECT_NE(summary.find("\"levels\": [1, 6"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("\"recompression\": 0,"), std::string::npos) << summary;
}

}  // namespace
