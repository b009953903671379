// Strict standard base64: one text for one byte string.
#include "text/base64.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "text/white_space.hpp"

namespace {

using launcher_core::text::decode_base64;

TEST(Base64, DecodesCanonicalTextOnly) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"Zg", std::nullopt},      // padding missing
      {"Zh==", std::nullopt},    // stray bits after the last byte
      {"Zm9=", std::nullopt},    // stray bits after the last byte
      {"Zg=a", std::nullopt},    // padding inside
      {"Z===", std::nullopt},    // too much padding
      {"Zm9v\n", std::nullopt},  // white space is not base64
      {"Zm-_", std::nullopt},    // the URL alphabet is another one
  };
  for (const auto& c : cases) {
    auto bytes = decode_base64(c.text);
    EXPECT_EQ(bytes ? std::optional<std::string>(*bytes) : std::nullopt, c.bytes) << c.text;
  }
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  using launcher_core::text::trim_white_space;
  EXPECT_EQ(trim_white_space(" \t\xE2\x80\x83x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // a zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("x\xFF "), "x\xFF");
  EXPECT_TRUE(launcher_core::text::is_blank("\xC2\xA0\r\n"));
  EXPECT_FALSE(launcher_core::text::is_blank(" . "));
}

}  // namespace
