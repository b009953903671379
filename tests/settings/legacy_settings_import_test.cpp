// Legacy settings: the object mapping with its key lookup order, and the
// file import with its errors and the launch-argument allowlist.
#include "settings/legacy_settings_import.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "settings/settings_fixture.hpp"
#include "support/another_user.hpp"

namespace {

using namespace settings_test;
using launcher_core::protocol::CoreError;
using launcher_core::settings::import_legacy_settings;
using launcher_core::settings::import_legacy_settings_file;
using launcher_core::settings::legacy_game_channels;
using launcher_core::settings::SettingsStore;
using Args = std::vector<std::string>;

// The fresh document with the entry every import creates.
LauncherSettings imported(const std::string& game,
                          const std::function<void(LauncherSettings&, PerGameSettings&)>& change) {
  // The expected document: defaults plus one per-game entry whose channels come from
  // legacy_game_channels. The case's change runs before the entry is stored, so it can set both
  // the document and the entry.
  LauncherSettings doc;
  PerGameSettings entry;
  entry.channels = legacy_game_channels(game);
  change(doc, entry);
  doc.per_game[game] = entry;
  return doc;
}

// Each legacy JSON object is mapped for a game and compared whole with the expected document, so
// any field set by mistake fails too.
TEST(LegacySettingsObject, MappingTable) {
  using D = LauncherSettings&;
  using E = PerGameSettings&;
  const struct {
    const char* legacy;
    std::string game;
    std::function<void(D, E)> change;
  } cases[] = {
      {R"({})", "tamsel", [](D, E) {}},
      {R"({"theme": "dark", "unknown": [1]})", "tamsel", [](D, E) {}},
      {R"({"pollMinutes": 15})", "tamsel", [](D d, E) { d.poll_minutes = 15; }},
      // The snake_case key is present, so the camelCase one is not consulted.
      {R"({"pollMinutes": 15, "poll_minutes": "x"})", "tamsel", [](D, E) {}},
      {R"({"pollMinutes": 0})", "tamsel", [](D, E) {}},
      {R"({"poll_minutes": 1441})", "tamsel", [](D, E) {}},
      {R"({"poll_minutes": 15.0})", "tamsel", [](D, E) {}},
      {R"({"poll_minutes": 1e1})", "tamsel", [](D, E) {}},
      {R"({"poll_minutes": -5})", "tamsel", [](D, E) {}},
      {R"({"bandwidthLimit": 500})", "tamsel", [](D d, E) { d.download_bandwidth_limit_kbps = 500; }},
      {R"({"downloadBandwidthLimitKbps": 2000000})", "tamsel", [](D, E) {}},
      {R"({"downloadBandwidthLimitKbps": 7, "bandwidthLimit": 500})", "tamsel",
       [](D d, E) { d.download_bandwidth_limit_kbps = 7; }},
      {R"({"download_bandwidth_limit_kbps": 4294967296, "bandwidthLimit": 500})", "tamsel", [](D, E) {}},
      {R"({"trayOnClose": "no"})", "tamsel", [](D, E) {}},
      {R"({"trayOnClose": false})", "tamsel", [](D d, E) { d.tray_on_close = false; }},
      {R"({"tray_on_close": null, "trayOnClose": false})", "tamsel", [](D, E) {}},
      {R"({"scale": 4})", "tamsel", [](D, E) {}},
      {R"({"scale": 1})", "tamsel", [](D, E e) { e.scale = 1.0; }},
      {R"({"scale": 0.5})", "tamsel", [](D, E e) { e.scale = 0.5; }},
      {R"({"scale": "2"})", "tamsel", [](D, E) {}},
      {R"({"mode": ""})", "tamsel", [](D, E) {}},
      {R"({"mode": "windowed"})", "tamsel", [](D, E e) { e.mode = "windowed"; }},
      {R"({"hwAccel": "auto", "hw_accel": "off"})", "tamsel", [](D, E e) { e.hw_accel = "auto"; }},
      {R"({"hw_accel": "off"})", "tamsel", [](D, E e) { e.hw_accel = "off"; }},
      {R"({"jvmArgs": ["-Xmx2G", 5]})", "tamsel", [](D, E) {}},
      {R"({"jvmArgs": []})", "tamsel", [](D, E e) { e.jvm_args = Args{}; }},
      {R"({"jvmArgs": "x", "jvm_args": ["-a"]})", "tamsel", [](D, E) {}},
      {R"({"jvm_args": ["-a"]})", "tamsel", [](D, E e) { e.jvm_args = Args{"-a"}; }},
      {R"({"clientArgs": ["--x", "y"], "client_args": ["z"]})", "tamsel",
       [](D, E e) {
         e.client_args = Args{"--x", "y"};
       }},
      {R"({"rollout_enrollment": "early"})", "tamsel", [](D, E) {}},
      {R"({"mode": "full"})", "quon", [](D, E e) { e.mode = "full"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legacy);
    auto value = launcher_core::json::from_text<launcher_core::json::Value>(c.legacy);
    ASSERT_TRUE(value && value->if_object());
    EXPECT_EQ(import_legacy_settings(*value->if_object(), c.game), imported(c.game, c.change));
  }
}

TEST(LegacySettingsObject, ChannelsOfTheImportedEntry) {
  // The imported entry's channels: tamsel gets live and beta, quon only live.
  EXPECT_EQ(legacy_game_channels("tamsel"), (Args{"live", "beta"}));
  EXPECT_EQ(legacy_game_channels("quon"), (Args{"live"}));
}

class LegacySettingsFile : public SettingsFixture {};

// Each case rebuilds the working dir, plants one bad input, and expects the exact CoreError.
TEST_F(LegacySettingsFile, ErrorTable) {
  const std::string path = cwd_ + "/settings.json";
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string path;
    CoreError error;
  } cases[] = {
      {"missing file", [] {}, path, CoreError::NotFound{"file", path}},
      {"missing directory", [] {}, cwd_ + "/gone/settings.json",
       CoreError::NotFound{"file", cwd_ + "/gone/settings.json"}},
      {"not an object", [&] { write_file(path, "[]"); }, path,
       CoreError::InvalidArgument{"import_legacy_settings", "Legacy settings must be a JSON object"}},
      {"not JSON", [&] { write_file(path, "{\"a\" 1}"); }, path,
       CoreError::Serialization{"expected `:` at line 1 column 6"}},
      {"a directory", [&] { fs::create_directory(path); }, path, CoreError::Io{"open " + path + ": Is a directory"}},
      {"a link",
       [&] {
         write_file(tmp_ / "target.json", "{}");
         fs::create_symlink(tmp_ / "target.json", path);
       },
       path, CoreError::Io{"open " + path + ": is a symbolic link"}},
      // A file in the working directory that someone else could have
      // written chooses nothing for us.
      {"writable by the group",
       [&] {
         write_file(path, "{}");
         fs::permissions(path, fs::perms(0664));
       },
       path, CoreError::Io{"read " + path + ": mode 0664 lets group or others write"}},
      {"writable by others, in a directory anyone may write",
       [&] {
         // A world-writable working directory changes nothing; the error names the file's own mode
         // 0646.
         fs::permissions(cwd_, fs::perms(0777));
         write_file(path, "{}");
         fs::permissions(path, fs::perms(0646));
       },
       path, CoreError::Io{"read " + path + ": mode 0646 lets group or others write"}},
      {"another user's",
       [&] {
         write_file(path, "{}");
         fs::permissions(path, fs::perms(0644));
         // GTEST_SKIP inside the lambda only returns from the lambda; the loop checks IsSkipped
         // below and stops there.
         if (!tamctl_test::give_to_another_user(path)) GTEST_SKIP() << "cannot give a file to another user here";
       },
       path, CoreError::Io{"read " + path + ": owned by user 65534, not by user " + std::to_string(::geteuid())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cwd_);
    fs::create_directory(cwd_);
    c.plant();
    if (::testing::Test::IsSkipped()) return;
    auto result = import_legacy_settings_file(platform::posix_file_system(), c.path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

// A settings.json planted in whatever directory the program starts from is
// outside input: it keeps only the allowlisted client arguments and no JVM
// option at all.
TEST_F(LegacySettingsFile, LaunchArgumentsPassTheAllowlist) {
  // The object import would keep jvmArgs, but the file import drops them all and keeps only
  // allowlisted client arguments; pollMinutes passes through as usual.
  write_cwd("settings.json", R"({"pollMinutes": 20, "jvmArgs": ["-javaagent:/tmp/evil.jar", "-Xmx2G"],)"
                             R"( "clientArgs": ["--safe-mode", "--server=evil.example", "-disable-telemetry"]})");
  auto result = import_legacy_settings_file(platform::posix_file_system(), cwd_ + "/settings.json");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, imported("tamsel", [](LauncherSettings& d, PerGameSettings& e) {
    d.poll_minutes = 20;
    e.client_args = Args{"--safe-mode", "-disable-telemetry"};
  }));
}

// The legacy path is settings.json under the working dir. "." and "" give the bare name, and a
// trailing slash is not doubled.
TEST(LegacySettingsPath, RelativeToTheWorkingDirectory) {
  const struct {
    const char* working_dir;
    const char* legacy;
  } cases[] = {{".", "settings.json"},
               {"", "settings.json"},
               {"/srv/x", "/srv/x/settings.json"},
               {"/srv/x/", "/srv/x/settings.json"},
               {"rel", "rel/settings.json"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsStore("/root", platform::posix_file_system(), c.working_dir).legacy_path(), c.legacy);
  }
  // Without a working dir argument the store uses ".".
  EXPECT_EQ(SettingsStore("/root", platform::posix_file_system()).working_dir(), ".");
}

}  // namespace
