// The install transaction: what its cleanups return and remove, and the
// commit's refusals that come after a tree was staged.
#include "install/install_transaction.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_open.hpp"
#include "install/activation_store.hpp"
#include "install_scenario.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::install {
namespace {

namespace fs = std::filesystem;

// The staging folder of tamsel/live in `store`, created on first use.
platform::IoResult<cap_dir::CapDir> staging_of(const InstallStore& store) {
  // The channel's record directory is opened or created first, and its error is passed on as it
  // came.
  auto channel = open_record_dir(store, "tamsel", "live");
  if (!channel) return std::unexpected(std::move(channel.error()));
  return cap_dir::cap_open_or_create_dir(*channel, "staging");
}

TEST(InstallTransaction, ACleanupThatCannotRemoveWrapsTheErrorItWasGiven) {
  const CoreError mismatch = CoreError::VerificationMismatch{"op", "a.jar", "size=1/sha256=x", "size=2/sha256=y"};
  const CoreError io = CoreError::Io{"boom"};
  const struct {
    const char* label;
    bool removal_fails;
    CoreError given;
    std::string shown;  // the display, up to the removal's own text
  } cases[] = {
      {"removed: a mismatch unchanged", false, mismatch, mismatch.display()},
      {"removed: any error unchanged", false, io, io.display()},
      {"not removed: a mismatch", true, mismatch,
       "transaction cleanup failed after verification mismatch for 'a.jar' in 'op': expected size=1/sha256=x, found "
       "size=2/sha256=y; cleanup error: "},
      {"not removed: another error", true, io,
       "io error: transaction cleanup failed after install failure (io error: boom): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tamctl_test::TempDir root;
    fs::create_directories(root / "staging/op/lib");
    std::ofstream(root / "staging/op/lib/a.jar") << "a";
    platform::FaultFileSystem faulty(platform::posix_file_system());
    // When the row asks, every removal fails with EACCES, so the cleanup cannot take the staged
    // tree away.
    if (c.removal_fails) faulty.fail_always("remove", EACCES);
    auto staging_root = cap_dir::cap_bind_path(faulty, root / "staging", cap_dir::CreateMissing::no);
    ASSERT_TRUE(staging_root);
    const CleanupTarget targets[] = {{&*staging_root, "op"}};
    const CoreError returned = transaction_cleanup_after_failure(c.given, targets);
    // With removal working, the display must equal the given error's display exactly. When removal
    // fails, the display starts with the wrapping text and goes on with the removal's own error,
    // so it is longer.
    EXPECT_TRUE(returned.display().starts_with(c.shown)) << returned.display();
    EXPECT_EQ(returned.display().size() > c.shown.size(), c.removal_fails) << returned.display();
    if (c.removal_fails && c.given.is<CoreError::VerificationMismatch>()) {
      // A mismatch whose staging could not be removed changes its kind, not just its text.
      EXPECT_TRUE(returned.is<CoreError::StagingCleanupAfterMismatch>());
    }
    // The staged tree remains exactly when removal failed.
    EXPECT_EQ(fs::exists(root / "staging/op"), c.removal_fails);
  }
}

TEST(InstallTransaction, ADroppedTransactionTakesItsStagingWithItUnlessFinished) {
  for (const bool finish : {false, true}) {
    tamctl_test::TempDir root;
    const auto store = install_store_open(root / "installs", platform::posix_file_system(), platform::system_clock());
    auto staging_root = staging_of(store);
    ASSERT_TRUE(staging_root);
    {
      auto transaction = InstallTransaction::create(store.fs(), std::move(*staging_root), "op");
      ASSERT_TRUE(transaction) << transaction.error().display();
      // create makes staging/op, so the file can be written into it afterwards.
      std::ofstream(root / "installs/tamsel/live/staging/op/a.jar") << "a";
      if (finish) transaction->mark_finished();
    }
    // Leaving scope removes staging/op and its file unless mark_finished came first. A finished
    // transaction leaves its files in place.
    EXPECT_EQ(fs::exists(root / "installs/tamsel/live/staging/op/a.jar"), finish);
  }
}

// A tree staged by hand is committed; a refusal places nothing and
// activates nothing.
TEST(InstallTransaction, TheCommitRefusesABadDigestAndATreeThatIsNotTheBundle) {
  const std::vector<tamctl_test::FixtureFile> files = {{"a.jar", "a"}, {"lib/b.jar", "b"}};
  const auto verified = install_test::release(3, files);
  std::string upper = verified.digest;
  // Setting the first character to 'A' makes the digest not lower case, whatever character it
  // began with.
  upper[0] = 'A';
  const struct {
    const char* label;
    std::string digest;
    std::vector<tamctl_test::FixtureFile> staged;
    std::string error;
  } cases[] = {
      {"an upper-case digest", upper, files, "invalid argument for 'install_update': manifest digest is not a digest"},
      {"one file too many",
       verified.digest,
       {files[0], files[1], {"extra.jar", "x"}},
       "verification mismatch for '<generation>' in 'op': expected 2 placed artifact files, found 3 files present"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tamctl_test::TempDir root;
    const auto store = install_store_open(root / "installs", platform::posix_file_system(), platform::system_clock());
    auto staging_root = staging_of(store);
    ASSERT_TRUE(staging_root);
    auto transaction = InstallTransaction::create(store.fs(), std::move(*staging_root), "op");
    ASSERT_TRUE(transaction);
    for (const auto& file : c.staged) {
      const fs::path path = root / ("installs/tamsel/live/staging/op/" + file.name);
      fs::create_directories(path.parent_path());
      // The files are written straight into staging/op, where the commit looks for the downloaded
      // tree.
      std::ofstream(path) << file.bytes;
    }
    const auto& artifacts = verified.manifest.platforms[0].artifacts;
    const CommitInput input{"tamsel", "live", c.digest, 3, verified.bytes, &verified.receipt, 0, artifacts, false};
    const auto options = install_options_new("op", LatestVersion{}, 0);
    auto committed = commit_install_transaction(store, input, *transaction, options);
    ASSERT_FALSE(committed);
    // Three files against two artifacts are refused by their count, and the report names the
    // generation rather than a file.
    EXPECT_EQ(committed.error().display(), c.error);
    // A refused commit places no generation 1 and leaves the activation record with no active
    // reference.
    EXPECT_FALSE(fs::exists(root / ("installs/tamsel/live/versions/" + verified.digest + "/1")));
    EXPECT_EQ(read_activation_record(store, "tamsel", "live")->active, std::nullopt);
  }
}

}  // namespace
}  // namespace launcher_core::install
