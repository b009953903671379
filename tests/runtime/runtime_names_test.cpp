// The runtime file name rule, the enclosure of raw ZIP names, the
// normalisation of member names and the member limits, as tables.
#include <gtest/gtest.h>

#include "catalog/runtime_descriptor.hpp"
#include "runtime/archive_member_name.hpp"
#include "runtime/runtime_member_limits.hpp"

namespace {

namespace rt = launcher_core::runtime;

// Cases are ordered so that checks run segment by segment and the first failing segment's reason
// wins. "a//.." fails on its empty second segment before reaching "..". "a/../" fails on ".."
// before its trailing empty segment. A 129-colon segment reports its length, not the colon. Device
// names match on the stem before a dot or a space, so CON.txt and "nul .txt" are refused but
// CONSOLE.txt is not. COM0 and COM10 pass while COM1 and COM¹ are refused.
TEST(RuntimeFileName, RefusesWithTheFirstFailingReason) {
  const struct {
    std::string name;
    std::string want;  // "ok" or the reason
  } cases[] = {
      {"lib/server/jvm.dll", "ok"},
      {"legal/java.base/LICENSE", "ok"},
      {"lib/a $dollar and space/x", "ok"},
      {"bin/jävä", "ok"},
      {"lib/CONSOLE.txt", "ok"},
      {"lib/COM0", "ok"},
      {"lib/COM10", "ok"},
      {std::string(128, 'a'), "ok"},
      {"", "empty runtime file name"},
      {std::string(513, 'a'), "runtime file name exceeds 512 bytes"},
      {std::string("a\0b", 3), "runtime file name contains NUL"},
      {"bin\\java", "runtime file name contains backslash"},
      {"/bin/java", "runtime file name is absolute"},
      {"C:bin", "runtime file name carries a drive prefix"},
      {"c:/bin", "runtime file name carries a drive prefix"},
      {"./bin", "runtime file name escapes its scope"},
      {"bin/../java", "runtime file name escapes its scope"},
      {"bin//java", "runtime file name has an empty segment"},
      {"bin/", "runtime file name has an empty segment"},
      {"a//..", "runtime file name has an empty segment"},
      {"a/../", "runtime file name escapes its scope"},
      {std::string(129, 'a'), "runtime file segment exceeds 128 bytes"},
      {"lib/" + std::string(129, ':'), "runtime file segment exceeds 128 bytes"},
      {"lib/a:b", "runtime file segment contains a colon"},
      {"lib/java.", "runtime file segment has a hostile trailing dot/space"},
      {"lib/java ", "runtime file segment has a hostile trailing dot/space"},
      {"lib/CON.txt", "runtime file name uses a device name"},
      {"lib/con", "runtime file name uses a device name"},
      {"lib/COM1.dll", "runtime file name uses a device name"},
      {"lib/lpt9", "runtime file name uses a device name"},
      {"lib/nul .txt", "runtime file name uses a device name"},
      {"lib/COM\xC2\xB9", "runtime file name uses a device name"},
      {"aux/x", "runtime file name uses a device name"},
  };
  for (const auto& c : cases) {
    namespace c_ = launcher_core::catalog;
    auto result = c_::validate_runtime_file_name(c.name);
    // Refusals are expected as UnsafeFilename; any other error falls back to its plain message, so
    // it still fails the comparison visibly.
    const auto* unsafe = result ? nullptr : result.error().get_if<c_::CatalogError::UnsafeFilename>();
    EXPECT_EQ(result ? std::string("ok") : unsafe ? unsafe->reason : result.error().message(), c.want) << c.name;
  }
}

// The member check wraps the file-name reason in two prefixes, "archive member rejected" and
// "artifact name rejected", under resolve_runtime's invalid-argument form.
TEST(RuntimeFileName, ArchiveMemberRefusalNamesTheReason) {
  auto refused = rt::check_archive_member_name("../evil");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid argument for 'resolve_runtime': archive member rejected: artifact name rejected: runtime file "
            "name escapes its scope");
  EXPECT_TRUE(rt::check_archive_member_name("jdk/bin/java"));
}

