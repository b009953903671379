// The legacy client's export: what it must hold, what each problem is
// reported as, the artifact path rule, and the verified read of a file it
// lists.
#include "migrate/migration_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "crypto/sha256.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace migrate = launcher_core::migrate;
namespace log = launcher_core::log;
using migrate::ExportArtifact;
using migrate::ExportNotMigrated;

// A 64-character upper-case hex digest; the accepted-export test expects an artifact carrying it
// to come back with the lower-case form.
const std::string kUpperDigest(64, 'A');
const std::string kLowerDigest(64, 'a');

// Each malformed or unsupported export is refused with an exact detail. Only a non-negative
// integer counts as a schema: 1.0, "1" and -1 all read as lacking one. Schema 2 is numeric but
// unknown. Game names are case-sensitive, so "Tamsel" is refused. Type problems carry no ": NOT
// MIGRATED" suffix; unknown values and JSON syntax errors do.
TEST(MigrationExport, EachProblemIsANotMigratedOutcomeWithItsDetail) {
  const struct {
    std::string text;
    std::string detail;
  } cases[] = {
      {"{", "export is not JSON (EOF while parsing an object at line 1 column 1): NOT MIGRATED"},
      {R"({"schema":1} x)", "export is not JSON (trailing characters at line 1 column 14): NOT MIGRATED"},
      {"[]", "export must be a JSON object"},
      {R"({"game":"tamsel","channel":"live"})", "export lacks a numeric schema"},
      {R"({"schema":1.0,"game":"tamsel","channel":"live"})", "export lacks a numeric schema"},
      {R"({"schema":"1","game":"tamsel","channel":"live"})", "export lacks a numeric schema"},
      {R"({"schema":-1,"game":"tamsel","channel":"live"})", "export lacks a numeric schema"},
      {R"({"schema":2,"game":"tamsel","channel":"live"})", "unknown export schema 2: NOT MIGRATED"},
      {R"({"schema":1,"game":7,"channel":"live"})", "export lacks a game"},
      {R"({"schema":1,"game":"tamsel"})", "export lacks a channel"},
      {R"({"schema":1,"game":"Tamsel","channel":"live"})", "export names unknown game 'Tamsel': NOT MIGRATED"},
      {R"({"schema":1,"game":"quon","channel":"alpha"})", "export names unknown channel 'alpha': NOT MIGRATED"},
      // Of a key given twice the later counts.
      {R"({"schema":1,"schema":3,"game":"quon","channel":"live"})", "unknown export schema 3: NOT MIGRATED"},
  };
  // Streaming the input text names the failing case in the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(migrate::migration_export_from_bytes(c.text), std::unexpected(ExportNotMigrated{c.detail})) << c.text;
  }
}

