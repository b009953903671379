// A generation against its receipt and against what is expected of it:
// every check in its order, with the exact mismatch each one reports.
#include "launcher_generations/launcher_generation_verify.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "launcher_generations/launcher_generation_fixture.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lg = launcher_core::launcher_generations;
using generation_test::receipt_text;
using generation_test::shown;
using generation_test::write_file;
using launcher_core::catalog::ArchName;
using launcher_core::catalog::OsName;

// Every generation in this suite is built from these two files; make_generation returns the
// identity that the receipt and inventory checks compare against.
const generation_test::Files kVerifiedFiles = {{"tamctl.AppImage", "the launcher"}, {"lib/x.so", "x"}};

// Holds one generation directory inside a temporary directory, together with the identity it was
// built with.
class GenerationVerify : public ::testing::Test {
 protected:
  // Each test starts from an intact generation, and identity_ keeps what make_generation returned
  // so that expected() and the expected messages can name it.
  void SetUp() override { identity_ = generation_test::make_generation(gen_, kVerifiedFiles); }
  // This is built afresh on each call, so it carries identity_ as it is at that moment, for
  // linux/x86_64 at version 1.2.3.
  [[nodiscard]] lg::LauncherGenerationExpectation expected() const {
    return {OsName::linux, ArchName::x86_64, "1.2.3", identity_};
  }
  tamctl_test::TempDir tmp_;
  // gen_ is initialised from tmp_, which is declared first and so is constructed first; declaring
  // gen_ above tmp_ would read a directory not yet made.
  std::string gen_ = tmp_ / "gen";
  std::string identity_;
};

TEST_F(GenerationVerify, EachCheckReportsItsOwnMismatch) {
  // The 'another build identity' case writes this as the receipt's build identity, so the verifier
  // finds a value other than identity_.
  const std::string zeros(64, '0');
  // The expected texts write the temporary directory as D, since shown is handed tmp_.path().
  const std::string receipt = gen_ + "/build-identity.json";
  // The expected texts are built together with the cases, so they hold identity_ from SetUp; the
  // rebuild at the top of each pass must give that same identity for them to match.
  const struct {
    const char* what;
    std::function<void()> change;
    std::string expected;
  } cases[] = {
      {"an intact generation", [] {}, "ok 1.2.3"},
      {"a receipt with a key more",
       [&] {
         // A key the verifier does not know is ignored, so this receipt still verifies.
         write_file(receipt, R"({"extra":1,"version":"1.2.3","target":"tamsel-launcher-v1","os":"linux",)"
                             R"("arch":"x86_64","build_identity":")" +
                                 identity_ + "\"}");
       },
       "ok 1.2.3"},
      {"no receipt", [&] { std::filesystem::remove(receipt); },
       "verification mismatch for 'D/gen/build-identity.json' in 'self-update': expected readable generation "
       "receipt, found missing"},
      {"a receipt that is a link",
       [&] {
         // The receipt is moved out of the generation to tmp_/real.json, which the loop removes
         // again before the next case.
         std::filesystem::rename(receipt, gen_ + "/../real.json");
         // A receipt reached through a link is reported exactly as an absent one is.
         std::filesystem::create_symlink("../real.json", receipt);
       },
       "verification mismatch for 'D/gen/build-identity.json' in 'self-update': expected readable generation "
       "receipt, found missing"},
      {"a receipt without a build identity",
       [&] {
         // A receipt without build_identity fails to parse, so it never reaches the identity
         // comparison.
         write_file(receipt, R"({"version":"1.2.3","target":"tamsel-launcher-v1","os":"linux","arch":"x86_64"})");
       },
       "verification mismatch for 'D/gen/build-identity.json' in 'self-update': expected parseable generation "
       "receipt, found malformed"},
      {"a key given twice",
       [&] { write_file(receipt, receipt_text("1.2.3", identity_).replace(1, 0, R"("version":"1.2.3",)")); },
       "verification mismatch for 'D/gen/build-identity.json' in 'self-update': expected parseable generation "
       "receipt, found malformed"},
      {"another target", [&] { write_file(receipt, receipt_text("1.2.3", identity_, "linux", "x86_64", "other")); },
       "verification mismatch for 'generation receipt target' in 'self-update': expected tamsel-launcher-v1, found "
       "other"},
      {"a platform word in capitals", [&] { write_file(receipt, receipt_text("1.2.3", identity_, "Linux")); },
       "verification mismatch for 'generation receipt platform' in 'self-update': expected linux/x86_64, found "
       "Linux/x86_64"},
      {"another architecture", [&] { write_file(receipt, receipt_text("1.2.3", identity_, "linux", "aarch64")); },
       "verification mismatch for 'generation receipt platform' in 'self-update': expected linux/x86_64, found "
       "linux/aarch64"},
      {"a version with a build suffix", [&] { write_file(receipt, receipt_text("1.2.3+7", identity_)); },
       "verification mismatch for 'generation receipt version' in 'self-update': expected 1.2.3, found 1.2.3+7"},
      {"another build identity", [&] { write_file(receipt, receipt_text("1.2.3", zeros)); },
       "verification mismatch for 'generation receipt build identity' in 'self-update': expected " + identity_ +
           ", found " + zeros},
      {"a file altered under an unchanged receipt", [&] { write_file(gen_ + "/lib/x.so", "y"); },
       "verification mismatch for 'generation inventory identity' in 'self-update': expected " + identity_ +
           ", found " +
           [&] {
             // The identity the verifier finds is that of the files as they now are, so a separate
             // generation whose lib/x.so holds y gives the same value.
             tamctl_test::TempDir other;
             generation_test::make_generation(other / "g", {{"tamctl.AppImage", "the launcher"}, {"lib/x.so", "y"}});
             return generation_test::identity_of(other / "g");
           }()},
      {"a link in the tree", [&] { std::filesystem::create_symlink("tamctl.AppImage", gen_ + "/lib/link"); },
       "invalid argument for 'apply_self_update': generation contains a link at D/gen/lib/link"},
  };
  // Each case runs on a fresh generation, and each change trips one check, in the order the checks
  // run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This drops whatever the previous case changed, links and extra files included.
    std::filesystem::remove_all(gen_);
    // This undoes the link case's move; std::filesystem::remove returns false when the file is
    // already gone.
    std::filesystem::remove(tmp_ / "real.json");
    // The result is reassigned, but the expected texts keep the identity captured when the array
    // was built.
    identity_ = generation_test::make_generation(gen_, kVerifiedFiles);
    c.change();
    // The expectation is linux/x86_64, version 1.2.3 and identity_.
    EXPECT_EQ(shown(lg::generation_receipt_verify(platform::posix_file_system(), gen_, expected()), tmp_.path()),
              c.expected);
  }
}