// Backslashes become slashes. Then a directory member loses exactly one trailing slash, so "jdk//"
// keeps one. A file member keeps its slash as given.
TEST(ArchiveMemberName, NormalisesSeparatorsAndOneTrailingSlash) {
  const struct {
    std::string raw;
    rt::MemberShape shape;
    std::string want;
  } cases[] = {
      {"jdk\\bin\\java.exe", rt::MemberShape::file, "jdk/bin/java.exe"},
      {"jdk/bin/", rt::MemberShape::directory, "jdk/bin"},
      {"jdk\\bin\\", rt::MemberShape::directory, "jdk/bin"},
      {"jdk//", rt::MemberShape::directory, "jdk/"},
      {"jdk/", rt::MemberShape::file, "jdk/"},
      {"jdk", rt::MemberShape::directory, "jdk"},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::normalise_archive_member_name(c.raw, c.shape), c.want) << c.raw;
}

TEST(ArchiveMemberName, ZipNamesStayInsideTheArchive) {
  const struct {
    std::string raw;
    bool enclosed;
  } cases[] = {
      {"jdk/bin/java", true},
      {"jdk\\bin\\java", true},
      {"jdk/../evil", true},
      {"./jdk", true},
      {"", true},
      {"../evil", false},
      {"jdk/../../evil", false},
      {"jdk\\..\\..\\evil", false},
      {"/evil", false},
      {"\\evil", false},
      {"C:/evil", false},
      {"c:evil", false},
      {"\\\\server\\share\\evil", false},
      {"//server/share/evil", false},
      {"\\\\?\\C:\\evil", false},
      {std::string("jdk/\0evil", 9), false},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::zip_member_name_enclosed(c.raw), c.enclosed) << c.raw;
}

// The member count is checked first, so 10,000 admitted members refuse even an oversized member by
// count. The per-member 1 GiB size comes next, then the 4 GiB running total. A count or size
// refusal leaves `total` unchanged. A total refusal still raises it: 4 GiB + 1 = 4294967297, which
// exceeds 4294967296.
TEST(RuntimeMemberLimits, CountSizeAndRunningTotalInThatOrder) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const struct {
    std::uint64_t size, admitted, total_before;
    std::string want;
    std::uint64_t total_after;
  } cases[] = {
      {kGiB, 0, 0, "ok", kGiB},
      {kGiB + 1, 0, 0, "runtime member size 1073741825 exceeds the 1073741824 byte limit", 0},
      {1, 9'999, 0, "ok", 1},
      {1, 10'000, 0, "runtime member count exceeds the 10000 file limit", 0},
      {kGiB + 1, 10'000, 0, "runtime member count exceeds the 10000 file limit", 0},
      {kGiB, 4, 3 * kGiB, "ok", 4 * kGiB},
      {1, 4, 4 * kGiB, "runtime output 4294967297 exceeds the 4294967296 byte limit", 4 * kGiB + 1},
      {0, 0, 0, "ok", 0},
  };
  for (const auto& c : cases) {
    std::uint64_t total = c.total_before;
    auto result = rt::admit_runtime_member(c.size, c.admitted, total);
    if (result) {
      EXPECT_EQ("ok", c.want);
    } else {
      // Every refusal must be an InvalidArgument attributed to resolve_runtime; the message alone
      // carries which limit was hit.
      const auto* refused = result.error().get_if<launcher_core::protocol::CoreError::InvalidArgument>();
      ASSERT_NE(refused, nullptr);
      EXPECT_EQ(refused->command, "resolve_runtime");
      EXPECT_EQ(refused->message, c.want);
    }
    // The running total is compared on both paths, pinning when admit_runtime_member updates it.
    EXPECT_EQ(total, c.total_after) << c.want;
  }
}

}  // namespace
