// The gzip reader over files of one member, of several, and with what may
// or may not follow the last member, each read whole and a byte at a time.
#include "archives/gzip_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "selfupdate/archive_writer.hpp"

namespace {

namespace ar = launcher_core::archives;
using payload_test::gzip;

// Hands out at most `step` bytes a read, so that a member's end, the zeros
// after it and the next magic fall across reads.
class Trickle final : public ar::ByteSource {
 public:
  Trickle(std::string_view bytes, std::size_t step) : bytes_(bytes), step_(step) {}
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    return bytes_.read(buffer.first(std::min(buffer.size(), step_)));
  }

 private:
  ar::MemorySource bytes_;
  std::size_t step_;
};

// "ok <decoded>" or the reader's failure.
std::string decoded(std::string_view file, std::size_t step) {
  Trickle input(file, step);
  auto source = ar::GzipSource::open(input);
  if (!source) return "open: " + source.error();
  std::string out;
  std::array<char, 7> buffer;
  for (;;) {
    auto got = (*source)->read(buffer);
    if (!got) return got.error();
    if (*got == 0) return "ok " + out;
    out.append(buffer.data(), *got);
  }
}

TEST(GzipSource, ReadsEveryMemberAndOnlyZerosAfterTheLast) {
  const std::string one = gzip("first ");
  const std::string two = gzip("second");
  const std::string cut = "gzip decode failed: unexpected end of stream";
  const std::string trailing = "gzip decode failed: trailing data after the last member";
  std::string bad_check = two;
  bad_check[bad_check.size() - 8] ^= 1;
  const struct {
    const char* what;
    std::string file;
    std::string want;
  } cases[] = {
      {"one member", one, "ok first "},
      {"two members", one + two, "ok first second"},
      {"an empty member between", one + gzip("") + two, "ok first second"},
      {"zeros after the last member", one + two + std::string(5000, '\0'), "ok first second"},
      {"zeros between members", one + std::string(3, '\0') + two, trailing},
      {"other bytes after the last member", one + "garbage", trailing},
      {"a lone zero byte, then others", one + std::string(1, '\0') + "x", trailing},
      {"half a magic at the end", one + "\x1F", cut},
      {"a magic alone at the end", one + "\x1F\x8B", cut},
      {"a second member cut short", one + two.substr(0, two.size() - 3), cut},
      {"a second member failing its checksum", one + bad_check, "gzip decode failed: incorrect data check"},
      {"a second member of an unknown method", one + std::string("\x1F\x8B\x07\0\0\0\0\0\0\x03", 10),
       "gzip decode failed: unknown compression method"},
      {"nothing at all", "", cut},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
      EXPECT_EQ(decoded(c.file, step), c.want) << c.what << ", " << step << " bytes a read";
    }
  }
}

}  // namespace
