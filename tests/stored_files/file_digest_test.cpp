// The digest of a held file against the published SHA-256 test vectors and
// against `sha256sum` over files that end around the 64 KiB read buffer;
// and what it refuses to hash.
#include "stored_files/file_digest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cap_dir/cap_bind.hpp"
#include "crypto/sha256.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace cd = launcher_core::cap_dir;
namespace sf = launcher_core::stored_files;
using tamctl_test::TempDir;

void store(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Returns either "size digest" or the failure text with the bound directory's path shown as D, so
// one string comparison checks both success and refusal. For example, the "abc" file gives "3 "
// followed by its digest.
std::string digest_of(const cd::CapDir& dir, const std::string& relative) {
  auto digest = sf::verify_file_digest(dir, relative);
  if (!digest) return tamctl_test::with_d(digest.error().display(), dir.path());
  return std::to_string(digest->size) + " " + digest->digest;
}

// Binding goes through the given layer, so a test can pass the real POSIX layer or a
// FaultFileSystem wrapping it and have every later operation on the handle pass through that
// layer.
cd::CapDir bound(platform::FileSystem& layer, const std::string& path) {
  auto dir = cd::cap_bind_path(layer, path);
  EXPECT_TRUE(dir) << dir.error().message();
  return std::move(*dir);
}

// The inputs are the empty file, a one-block message, the 56-byte message that needs a second
// padding block, the 112-byte message, and a million bytes that take many buffer-sized reads.
TEST(FileDigest, MatchesThePublishedSha256Vectors) {
  const struct {
    std::string bytes;
    std::string digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  TempDir tmp;
  // Each file is named by its index in the table, so every digest maps back to its own expected
  // entry.
  for (std::size_t i = 0; i < std::size(vectors); ++i) store(tmp / std::to_string(i), vectors[i].bytes);
  const cd::CapDir dir = bound(platform::posix_file_system(), tmp.path());
  for (std::size_t i = 0; i < std::size(vectors); ++i) {
    // The expected size is the byte length, so the empty file must give "0 " and a digest: an
    // empty file is hashed, not refused.
    EXPECT_EQ(digest_of(dir, std::to_string(i)), std::to_string(vectors[i].bytes.size()) + " " + vectors[i].digest);
  }
}

// An independent tool over files whose ends fall before, on and after the
// edges of the read buffer.
TEST(FileDigest, AgreesWithSha256sumAroundTheReadBuffer) {
  TempDir tmp;
  // 55 and 56 straddle the point where the 8-byte length no longer fits in the last 64-byte block
  // (55 + 1 + 8 = 64). 64 is exactly one block. 65,535, 65,536 and 65,537 sit on the edge of the
  // 64 KiB buffer. 131,072 is two full buffers. The last two leave odd tails.
  const std::size_t sizes[] = {1, 55, 56, 64, 65'535, 65'536, 65'537, 131'072, 200'003, 1'048'576 + 17};
  // A fixed seed makes the content the same on every run. The unsigned arithmetic wraps modulo
  // 2^32, and only the top byte of the state is used.
  std::uint32_t state = 12345;
  // Every file goes into one command, so sha256sum runs once and prints one line per file.
  std::string command = "sha256sum";
  for (const std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
      state = state * 1'103'515'245u + 12'345u;
      b = static_cast<char>(state >> 24);
    }
    const std::string name = "f" + std::to_string(size);
    store(tmp / name, bytes);
    command += " " + (tmp / name);
  }
  std::map<std::string, std::string> expected;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string digest, path;
    fields >> digest >> path;
    // The map is keyed by bare file name, so the lookup below does not depend on the temporary
    // directory's path.
    expected[fs::path(path).filename()] = digest;
  }
  // A zero exit status means sha256sum read every file. The size check then rules out a missing or
  // doubled line.
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_EQ(expected.size(), std::size(sizes));
  const cd::CapDir dir = bound(platform::posix_file_system(), tmp.path());
  for (const std::size_t size : sizes) {
    const std::string name = "f" + std::to_string(size);
    EXPECT_EQ(digest_of(dir, name), std::to_string(size) + " " + expected[name]) << name;
  }
}

// A hashed read with a copy writes each piece it hashes, in one pass; with
// a limit it stops one byte past it, so a caller knows the file is larger
// without reading the rest; a failed write says it was the copy's end.
TEST(FileDigest, AHashedReadCopiesWhatItHashesAndStopsOneBytePastItsLimit) {
  // 150,000 bytes is more than two 64 KiB buffers (131,072), so a whole read takes three reads,
  // and the 70,000 limit falls inside the second one.
  TempDir tmp;
  const std::string bytes = [] {
    std::string text;
    for (int i = 0; i < 150'000; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
  }();
  store(tmp / "f", bytes);
  const struct {
    const char* what;
    std::uint64_t limit;
    // With a limit below the size, this is limit + 1. With a limit at or above the size, it is the
    // size, because there is no byte past the end to read.
    std::size_t read;  // bytes read, hashed and copied
  } cases[] = {
      {"the whole file", sf::kWholeFile, bytes.size()},
      {"a limit at its size", bytes.size(), bytes.size()},
      {"a limit below it", 70'000, 70'001},
  };
  const cd::CapDir dir = bound(platform::posix_file_system(), tmp.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case opens the source afresh, so it reads from offset 0. The copy is removed at the end
    // of the case so the next case can create it again.
    auto from = dir.handle().open_file("f", platform::FileAccess::read);
    auto to = dir.handle().create_file("copy", platform::kPrivateFileMode);
    ASSERT_TRUE(from && to);
    // The source stays owned by the test. The copy is passed as a plain pointer, so the test can
    // still close it and read it back afterwards.
    auto seen = sf::hash_open_file(**from, c.limit, to->get());
    ASSERT_TRUE(seen);
    ASSERT_TRUE((*to)->close());
    EXPECT_EQ(seen->size, c.read);
    // The digest matches the same prefix that was copied, including the one byte past the limit,
    // so the extra byte is hashed as well as read.
    EXPECT_EQ(seen->digest, launcher_core::crypto::sha256_hex(bytes.substr(0, c.read)));
    EXPECT_EQ(tamctl_test::read_text(tmp / "copy"), bytes.substr(0, c.read));
    fs::remove(tmp / "copy");
  }

  platform::FaultFileSystem faulty(platform::posix_file_system());
  const cd::CapDir held = bound(faulty, tmp.path());
  auto from = held.handle().open_file("f", platform::FileAccess::read);
  auto to = held.handle().create_file("copy", platform::kPrivateFileMode);
  ASSERT_TRUE(from && to);
  // The failure is armed only after the open and the create have succeeded, so the fault hits the
  // copy's writes and not the setup.
  faulty.fail_always("write ", ENOSPC);
  auto failed = sf::hash_open_file(**from, sf::kWholeFile, to->get());
  ASSERT_FALSE(failed);
  // Side tells a failed copy write apart from a failed source read.
  EXPECT_EQ(failed.error().side, sf::HashedReadFailure::Side::write);
  EXPECT_TRUE(failed.error().error.message().ends_with("No space left on device")) << failed.error().error.message();
}

TEST(FileDigest, RefusesWhatIsNotASingleRegularFileAndReportsReadFailures) {
  TempDir tmp;
  fs::create_directory(tmp / "sub");
  store(tmp / "sub/f", "bytes");
  // The hard link gives sub/f a second name, so "twin" is a regular file that is refused as
  // Hardlink.
  fs::create_hard_link(tmp / "sub/f", tmp / "twin");
  const cd::CapDir dir = bound(platform::posix_file_system(), tmp.path());
  const struct {
    const char* relative;
    std::string expected;
  } cases[] = {
      {"twin", "io error: verify read failed: refusing non-regular file Hardlink at D/twin"},
      {"missing", "io error: verify read failed: stat D/missing: No such file or directory"},
      {"nowhere/f", "io error: verify read failed: no regular directory at D/nowhere"},
      {"../f", "io error: verify read failed: artifact path escapes its root: ../f"},
  };
  // The cases cover, in order: a hard-linked file, a missing name, a missing parent directory, and
  // a path that leaves the root.
  for (const auto& c : cases) EXPECT_EQ(digest_of(dir, c.relative), c.expected) << c.relative;

  // A read that fails midway.
  fs::remove(tmp / "twin");
  // 200,000 bytes is more than two 64 KiB reads (131,072), so the digest needs a second read to
  // fault.
  store(tmp / "big", std::string(200'000, 'x'));
  platform::FaultFileSystem faulty(platform::posix_file_system());
  const cd::CapDir held = bound(faulty, tmp.path());
  // After the reset the operation log holds only the digest's own operations, so positions counted
  // below match those of the armed run.
  faulty.reset();
  ASSERT_EQ(digest_of(held, "big").substr(0, 7), "200000 ");
  std::size_t second_read = 0;
  const auto ops = faulty.operations();
  // second_read is the 1-based position of the second "read " entry in the log, which is the
  // numbering that arm takes.
  for (std::size_t i = 0, reads = 0; i < ops.size(); ++i) {
    if (ops[i].starts_with("read ") && ++reads == 2) second_read = i + 1;
  }
  ASSERT_NE(second_read, 0u);
  // The log is reset again so the armed position counts from the same start as the clean run.
  faulty.reset();
  faulty.arm({second_read, platform::FaultFileSystem::FaultKind::fail, EIO});
  // The first read succeeds and the second fails, so a failure partway through is reported as an
  // error rather than giving a short digest.
  EXPECT_EQ(digest_of(held, "big"), "io error: verify read failed: read D/big: Input/output error");
}

}  // namespace
