// The owner's self-update handlers over a command context: the apply runs
// only inside the owner daemon, stages the generation and hands over to it
// (here a generation whose entry point is no program, so the hand-off's
// spawn fails and the journal stays "staged"); two applies at once stage one
// after the other, the second over what the first left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/handlers.hpp"
#include "api/owner_handles.hpp"
#include "crypto/sha256.hpp"
#include "launcher_generations/launcher_generation_fixture.hpp"
#include "openssl_signer.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_staging/launcher_release_fixture.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace api = launcher_core::api;
namespace sr = launcher_core::selfupdate_records;
namespace protocol = launcher_core::protocol;
using launcher_core::catalog::SigningRole;
using protocol::CoreError;

// The hand-off's refusal to start an entry point that is no program.
testing::AssertionResult spawn_refused(const api::HandlerResult<protocol::ApplySelfUpdateResponse>& answer,
                                       const std::string& root) {
  // The generation's directory name is not checked. Only the prefix under launcher-generations and
  // the entry point's file name must appear in the message.
  const std::string start = "io error: self-update probe spawn failed at " + root + "/installs/launcher-generations/";
  // A successful answer fails this assertion, because these tests expect the hand-off to fail.
  if (answer) return testing::AssertionFailure() << "answered";
  const std::string shown = answer.error().display();
  if (!shown.starts_with(start) || shown.find("/tamctl.AppImage: ") == std::string::npos) {
    return testing::AssertionFailure() << shown;
  }
  return testing::AssertionSuccess();
}

// Returns the sorted names in dir that start with prefix. Sorting makes the comparison independent
// of the order in which directory entries are listed.
std::vector<std::string> names_of(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SelfUpdateHandlers : public ::testing::Test {
 protected:
  // Writes the current generation pointer to a source generation at 1.2.3. It then packs a 1.3.0
  // target into the overlay path the fixture downloads from, and signs a release manifest carrying
  // the target's identity, SHA-256 and size with the launcher role. Both entry points hold plain
  // text, so the hand-off's spawn fails. The payload is staged under its SHA-256 plus ".tmp",
  // which gives the fault hook its file name.
  void SetUp() override {
    const std::string source = generation_test::make_generation(tmp_ / "source", {{"tamctl.AppImage", "1"}}, "1.2.3");
    ASSERT_TRUE(sr::generation_pointer_write(platform::posix_file_system(), sr::SelfUpdateLayout::of_root(root()),
                                             {tmp_ / "source", source}));
    const std::string target = generation_test::make_generation(tmp_ / "target", {{"tamctl.AppImage", "2"}}, "1.3.0");
    generation_test::pack(tmp_ / "target", tmp_ / "target.tgz");
    const std::string payload = tamctl_test::read_text(tmp_ / "target.tgz");
    generation_test::write_file(tmp_ / "overlay/live/launcher/linux/tamctl.tar.gz", payload);
    release_test::LauncherRelease release;
    release.platforms[0].build_identity = target;
    release.platforms[0].sha256 = launcher_core::crypto::sha256_hex(payload);
    release.platforms[0].size = payload.size();
    generation_test::write_file(tmp_ / "release.json", release.json());
    generation_test::write_file(tmp_ / "release.json.sig", signer_.sidecar(SigningRole::launcher, release.json()));
    payload_name_ = release.platforms[0].sha256 + ".tmp";
    // The owner lock is taken once and kept in slot_. Each owner context shares slot_ through its
    // handles.
    auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), root());
    ASSERT_TRUE(lock) << lock.error().display();
    slot_->lock = std::move(*lock);
  }

  [[nodiscard]] std::string root() const { return tmp_ / "root"; }

  // The owner's context over `files`, with its handles unless told otherwise.
  std::shared_ptr<api::CommandContext> context(platform::FileSystem& files, bool handles = true) {
    // Only the file system is swapped, so a FaultFileSystem can observe and hook every file
    // operation the handlers make.
    api::Services services{tamctl_test::real_services_with({.files = &files}), http_};
    auto made = api::CommandContext::create(
        api::ContextConfig::for_owner(root(), api::DevMode::dev,
                                      std::make_shared<launcher_core::owner_state::SharedOwnerState>(
                                          launcher_core::owner_state::OwnerState(std::string("e"))),
                                      services));
    // Without owner handles the context does not count as the owner daemon, and the apply is
    // refused with a conflict.
    if (handles) {
      auto owner = std::make_shared<api::OwnerHandles>();
      owner->lock = slot_;
      owner->authority =
          std::make_shared<launcher_core::owner_state::AuthorityState>(std::weak_ptr<platform::FileLock>{});
      made->set_owner_handles(owner);
    }
    return made;
  }

  // The fixture points at the signed manifest, its sidecar, the fixture key and the overlay
  // directory the payload is read from. The two trailing optionals are left empty.
  [[nodiscard]] protocol::ApplySelfUpdateRequest request(std::string operation_id) const {
    return {std::move(operation_id),
            protocol::DevManifestFixture{tmp_ / "release.json", tmp_ / "release.json.sig",
                                         std::string(catalog_test::kFixtureKeyId), signer_.public_key_hex(),
                                         tmp_ / "overlay"},
            std::nullopt, std::nullopt};
  }

  tamctl_test::TempDir tmp_;
  catalog_test::OpensslSigner signer_;
  launcher_core::network::HttpClientSettings http_;
  std::shared_ptr<launcher_core::owner_state::OwnerLockSlot> slot_ =
      std::make_shared<launcher_core::owner_state::OwnerLockSlot>();
  std::string payload_name_;
};

