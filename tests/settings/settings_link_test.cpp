// `settings.json` kept elsewhere through a symbolic link (a dotfile
// manager's way): read through the link when the target is the user's own,
// saved by renaming over `settings.json` itself so the link is replaced and
// its target never written, and refused like any other file when someone
// else could have written the target. A backup that is a link is never
// followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "platform/testing/fault_file_system.hpp"
#include "settings/settings_fixture.hpp"
#include "support/another_user.hpp"

namespace {

using namespace settings_test;
using launcher_core::protocol::CoreError;
using launcher_core::settings::ScopedSettingsFailpoint;
using launcher_core::settings::settings_load_unlocked;
using launcher_core::settings::settings_save_locked;
using launcher_core::settings::settings_update;
using launcher_core::settings::SettingsStore;

class SettingsLinks : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    fs::create_directory(dotfiles_);
  }

  // The target's name holds "bak": the save's steps come from which file
  // it replaces, never from a name.
  const std::string dotfiles_ = tmp_ / "dotfiles";
  const std::string target_ = dotfiles_ + "/settings-bak.json";
  const std::string link_ = root_ + "/settings.json";

  [[nodiscard]] std::vector<std::string> dotfile_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dotfiles_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SettingsLinks, ALinkToTheUsersOwnFileIsReadThenReplacedAndItsTargetKept) {
  const struct {
    const char* name;
    std::function<void(const std::string& link, const std::string& target)> make;
    std::vector<std::string> dotfiles;
  } cases[] = {
      {"a relative link",
       [](const auto& link, const auto&) { fs::create_symlink("../dotfiles/settings-bak.json", link); },
       {"settings-bak.json"}},
      {"an absolute link",
       [](const auto& link, const auto& target) { fs::create_symlink(target, link); },
       {"settings-bak.json"}},
      {"a link to a link",
       [&](const auto& link, const auto&) {
         fs::create_symlink("settings-bak.json", dotfiles_ + "/current.json");
         fs::create_symlink(dotfiles_ + "/current.json", link);
       },
       {"current.json", "settings-bak.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(dotfiles_);
    fs::create_directory(root_);
    fs::create_directory(dotfiles_);
    write_file(target_, text_of(doc_with_poll(15)));
    fs::permissions(target_, fs::perms(0644));
    c.make(link_, target_);

    auto loaded = settings_load_unlocked(store());
    EXPECT_EQ(loaded.settings, doc_with_poll(15));
    EXPECT_FALSE(loaded.degraded);

    auto updated = settings_update(store(), {.poll_minutes = 60});
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->settings, doc_with_poll(60));
    // The link is replaced by the new document, written privately; its
    // target is as it was; the backup holds the old document.
    ASSERT_FALSE(fs::is_symlink(link_));
    EXPECT_EQ(in_root("settings.json"), text_of(doc_with_poll(60)));
    EXPECT_EQ(fs::status(link_).permissions(), fs::perms(0600));
    EXPECT_EQ(read_file(target_), text_of(doc_with_poll(15)));
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0644));
    EXPECT_EQ(in_root("settings.json.bak"), text_of(doc_with_poll(15)));
    EXPECT_EQ(root_entries(), (std::vector<std::string>{".settings.lock", "settings.json", "settings.json.bak"}));
    EXPECT_EQ(dotfile_entries(), c.dotfiles);
    EXPECT_EQ(settings_load_unlocked(store()).settings, doc_with_poll(60));
    EXPECT_EQ(logged(), std::vector<std::string>{});
  }
}

TEST_F(SettingsLinks, ALinkToAFileNotYetThereIsReplacedAndNothingIsMadeThere) {
  fs::create_symlink(target_, link_);
  auto loaded = settings_load_unlocked(store());
  EXPECT_EQ(loaded.settings, LauncherSettings{});
  EXPECT_FALSE(loaded.degraded);
  ASSERT_TRUE(settings_update(store(), {.poll_minutes = 60}));
  EXPECT_FALSE(fs::is_symlink(link_));
  EXPECT_EQ(in_root("settings.json"), text_of(doc_with_poll(60)));
  EXPECT_EQ(dotfile_entries(), std::vector<std::string>{});
}

// A stray `settings.json.bak` link is no backup: with the primary unusable
// the load falls back past it, the save neither follows nor fails on it,
// and its rename replaces it; the file it points to is never touched.
TEST_F(SettingsLinks, ABackupThatIsALinkIsSkippedAndReplaced) {
  write_file(target_, text_of(doc_with_poll(15)));
  fs::permissions(target_, fs::perms(0600));
  fs::create_symlink(target_, root_ + "/settings.json.bak");
  write_file(link_, "{");

  auto loaded = settings_load_unlocked(store());
  EXPECT_EQ(loaded.settings.poll_minutes, LauncherSettings{}.poll_minutes);
  EXPECT_TRUE(loaded.degraded);

  auto updated = settings_update(store(), {.poll_minutes = 60});
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(in_root("settings.json"), text_of(doc_with_poll(60)));
  EXPECT_FALSE(fs::is_symlink(root_ + "/settings.json.bak"));
  EXPECT_EQ(in_root("settings.json.bak"), text_of(doc_with_poll(60)));
  EXPECT_EQ(read_file(target_), text_of(doc_with_poll(15)));
}

