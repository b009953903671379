// The artifact name grammar, test by test in its order, and the reserved
// device names. The Windows rules hold on every platform: documents are
// shared by all of them.
#include "catalog/artifact_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog_outcome.hpp"

namespace {

namespace c = launcher_core::catalog;
using c::CatalogError;

// Each refused name also fails every test after the one it expects, so its reason shows which test
// ran first: "/" plus 512 backslashes is 513 bytes and is refused for length, not for its
// backslashes or its leading slash. Segments are tested one at a time, every test on one segment
// before the next. That is why "app//.." reports the empty segment before the "..", and "con/a b"
// reports the device name before the space.
TEST(ArtifactName, RefusesAtTheFirstFailingTestInOrder) {
  // One byte past the 128-byte segments that pass. The passing four-segment name is
  // 128+1+127+1+127+1+127 = 512 bytes, the longest whole name accepted.
  const std::string long_segment(129, 'a');
  const struct {
    std::string name;
    // When set, this text is checked twice: as the data inside the error and as the tail of its
    // message.
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"app/client.jar", nullptr},
      {"lib/native-1.2_x/lib.so", nullptr},
      {"console.txt", nullptr},
      {"a.con", nullptr},
      {"COM10", nullptr},
      {"LPT0.txt", nullptr},
      {"nul-device", nullptr},
      {".hidden", nullptr},
      {std::string(128, 'a') + "/" + std::string(128, 'b'), nullptr},
      {std::string(128, 'a') + "/" + std::string(127, 'b') + "/" + std::string(127, 'c') + "/" + std::string(127, 'd'),
       nullptr},
      // 1-6: the whole name, each also failing every later test
      {"", "empty artifact name"},
      {std::string(513, 'a'), "artifact name exceeds 512 bytes"},
      {"/" + std::string(512, '\\'), "artifact name exceeds 512 bytes"},
      {std::string("C:/a\0\\b", 7), "artifact name contains NUL"},
      {"C:\\app\\x", "artifact name contains backslash"},
      {"app\\x", "artifact name contains backslash"},
      {"/C:/app", "artifact name is absolute"},
      {"/app", "artifact name is absolute"},
      {"//server/share", "artifact name is absolute"},
      {"C:app", "artifact name carries a drive prefix"},
      {"z:../x", "artifact name carries a drive prefix"},
      // 7-13: segment by segment, every test on one segment before the next
      {"app/../x", "artifact name escapes its scope"},
      {"./app", "artifact name escapes its scope"},
      {"..", "artifact name escapes its scope"},
      {"app//x", "artifact name has an empty segment"},
      {"app/", "artifact name has an empty segment"},
      {"app//..", "artifact name has an empty segment"},
      {"a:b", "artifact name carries a drive prefix"},
      {"ab:c", "artifact name contains a colon (ADS/drive)"},
      {"app/file.txt:stream", "artifact name contains a colon (ADS/drive)"},
      {"1:x", "artifact name contains a colon (ADS/drive)"},
      {long_segment + "/..", "artifact name segment is outside the portable ASCII grammar"},
      {"app/" + long_segment, "artifact name segment is outside the portable ASCII grammar"},
      {"app/my file.jar", "artifact name segment is outside the portable ASCII grammar"},
      {"app/caf\xC3\xA9.jar", "artifact name segment is outside the portable ASCII grammar"},
      {"app/a*b", "artifact name segment is outside the portable ASCII grammar"},
      {"app/name.", "artifact name segment is outside the portable ASCII grammar"},
      {"app./x", "artifact name segment is outside the portable ASCII grammar"},
      {"con.txt", "artifact name uses a device name"},
      {"Com1", "artifact name uses a device name"},
      {"lpt9.log", "artifact name uses a device name"},
      {"NUL", "artifact name uses a device name"},
      {"app/aux.tar.gz", "artifact name uses a device name"},
      {"prn/x", "artifact name uses a device name"},
      {"con/a b", "artifact name uses a device name"},
  };
  for (const auto& k : cases) {
    auto checked = c::validate_artifact_name(k.name);
    if (k.reason == nullptr) {
      // On a wrong refusal, shown prints the error's code and message instead of a bare false.
      EXPECT_TRUE(checked) << k.name << ": " << catalog_test::shown(checked);
      continue;
    }
    // ASSERT ends the test at a wrongly accepted name, since error() below needs a failed result.
    ASSERT_FALSE(checked) << k.name;
    // Equality covers the variant and both of its fields, so the refused name must come back byte
    // for byte, embedded NUL included.
    EXPECT_EQ(checked.error(), CatalogError(CatalogError::UnsafeFilename{k.name, k.reason})) << k.name;
    EXPECT_EQ(checked.error().message(), std::string("artifact name rejected: ") + k.reason) << k.name;
  }
}

// Reserved stems match in any case. After COM or LPT, only the digits 1 to 9 and the three byte
// sequences marked true count, so 0, 10, a bare prefix and the other sequences are ordinary. The
// stem is judged exactly as given, so a trailing space or a leading letter makes it ordinary.
TEST(ArtifactName, KnowsTheReservedDeviceNames) {
  const struct {
    const char* stem;
    bool reserved;
  } cases[] = {
      {"CON", true},
      {"con", true},
      {"Prn", true},
      {"aux", true},
      {"nUl", true},
      {"COM1", true},
      {"com9", true},
      {"LPT1", true},
      {"lpt9", true},
      {"COM\xC2\xB9", true},
      {"lpt\xC2\xB2", true},
      {"COM\xC2\xB3", true},
      {"COM0", false},
      {"LPT0", false},
      {"COM10", false},
      {"COM", false},
      {"CONSOLE", false},
      {"COM\xC2\xB4", false},
      {"COM\xE2\x81\xB4", false},
      {"", false},
      {"CON ", false},
      {"xCON", false},
  };
  for (const auto& k : cases) EXPECT_EQ(c::is_reserved_device_name(k.stem), k.reserved) << k.stem;
  // device_stem keeps what precedes the first dot, so "a.b.c" gives "a", and drops trailing
  // spaces, as "nul ." and "con  " show. is_reserved_device_name alone still returns false for
  // "CON " above, so it does no such trimming.
  EXPECT_EQ(c::device_stem("con.txt"), "con");
  EXPECT_EQ(c::device_stem("aux"), "aux");
  EXPECT_EQ(c::device_stem("a.b.c"), "a");
  EXPECT_EQ(c::device_stem("nul ."), "nul");
  EXPECT_EQ(c::device_stem("con  "), "con");
}

}  // namespace