// Of six artifact entries only the two valid ones survive. The "a/../b" path is invalid, "x" has a
// 63-character digest, "y" has a fractional size, and 7 is no object. Four bad entries produce a
// single counted warning rather than one warning each.
TEST(MigrationExport, AnAcceptedExportKeepsItsValidArtifactsAndWarnsOnceOfTheRest) {
  auto sink = std::make_shared<log::CaptureSink>();
  // The capture sink is swapped in only around this parse, so the record count below covers just
  // this call.
  auto previous = log::set_sink(sink);
  const std::string text = R"({"schema":1,"game":"tamsel","channel":"beta","profile":"p1","exported_at":17,)"
                           R"("settings":{"scale":2},"artifacts":[)"
                           R"({"path":"repository2/a.jar","sha256":")" +
                           kUpperDigest +
                           R"(","size":0},)"
                           R"({"path":"a/../b","sha256":")" +
                           kLowerDigest +
                           R"(","size":1},)"
                           R"({"path":"x","sha256":")" +
                           kLowerDigest.substr(1) +
                           R"(","size":1},)"
                           R"({"path":"y","sha256":")" +
                           kLowerDigest +
                           R"(","size":1.5},)"
                           R"(7,)"
                           R"({"path":"repository2/a.jar","sha256":")" +
                           kLowerDigest + R"(","size":3}]})";
  auto read = migrate::migration_export_from_bytes(text);
  // Restoring the previous sink here keeps the defaults parse below out of the captured records.
  log::set_sink(previous);
  // On failure the refusal's detail is printed.
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_EQ(read->game, "tamsel");
  EXPECT_EQ(read->channel, "beta");
  EXPECT_EQ(read->profile, "p1");
  EXPECT_EQ(read->exported_at, 17u);
  // The settings object is kept as given, here with its one key.
  EXPECT_EQ(read->settings.size(), 1u);
  // Both entries for repository2/a.jar are kept in input order, so a duplicate path is not
  // refused. Size 0 is accepted, and the first digest is stored lower-cased.
  const std::vector<ExportArtifact> artifacts{{"repository2/a.jar", kLowerDigest, 0},
                                              {"repository2/a.jar", kLowerDigest, 3}};
  EXPECT_EQ(read->artifacts, artifacts);
  const auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "launcher_core::migrate");
  // The count is 4, from the path, digest, size and non-object failures.
  EXPECT_EQ(records[0].message, "migration export lists 4 malformed blob entries; skipping (never opening)");

  // Optional keys of the wrong type take their defaults; an export refused
  // for its channel still warned of its malformed entries first.
  auto defaults = migrate::migration_export_from_bytes(
      R"({"schema":1,"game":"quon","channel":"live","profile":5,"exported_at":-1,"settings":[1],"artifacts":{}})");
  // A profile of 5 becomes "", an exported_at of -1 becomes 0, a settings array becomes empty
  // settings, and an artifacts object becomes an empty list.
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->profile, "");
  EXPECT_EQ(defaults->exported_at, 0u);
  EXPECT_TRUE(defaults->settings.empty());
  EXPECT_TRUE(defaults->artifacts.empty());
  // The sink is attached again for a parse refused for channel "x". The count rising from 1 to 2
  // shows that its malformed-entry warning was logged before the refusal.
  previous = log::set_sink(sink);
  (void)migrate::migration_export_from_bytes(R"({"schema":1,"game":"quon","channel":"x","artifacts":[1]})");
  log::set_sink(previous);
  EXPECT_EQ(sink->records().size(), 2u);
}

// A path is refused for being empty, longer than 1024 bytes, starting with "/", "\", a drive
// prefix or "~", containing a backslash, NUL, empty, "." or ".." component, or ending in "/". Two
// dots inside a component ("a..b") are allowed.
TEST(MigrationExport, ArtifactPathsStayInsideTheHome) {
  const struct {
    std::string path;
    bool valid;
  } cases[] = {
      {"repository2/a/b.jar", true},
      {std::string(1024, 'a'), true},
      {"a..b/c", true},
      {"", false},
      {std::string(1025, 'a'), false},
      {"a/../b", false},
      {"a//b", false},
      {"/a", false},
      {"\\a", false},
      {"C:x", false},
      {"~/a", false},
      {"a\\b", false},
      {"a/./b", false},
      {"a/", false},
      {std::string("a\0b", 3), false},
  };
  // The path is streamed so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(migrate::export_artifact_path_valid(c.path), c.valid) << c.path;
}

