// SHA-256 against the published test vectors, whole and streamed.
#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/lower_hex.hpp"

namespace {

namespace c = launcher_core::crypto;

// Each vector goes through both the hex-returning call and the raw digest rendered by lower_hex,
// so the two entry points must agree; the million-'a' input covers many blocks in one call.
TEST(Sha256, MatchesTheStandardVectors) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c::sha256_hex(k.input), k.hex);
    EXPECT_EQ(launcher_core::text::lower_hex(c::sha256(k.input)), k.hex);
  }
}

TEST(Sha256, StreamedInPiecesGivesTheSameDigestAndStartsOver) {
  // 100,003 bytes are fed as 24 full 4,096-byte slices and then a 1,699-byte tail, because substr
  // clamps the count at the end; the total is not a multiple of 64, so the last block is partial.
  const std::string text(100'003, 'q');
  c::Sha256 hash;
  for (std::size_t at = 0; at < text.size(); at += 4'096) hash.update(std::string_view(text).substr(at, 4'096));
  EXPECT_EQ(hash.finish(), c::sha256(text));
  // After finish the same object starts over: "abc" alone gives its standard digest, and a finish
  // with no new input gives the empty-string digest.
  hash.update("abc");
  EXPECT_EQ(launcher_core::text::lower_hex(hash.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash.finish(), c::sha256(""));
}

}  // namespace