// Only the version is read: no target, platform or identity is compared, but the receipt must
// still parse with all its fields.
TEST_F(GenerationVerify, TheInstalledReceiptsVersionIsReadWithoutChecks) {
  EXPECT_EQ(shown(lg::installed_receipt_version(platform::posix_file_system(), gen_), tmp_.path()), "ok 1.2.3");
  // The text is 15 characters long, so the parser reports column 15, at the closing brace, as the
  // place where target is missing.
  write_file(gen_ + "/build-identity.json", R"({"version":"9"})");
  EXPECT_EQ(shown(lg::installed_receipt_version(platform::posix_file_system(), gen_), tmp_.path()),
            "io error: installed receipt parse failed at D/gen/build-identity.json: missing field `target` at line 1 "
            "column 15");
  // With the receipt gone, the read error carries the system's message instead of a parse error.
  std::filesystem::remove(gen_ + "/build-identity.json");
  EXPECT_EQ(shown(lg::installed_receipt_version(platform::posix_file_system(), gen_), tmp_.path()),
            "io error: installed receipt read failed at D/gen/build-identity.json: No such file or directory");
}

TEST_F(GenerationVerify, AnInstalledGenerationIsCheckedForItsVersionFirst) {
  // Verification is against linux/x86_64 and identity_, with the version either given or left out.
  auto verify = [&](const std::string& gen, const std::optional<std::string>& version) {
    return shown(lg::installed_generation_verify(platform::posix_file_system(), gen, OsName::linux, ArchName::x86_64,
                                                 version, identity_),
                 tmp_.path());
  };
  EXPECT_EQ(verify(gen_, "1.2.3"), "ok 1.2.3");
  // With no version given, the version check is skipped and the rest still passes.
  EXPECT_EQ(verify(gen_, std::nullopt), "ok 1.2.3");
  // A generation directory that does not exist is refused as an invalid argument rather than as a
  // receipt read error.
  EXPECT_EQ(verify(tmp_ / "none", "1.2.3"),
            "invalid argument for 'apply_self_update': installed generation is missing at D/none");
  // The version is reported before the receipt's wrong target.
  write_file(gen_ + "/build-identity.json", receipt_text("1.2.4", identity_, "linux", "x86_64", "other"));
  // The version is compared first, and its mismatch is reported against the receipt's path rather
  // than as a receipt field.
  EXPECT_EQ(verify(gen_, "1.2.3"),
            "verification mismatch for 'D/gen/build-identity.json' in 'self-update': expected 1.2.3, found 1.2.4");
  // With no version expected, the wrong target is what gets reported.
  EXPECT_EQ(verify(gen_, std::nullopt),
            "verification mismatch for 'generation receipt target' in 'self-update': expected tamsel-launcher-v1, "
            "found other");
}

}  // namespace
