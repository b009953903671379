// The sources a migration can be pointed at: source kinds, legacy homes by
// their exact names, the scan of the user's home and the registered
// launchers.
#include "migrate/migration_sources.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "migration_owner_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace migrate = launcher_core::migrate;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::SourceKind;
using migrate::HomeClass;
using migrate::MigrationTarget;
using migrate::StaffHome;
using migrate_test::refused;

// path_final_name reads the last component the way the path itself reads: a trailing slash or a
// trailing "." still gives the directory's name. A root, a path ending in "..", a lone "." and the
// empty path give no name at all. "/home/.." is not resolved to a parent, so it yields nothing
// rather than "home".
TEST(MigrationSources, TheLastNameOfAPathIsReadAsThePathReadsIt) {
  const struct {
    const char* path;
    std::optional<std::string_view> name;
  } cases[] = {
      {"/home/u/.tamselopenplay", ".tamselopenplay"},
      {"/home/u/.tamselopenplay/", ".tamselopenplay"},
      {"/home/u/.tamselopenplay/.", ".tamselopenplay"},
      {"relative", "relative"},
      {"/", std::nullopt},
      {"/home/..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(migrate::path_final_name(c.path), c.name) << c.path;
}

// Parsing is exact. A different case, a trailing space, the underscore spelling and the empty word
// are all refused. The refusal quotes the word as given and names the two accepted spellings.
TEST(MigrationSources, SourceKindsAreTheTwoWordsExactly) {
  EXPECT_EQ(migrate::migration_source_kind_parse("client-data"), SourceKind::client_data);
  EXPECT_EQ(migrate::migration_source_kind_parse("installed-launcher"), SourceKind::installed_launcher);
  for (const char* word : {"Client-Data", "client-data ", "", "client_data"}) {
    EXPECT_EQ(migrate::migration_source_kind_parse(word),
              std::unexpected(refused(
                  fmt::format("unknown source kind '{}': expected 'client-data' or 'installed-launcher'", word))));
  }
}

TEST(MigrationSources, LegacyHomesClassifyByTheirExactNames) {
  // Builds the expected client-data classification. The one path fills both path fields of
  // MigrationTarget, since every target case here expects them equal.
  const auto target = [](const char* path, const char* game, const char* channel) {
    return HomeClass{MigrationTarget{game, channel, path, path, SourceKind::client_data}};
  };
  // Classification matches the final name exactly. Each known name maps to one game and channel,
  // and two different names both give quon live. The staff name becomes a StaffHome, not a target.
  // Another case of a known name, or a beta suffix on the quon name, is refused with a message
  // that rules out a silent merge. A final byte that is not valid UTF-8 leaves no classifiable
  // name, and the message shows the path with that byte replaced.
  const struct {
    std::string path;
    std::expected<HomeClass, CoreError> result;
  } cases[] = {
      {"/h/.tamselopenplay", target("/h/.tamselopenplay", "tamsel", "live")},
      {"/h/.tamselopenplay-beta", target("/h/.tamselopenplay-beta", "tamsel", "beta")},
      {"/h/.quonopenplay", target("/h/.quonopenplay", "quon", "live")},
      {"/h/.quonzarn", target("/h/.quonzarn", "quon", "live")},
      {"/h/.tamselopenplay-staff", HomeClass{StaffHome{"/h/.tamselopenplay-staff", "/h/.tamselopenplay-staff"}}},
      {"/h/.TamselOpenPlay",
       std::unexpected(refused("unrecognised legacy home '.TamselOpenPlay': refusing (no silent merges)"))},
      {"/h/.quonopenplay-beta",
       std::unexpected(refused("unrecognised legacy home '.quonopenplay-beta': refusing (no silent merges)"))},
      {"/", std::unexpected(refused("source home '/' has no classifiable directory name"))},
      {"/h/\xff", std::unexpected(refused("source home '/h/\xEF\xBF\xBD' has no classifiable directory name"))},
  };
  for (const auto& c : cases) EXPECT_EQ(migrate::legacy_home_classify(c.path), c.result) << c.path;
}

// Only real directories with known names survive. Documents and .TamselOpenPlay have unknown
// names, .quonopenplay is a symlink and .quonzarn is a plain file, so none of them appear. The
// result is sorted by path, so .tamselopenplay, a prefix of the others, comes first.
TEST(MigrationSources, TheScanKeepsRealDirectoriesWithKnownNamesInPathOrder) {
  tamctl_test::TempDir home;
  for (const char* name : {".tamselopenplay-beta", ".tamselopenplay", ".tamselopenplay-staff", "Documents",
                           ".TamselOpenPlay", "elsewhere"}) {
    fs::create_directory(home / name);
  }
  // The link points at a real directory, so the scan has to refuse the link itself, not its
  // target.
  fs::create_directory_symlink(home / "elsewhere", home / ".quonopenplay");  // a linked home
  std::ofstream(home / ".quonzarn") << "a file, not a home";

  const std::string h = home.path();
  const std::vector<HomeClass> expected{
      MigrationTarget{"tamsel", "live", h + "/.tamselopenplay", h + "/.tamselopenplay", SourceKind::client_data},
      MigrationTarget{"tamsel", "beta", h + "/.tamselopenplay-beta", h + "/.tamselopenplay-beta",
                      SourceKind::client_data},
      StaffHome{h + "/.tamselopenplay-staff", h + "/.tamselopenplay-staff"},
  };
  EXPECT_EQ(migrate::legacy_homes_scan(platform::posix_file_system(), h), expected);
  // A home that does not exist gives an empty list, not an error.
  EXPECT_TRUE(migrate::legacy_homes_scan(platform::posix_file_system(), home / "absent").empty());
}

// Entries are kept when the display name names one of the games, matched without regard to case.
// The location must also be a real directory, so "linked", "missing" and "file" are dropped.
// "Tamsel (machine)" points at the same directory as "Quon Launcher", which comes earlier, so only
// the first entry for that location is kept. The result is ordered by path, a before b, and each
// entry is labelled "registry:" plus its display name.
TEST(MigrationSources, RegisteredLaunchersOfOurGamesWithARealDirectoryAreKeptOncePerLocation) {
  tamctl_test::TempDir dir;
  for (const char* name : {"b", "a", "other"}) fs::create_directory(dir / name);
  fs::create_directory_symlink(dir / "a", dir / "linked");
  std::ofstream(dir / "file") << "";

  const std::vector<platform::UninstallEntry> entries{
      {"TAMSEL Launcher", dir / "b"},  {"Quon Launcher", dir / "a"}, {"Some Game", dir / "other"},
      {"Tamsel (machine)", dir / "a"}, {"tamsel", dir / "linked"},   {"tamsel", dir / "missing"},
      {"tamsel", dir / "file"},
  };
  const std::vector<migrate::InstalledLauncher> expected{
      {dir / "a", "registry:Quon Launcher"},
      {dir / "b", "registry:TAMSEL Launcher"},
  };
  EXPECT_EQ(migrate::installed_launchers(platform::posix_file_system(), entries), expected);
  // When both games appear in one name, tamsel is chosen. "Quonzarn" still matches quon as part of
  // a longer word. The space in "Tam sel" breaks the match.
  EXPECT_EQ(migrate::launcher_display_name_game("My QUON and Tamsel"), "tamsel");
  EXPECT_EQ(migrate::launcher_display_name_game("Quonzarn"), "quon");
  EXPECT_EQ(migrate::launcher_display_name_game("Tam sel"), std::nullopt);
}

}  // namespace