TEST_F(SelfUpdateHandlers, TheApplyRunsThroughTheOwnerDaemonOnly) {
  auto outside = context(platform::posix_file_system(), false);
  EXPECT_EQ(api::handle_apply_self_update(*outside, request("op-1")).error(),
            CoreError(CoreError::Conflict{"apply_self_update runs through the owner daemon"}));
  // A refused apply leaves no journal behind.
  EXPECT_FALSE(fs::exists(root() + "/self-update-journal.json"));

  auto owner = context(platform::posix_file_system());
  EXPECT_TRUE(spawn_refused(api::handle_apply_self_update(*owner, request("op-1")), root()));
  // The journal stays "staged" because staging finished but the spawn failed.
  EXPECT_EQ(sr::journal_read(platform::posix_file_system(), sr::SelfUpdateLayout::of_root(root()), 0).value()->state,
            "staged");
  // The check reuses the same fixture. The current version is still 1.2.3 from the pointer written
  // in SetUp, and the 1.3.0 target shows as an available update.
  auto checked = api::handle_self_update_check(*owner, {std::nullopt, request("").update_fixture});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->state, protocol::SelfUpdateCheckState::update_available);
  EXPECT_EQ(checked->current_version, "1.2.3");
}

TEST_F(SelfUpdateHandlers, ASecondApplyWaitsAndStagesOverWhatTheFirstLeft) {
  platform::FaultFileSystem files(platform::posix_file_system());
  auto owner = context(files);
  std::thread second;
  std::optional<api::HandlerResult<protocol::ApplySelfUpdateResponse>> second_answer;
  // The second apply starts while the first is about to stage its payload.
  files.before("create " + root() + "/staging/selfupdate/" + payload_name_, [&] {
    // The lambda captures second_answer by reference. It is read only after join, so no read races
    // with the write.
    second = std::thread([&] { second_answer = api::handle_apply_self_update(*owner, request("op-2")); });
  });
  EXPECT_TRUE(spawn_refused(api::handle_apply_self_update(*owner, request("op-1")), root()));
  // The thread is joinable only if the hook fired, which proves that the first apply reached its
  // staging step.
  ASSERT_TRUE(second.joinable());
  second.join();
  ASSERT_TRUE(second_answer);
  EXPECT_TRUE(spawn_refused(*second_answer, root()));
  // The second found the first staged, rolled it back and staged its own.
  EXPECT_EQ(
      sr::journal_read(platform::posix_file_system(), sr::SelfUpdateLayout::of_root(root()), 0).value()->operation_id,
      "op-2");
  // Only op-2's supervision record remains. The second apply rolled back the first's stage, and
  // with it the op-1 record.
  EXPECT_EQ(names_of(root(), "self-update-supervision."),
            std::vector<std::string>{"self-update-supervision.op-2.json"});
  // The staging directory is left empty, with no temporary payload from either apply.
  EXPECT_TRUE(fs::is_empty(root() + "/staging/selfupdate"));
}

}  // namespace
