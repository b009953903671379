// What the recovery serves from: the retained source generation, checked
// as installed before a rollback lets this process serve it.
#include "selfupdate_handoff/recovery_serve.hpp"

#include <gtest/gtest.h>

#include "launcher_generations/launcher_generation_fixture.hpp"
#include "platform/file_system.hpp"
#include "selfupdate_records/self_update_records.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;
using launcher_core::catalog::ArchName;
using launcher_core::catalog::OsName;

// Builds one generation in gen_ holding the launcher and a library; identity_ is the build
// identity that make_generation returns for it.
class RecoveryServe : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_ = generation_test::make_generation(gen_, {{"tamctl.AppImage", "the launcher"}, {"lib/x.so", "x"}});
  }
  tamctl_test::TempDir tmp_;
  std::string gen_ = tmp_ / "gen";
  std::string identity_;
};

// The journal describes the generation exactly, so the check passes. Changing only the recorded
// version is enough to make it fail with the installer-repair error.
TEST_F(RecoveryServe, ARetainedSourceThatFailsAnyCheckNeedsTheInstaller) {
  sr::SelfUpdateJournal journal;
  journal.source_generation_path = gen_;
  journal.source_version = "1.2.3";
  journal.source_build_identity = identity_;
  // Runs the check for linux x86_64 against the journal's current fields and renders the result
  // with the temporary path shown abbreviated.
  auto verify = [&] {
    return generation_test::shown(
        su::verify_retained_source(platform::posix_file_system(), OsName::linux, ArchName::x86_64, journal),
        tmp_.path());
  };
  EXPECT_EQ(verify(), "ok 1.2.3");
  // One changed field, with the same files and identity, must make the check fail.
  journal.source_version = "1.2.2";
  EXPECT_EQ(verify(),
            "invalid argument for 'apply_self_update': retained source generation fails verification; installer "
            "repair is required");
}

}  // namespace