// The export is read as migration-export.json under the bound home, and it must name the same game
// and channel the source was classified as.
TEST(MigrationExport, TheExportIsReadThroughTheBindingAndCheckedAgainstItsSource) {
  tamctl_test::TempDir dir;
  fs::create_directory(dir / "home");
  auto opened = std::make_shared<migrate::OpenedFilesRecord>();
  auto binding = migrate::migration_source_root_bind(platform::posix_file_system(), dir / "home", opened);
  ASSERT_TRUE(binding);
  // With no export file the refusal reads "missing".
  EXPECT_EQ(migrate::migration_export_parse(*binding),
            std::unexpected(ExportNotMigrated{"client export unavailable (missing): NOT MIGRATED"}));

  std::ofstream(dir / "elsewhere.json") << R"({"schema":1,"game":"quon","channel":"live"})";
  // A symlink pointing outside the home is not followed; it reads as "unreadable" rather than
  // giving the target's bytes.
  fs::create_symlink(dir / "elsewhere.json", dir / "home/migration-export.json");
  EXPECT_EQ(migrate::migration_export_parse(*binding),
            std::unexpected(ExportNotMigrated{"client export unavailable (unreadable): NOT MIGRATED"}));
  fs::remove(dir / "home/migration-export.json");
  // A real copy replaces the link, so the reads below see a regular file.
  fs::copy_file(dir / "elsewhere.json", dir / "home/migration-export.json");

  // The export names quon/live, so a source classified as tamsel/live is refused, and both pairs
  // are named in the detail.
  EXPECT_EQ(migrate::migration_export_for_source(*binding, "tamsel", "live"),
            std::unexpected(
                ExportNotMigrated{"export binds quon/live but the source classifies as tamsel/live: NOT MIGRATED"}));
  auto accepted = migrate::migration_export_for_source(*binding, "quon", "live");
  ASSERT_TRUE(accepted);
  // Two opens are on record at this point, and the first is the export file under the bound root,
  // tagged export_file.
  ASSERT_EQ(opened->entries().size(), 2u);
  EXPECT_EQ(opened->entries()[0].path, binding->root->path() + "/migration-export.json");
  EXPECT_EQ(opened->entries()[0].purpose, migrate::SourceAccessPurpose::export_file);
}

// The bytes come back only from a regular single-name file inside the root whose size and SHA-256
// both match. Every other case gives nullopt, not an error.
TEST(MigrationExport, AVerifiedReadGivesTheBytesOnlyWhenSizeAndDigestMatch) {
  tamctl_test::TempDir dir;
  fs::create_directories(dir / "home/repository2");
  const std::string content = "jar bytes";
  const std::string digest = launcher_core::crypto::sha256_hex(content);
  std::ofstream(dir / "home/repository2/a.jar") << content;
  // This file has the same length but one different byte, so only the digest check can reject it.
  std::ofstream(dir / "home/repository2/same-size.jar") << "jar bytez";
  std::ofstream(dir / "home/repository2/longer.jar") << content << "!";
  // The hard link gives a.jar a second name, which is enough to refuse it.
  fs::create_hard_link(dir / "home/repository2/a.jar", dir / "home/repository2/hard.jar");
  fs::create_symlink(dir / "home/repository2/a.jar", dir / "home/repository2/link.jar");
  // A null opened-files record is accepted by the bind.
  auto binding = migrate::migration_source_root_bind(platform::posix_file_system(), dir / "home", nullptr);
  ASSERT_TRUE(binding);
  const auto& root = *binding->root;
  // The hard link made a.jar a file of two names as well.
  EXPECT_EQ(migrate::source_file_read_verified(root, "repository2/a.jar", digest, content.size()), std::nullopt);
  fs::remove(dir / "home/repository2/hard.jar");
  // Once the second name is removed, the same call returns the content.
  EXPECT_EQ(migrate::source_file_read_verified(root, "repository2/a.jar", digest, content.size()), content);
  // A matching digest is not enough; an expected size one byte short is refused.
  EXPECT_EQ(migrate::source_file_read_verified(root, "repository2/a.jar", digest, content.size() - 1), std::nullopt);
  EXPECT_EQ(migrate::source_file_read_verified(root, "repository2/same-size.jar", digest, content.size()),
            std::nullopt);
  EXPECT_EQ(migrate::source_file_read_verified(root, "repository2/longer.jar", digest, content.size()), std::nullopt);
  // The symlink is refused even though its target would verify.
  EXPECT_EQ(migrate::source_file_read_verified(root, "repository2/link.jar", digest, content.size()), std::nullopt);
  // An absent file also yields nullopt.
  EXPECT_EQ(migrate::source_file_read_verified(root, "repository2/absent.jar", digest, content.size()), std::nullopt);
}

}  // namespace