// A target someone else could have written is refused as a plain file
// would be: the update fails, and neither the link nor the target changes.
TEST_F(SettingsLinks, ATargetOthersMayWriteKeepsTheNoFollowRule) {
  fs::permissions(dotfiles_, fs::perms(0777));
  const std::string me = std::to_string(::geteuid());
  const struct {
    const char* name;
    std::function<bool()> plant;  // false: this run cannot make the case
    std::string error;
  } cases[] = {
      {"others may write it",
       [&] {
         fs::permissions(target_, fs::perms(0646));
         return true;
       },
       "read " + target_ + ": mode 0646 lets group or others write"},
      {"the group may write it",
       [&] {
         fs::permissions(target_, fs::perms(0664));
         return true;
       },
       "read " + target_ + ": mode 0664 lets group or others write"},
      {"another user owns it", [&] { return tamctl_test::give_to_another_user(target_); },
       "read " + target_ + ": owned by user 65534, not by user " + me},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target_);
    fs::remove(link_);
    write_file(target_, text_of(doc_with_poll(15)));
    fs::permissions(target_, fs::perms(0644));
    fs::create_symlink(target_, link_);
    if (!c.plant()) {
      GTEST_SKIP() << "cannot give a file to another user here (not root)";
    }
    auto updated = settings_update(store(), {.poll_minutes = 60});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), CoreError(CoreError::Io{c.error}));
    EXPECT_TRUE(fs::is_symlink(link_));
    EXPECT_EQ(read_file(target_), text_of(doc_with_poll(15)));
    EXPECT_TRUE(settings_load_unlocked(store()).degraded);
  }
}

TEST_F(SettingsLinks, ALoopOfLinksIsRefused) {
  fs::create_symlink(dotfiles_ + "/b", dotfiles_ + "/a");
  fs::create_symlink(dotfiles_ + "/a", dotfiles_ + "/b");
  fs::create_symlink(dotfiles_ + "/a", link_);
  auto updated = settings_update(store(), {.poll_minutes = 60});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), CoreError(CoreError::Io{"open " + dotfiles_ + "/b: too many symbolic links in a row"}));
  EXPECT_EQ(dotfile_entries(), (std::vector<std::string>{"a", "b"}));
}

// A save stopped at any step of the primary leaves the link in place
// until the rename, and the target as it was throughout.
TEST_F(SettingsLinks, FailpointsStopTheSaveInTheRootAndNeverAtTheTarget) {
  const struct {
    const char* step;
    bool link_kept;
  } cases[] = {
      {"primary_create", true},
      {"primary_sync", true},
      {"primary_rename", true},
      {"dir_sync", false},
  };
  write_file(target_, text_of(doc_with_poll(15)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove(link_);
    fs::create_symlink(target_, link_);
    ScopedSettingsFailpoint failpoint(c.step, root_);
    auto saved = settings_save_locked(store(), doc_with_poll(60));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), CoreError(CoreError::Io{fmt::format("settings durability failpoint '{}'", c.step)}));
    EXPECT_EQ(fs::is_symlink(link_), c.link_kept);
    EXPECT_EQ(read_file(target_), text_of(doc_with_poll(15)));
    EXPECT_EQ(dotfile_entries(), std::vector<std::string>{"settings-bak.json"});
    EXPECT_EQ(root_entries(), (std::vector<std::string>{".settings.lock", "settings.json", "settings.json.bak"}));
  }
}

// Power loss at every file operation of a save over the link: the target
// is never written, `settings.json` reads wholly old (through the link) or
// wholly new, and a reported save survives.
TEST_F(SettingsLinks, CrashAtAnyOperationLeavesTheTargetAloneAndThePrimaryWhole) {
  using platform::FaultFileSystem;
  const std::string old_doc = text_of(doc_with_poll(15));
  const std::string fresh = text_of(doc_with_poll(60));
  fs::create_symlink("../dotfiles/settings-bak.json", link_);
  std::size_t operations = 0;
  {
    write_file(target_, old_doc);
    FaultFileSystem counting(platform::posix_file_system());
    ASSERT_TRUE(settings_save_locked(SettingsStore(root_, counting, cwd_), doc_with_poll(60)));
    operations = counting.operation_count();
  }
  fs::remove(link_);
  fs::create_symlink("../dotfiles/settings-bak.json", link_);
  for (std::size_t at = 1; at <= operations; ++at) {
    SCOPED_TRACE(fmt::format("crash at operation {} of {}", at, operations));
    write_file(target_, old_doc);
    FaultFileSystem faulty(platform::posix_file_system());
    faulty.arm({at, FaultFileSystem::FaultKind::crash, EIO});
    const bool reported_saved = settings_save_locked(SettingsStore(root_, faulty, cwd_), doc_with_poll(60)).has_value();
    ASSERT_TRUE(faulty.simulate_power_loss());
    EXPECT_EQ(read_file(target_), old_doc);
    const bool still_linked = fs::is_symlink(link_);
    auto primary = read_file(still_linked ? target_ : link_);
    ASSERT_TRUE(primary);
    EXPECT_TRUE(*primary == old_doc || *primary == fresh) << *primary;
    EXPECT_EQ(still_linked, *primary == old_doc);
    if (reported_saved) {
      EXPECT_EQ(*primary, fresh);
    }
    fs::remove(link_);
    fs::create_symlink("../dotfiles/settings-bak.json", link_);
  }
}

}  // namespace
