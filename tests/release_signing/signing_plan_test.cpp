// The code-signing plan: every plan as the exact list of program runs a
// recording runner is given, the refusals in their order, and the run
// that stops at the first failing step.
#include "release_signing/signing_plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/temp_dir.hpp"

namespace signing_plan_test {

namespace rs = launcher_core::release_signing;
using Kind = rs::SignerStepKind;
using Paths = std::vector<std::filesystem::path>;
using Steps = std::vector<rs::SignerStep>;

// Checks build_signing_plan by passing each plan to a runner that records every SignerStep, then
// comparing the list with the expected program, arguments and kind of each step. Building a plan
// runs no signing tool. Windows options choose between signtool and AzureSignTool. Apple options
// produce codesign steps for nested executables and then bundles, followed by optional
// notarisation and stapling and a final verify, all found by reading a temporary bundle tree. The
// refusal table pins which error wins when several inputs are bad, and run_signing_plan is checked
// to stop at the first failing step and rewrap its error.
const std::string kTsa = "http://tsa.example/rfc3161";

// Every Windows case shares one timestamp URL, which appears in both tools' arguments.
rs::WindowsSigningOptions windows(rs::WindowsSigningMode mode, std::optional<std::string> vault,
                                  std::optional<std::string> client, std::optional<std::string> thumbprint) {
  return rs::WindowsSigningOptions{kTsa, std::move(vault), std::move(client), std::move(thumbprint), mode};
}

// finalize defaults to false; only the carrier-finalize cases set it.
rs::AppleSigningOptions apple(std::string identity, std::string profile,
                              std::optional<std::filesystem::path> distributable, bool finalize = false) {
  return rs::AppleSigningOptions{std::move(identity), std::move(profile), std::move(distributable), finalize};
}

// Runs the plan through a runner that records each step it is given.
Steps recorded(const Steps& plan) {
  Steps seen;
  // Every step succeeds with "ok", so the whole plan runs and run_signing_plan must report
  // success.
  const rs::SignerRunner recorder{[&](const rs::SignerStep& step) -> rs::SigningResult<std::string> {
    seen.push_back(step);
    return std::string("ok");
  }};
  EXPECT_TRUE(rs::run_signing_plan(plan, recorder));
  return seen;
}

TEST(SigningPlan, WindowsPlans) {
  // Upper- and mixed-case extensions are accepted, and the files keep their given order at the end
  // of a single step.
  const Paths files = {"rc/Setup.MSI", "rc/bin/tool.exe", "rc/driver.SYS"};
  const std::vector<std::string> file_args = {"rc/Setup.MSI", "rc/bin/tool.exe", "rc/driver.SYS"};
  const std::vector<std::string> azure_head = {"sign",
                                               "--azure-key-vault-url",
                                               "https://v.vault.azure.net",
                                               "--azure-key-vault-managed-identity",
                                               "--timestamp-rfc3161",
                                               kTsa,
                                               "--timestamp-digest",
                                               "sha256"};
  auto with_files = [&](std::vector<std::string> args) {
    args.insert(args.end(), file_args.begin(), file_args.end());
    return args;
  };
  // The client id is appended after the head only when it is not blank; a lone space counts as
  // absent.
  auto azure_with_client = azure_head;
  azure_with_client.insert(azure_with_client.end(), {"--azure-key-vault-client-id", "cid"});
  // The ov thumbprint is passed exactly as given, trailing space included, while azure mode
  // ignores any thumbprint.
  const struct {
    std::string name;
    rs::WindowsSigningOptions options;
    rs::SignerStep step;
  } cases[] = {
      {"ov",
       windows(rs::WindowsSigningMode::ov, std::nullopt, std::nullopt, "AB12 "),
       {"signtool", with_files({"sign", "/sha1", "AB12 ", "/tr", kTsa, "/td", "sha256", "/fd", "sha256", "/v"}),
        Kind::windows_sign}},
      {"azure",
       windows(rs::WindowsSigningMode::azure, "https://v.vault.azure.net", std::nullopt, std::nullopt),
       {"AzureSignTool", with_files(azure_head), Kind::windows_sign}},
      {"azure with an empty client id",
       windows(rs::WindowsSigningMode::azure, "https://v.vault.azure.net", " ", std::nullopt),
       {"AzureSignTool", with_files(azure_head), Kind::windows_sign}},
      {"azure with a client id",
       windows(rs::WindowsSigningMode::azure, "https://v.vault.azure.net", "cid", "x"),
       {"AzureSignTool", with_files(azure_with_client), Kind::windows_sign}},
  };
  for (const auto& c : cases) {
    // Windows files only, with no bundles and no Apple options, so the expected plan is one step.
    auto plan =
        rs::build_signing_plan(platform::posix_file_system(), rs::SigningRequest{files, {}, c.options, std::nullopt});
    ASSERT_TRUE(plan) << c.name << ": " << rs::signing_error_message(plan.error());
    EXPECT_EQ(recorded(*plan), Steps{c.step}) << c.name;
  }
}

// Two bundles, one with a main executable and a nested login item, one
// with only a framework (no "MacOS" directory), and a link that is never
// followed.
class AppleSigningPlan : public ::testing::Test {
 protected:
  AppleSigningPlan() {
    // Creates each file with its parent directories; H.app is a bundle nested inside A's login
    // items, and B has a framework but no MacOS directory of its own.
    for (const std::string file : {"A.app/Contents/MacOS/a", "A.app/Contents/Library/LoginItems/H.app/Contents/MacOS/h",
                                   "A.app/Contents/Info.plist", "B.app/Contents/Frameworks/F.framework/F"}) {
      std::filesystem::create_directories(std::filesystem::path(dir_ / file).parent_path());
      std::ofstream(dir_ / file) << "x";
    }
    std::filesystem::create_directory_symlink(dir_ / "A.app/Contents/MacOS", dir_ / "B.app/Contents/MacOS");
    a_ = dir_ / "A.app";
    b_ = dir_ / "B.app";
  }

  // Codesign signing arguments: the identity, hardened runtime, a timestamp and --force, followed
  // by the paths.
  std::vector<std::string> sign(std::vector<std::string> paths) const {
    std::vector<std::string> args = {"--sign", "Developer ID", "--options", "runtime", "--timestamp", "--force"};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  }
  // Verify arguments: deep, strict and verbose verification of the listed paths.
  std::vector<std::string> verify(std::vector<std::string> paths) const {
    std::vector<std::string> args = {"--verify", "--deep", "--strict", "--verbose=2"};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  }
  static rs::SignerStep xcrun(Kind kind, std::vector<std::string> args) { return {"xcrun", std::move(args), kind}; }
  // Notarisation always uses the "notary" keychain profile that the cases supply, and waits for
  // the result.
  static rs::SignerStep notarize(const std::string& d) {
    return xcrun(Kind::apple_notarize, {"notarytool", "submit", d, "--keychain-profile", "notary", "--wait"});
  }
  static rs::SignerStep staple(const std::string& target) {
    return xcrun(Kind::apple_staple, {"stapler", "staple", target});
  }

  tamctl_test::TempDir dir_;
  std::string a_, b_;
};

TEST_F(AppleSigningPlan, NestedExecutablesAreTheFilesUnderMacOS) {
  // The expected list is in path order, so the login item under Library comes before MacOS/a; a
  // bundle that does not exist gives an empty list, not an error.
  EXPECT_EQ(
      rs::bundle_nested_executables(platform::posix_file_system(), a_),
      (std::vector<std::string>{a_ + "/Contents/Library/LoginItems/H.app/Contents/MacOS/h", a_ + "/Contents/MacOS/a"}));
  EXPECT_EQ(rs::bundle_nested_executables(platform::posix_file_system(), b_), std::vector<std::string>{});
  EXPECT_EQ(rs::bundle_nested_executables(platform::posix_file_system(), dir_ / "missing.app"),
            std::vector<std::string>{});
}

// Only a look for what to sign first: what it cannot read is passed over
// and the rest of the bundle still looked at ("MacOS" is met before
// "Library", whose login item is found all the same).
TEST_F(AppleSigningPlan, NestedExecutablesPassOverWhatCannotBeRead) {
  const std::string contents = a_ + "/Contents";
  const std::string h = contents + "/Library/LoginItems/H.app/Contents/MacOS/h";
  const struct {
    const char* what;
    std::string failing;  // the operations of the file layer that fail
    std::vector<std::string> found;
  } cases[] = {
      {"a directory that cannot be listed", "list " + contents + "/MacOS", {h}},
      {"a directory that cannot be opened", "open directory " + contents + "/MacOS", {h}},
      {"an entry that cannot be looked at", "stat " + contents + "/MacOS/a", {h}},
      {"a bundle without readable contents", "open directory " + contents, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wraps the real file layer and makes one named operation fail on every call; the found list
    // is what is still discovered.
    platform::FaultFileSystem faulty(platform::posix_file_system());
    faulty.fail_always(c.failing);
    EXPECT_EQ(rs::bundle_nested_executables(faulty, a_), c.found);
  }
}

TEST_F(AppleSigningPlan, EveryPlanInItsOrder) {
  const std::string nested_h = a_ + "/Contents/Library/LoginItems/H.app/Contents/MacOS/h";
  const std::string nested_a = a_ + "/Contents/MacOS/a";
  // Nested executables are signed in one step, each once even when a bundle repeats, then the
  // bundles, then notarisation, then stapling of the distributable unless its name ends in
  // lowercase .zip, then each bundle, then verify. In the carrier-finalize cases nothing is
  // signed: a disk image is stapled and validated, and a zip is only notarised before verify.
  const struct {
    std::string name;
    Paths bundles;
    rs::AppleSigningOptions options;
    Steps steps;
  } cases[] = {
      {"bundles without a distributable need no profile",
       {a_, b_},
       apple("Developer ID", "", std::nullopt),
       {{"codesign", sign({nested_h, nested_a}), Kind::apple_sign},
        {"codesign", sign({a_, b_}), Kind::apple_sign_bundle},
        {"codesign", verify({a_, b_}), Kind::apple_verify}}},
      {"a bundle with nothing under MacOS",
       {b_},
       apple("Developer ID", "", std::nullopt),
       {{"codesign", sign({b_}), Kind::apple_sign_bundle}, {"codesign", verify({b_}), Kind::apple_verify}}},
      {"a bundle given twice is signed inside once",
       {a_, a_},
       apple("Developer ID", "", std::nullopt),
       {{"codesign", sign({nested_h, nested_a}), Kind::apple_sign},
        {"codesign", sign({a_, a_}), Kind::apple_sign_bundle},
        {"codesign", verify({a_, a_}), Kind::apple_verify}}},
      {"a disk image is notarised and stapled, then each bundle",
       {a_, b_},
       apple("Developer ID", "notary", "out/Tamsel.dmg"),
       {{"codesign", sign({nested_h, nested_a}), Kind::apple_sign},
        {"codesign", sign({a_, b_}), Kind::apple_sign_bundle},
        notarize("out/Tamsel.dmg"),
        staple("out/Tamsel.dmg"),
        staple(a_),
        staple(b_),
        {"codesign", verify({a_, b_}), Kind::apple_verify}}},
      {"a zip archive is not stapled",
       {b_},
       apple("Developer ID", "notary", "out/Tamsel.zip"),
       {{"codesign", sign({b_}), Kind::apple_sign_bundle},
        notarize("out/Tamsel.zip"),
        staple(b_),
        {"codesign", verify({b_}), Kind::apple_verify}}},
      {"the zip test is case-sensitive",
       {b_},
       apple("Developer ID", "notary", "out/Release.ZIP"),
       {{"codesign", sign({b_}), Kind::apple_sign_bundle},
        notarize("out/Release.ZIP"),
        staple("out/Release.ZIP"),
        staple(b_),
        {"codesign", verify({b_}), Kind::apple_verify}}},
      {"carrier finalize without bundles",
       {},
       apple("Developer ID", "notary", "out/Carrier.dmg", true),
       {notarize("out/Carrier.dmg"), staple("out/Carrier.dmg"),
        xcrun(Kind::apple_staple_validate, {"stapler", "validate", "out/Carrier.dmg"})}},
      {"carrier finalize of a zip with bundles",
       {a_},
       apple("Developer ID", "notary", "out/Carrier.zip", true),
       {notarize("out/Carrier.zip"), {"codesign", verify({a_}), Kind::apple_verify}}},
  };
  for (const auto& c : cases) {
    // An Apple-only request with no Windows files and no Windows options.
    auto plan = rs::build_signing_plan(platform::posix_file_system(),
                                       rs::SigningRequest{{}, c.bundles, std::nullopt, c.options});
    ASSERT_TRUE(plan) << c.name << ": " << rs::signing_error_message(plan.error());
    EXPECT_EQ(recorded(*plan), c.steps) << c.name;
  }
}

TEST_F(AppleSigningPlan, BothPlatformsSignWindowsFirst) {
  auto plan =
      rs::build_signing_plan(platform::posix_file_system(),
                             rs::SigningRequest{{"rc/a.exe"},
                                                {b_},
                                                windows(rs::WindowsSigningMode::ov, std::nullopt, std::nullopt, "T"),
                                                apple("Developer ID", "", std::nullopt)});
  ASSERT_TRUE(plan);
  std::vector<std::string> names;
  // Step kinds are compared by name; the Windows step comes before every Apple step.
  for (const auto& step : *plan) names.emplace_back(rs::signer_step_kind_name(step.kind));
  EXPECT_EQ(names, (std::vector<std::string>{"windows-sign", "apple-sign-bundle", "apple-verify"}));
}

TEST(SigningPlan, RefusalsInTheirOrder) {
  const auto ov = windows(rs::WindowsSigningMode::ov, std::nullopt, std::nullopt, "T");
  const auto good_apple = apple("Developer ID", "notary", std::nullopt);
  // Order shown: the Windows part is checked first (its files, then the first unsignable name,
  // then credentials), and its error wins over a valid Apple part. Apple is checked for identity,
  // then a carrier distributable, then a profile, then bundles, and blank values count as missing.
  // With neither part given, files and bundles alone still fail.
  const struct {
    std::string name;
    rs::SigningRequest request;
    std::string message;
  } cases[] = {
      {"no Windows files, Apple valid", {{}, {"A.app"}, ov, good_apple}, "no artifacts to sign"},
      {"the first unsupported file",
       {{"a.exe", "tool.exe.bak", "README"}, {}, ov, std::nullopt},
       "unsupported windows signing target 'tool.exe.bak': expected a PE executable or installer"},
      {"a file named only .exe",
       {{"dir/.exe"}, {}, ov, std::nullopt},
       "unsupported windows signing target 'dir/.exe': expected a PE executable or installer"},
      {"a blank thumbprint",
       {{"a.exe"}, {}, windows(rs::WindowsSigningMode::ov, std::nullopt, std::nullopt, "   "), std::nullopt},
       "missing signing credential: ov certificate thumbprint (--ov-thumbprint)"},
      {"no vault",
       {{"a.exe"}, {}, windows(rs::WindowsSigningMode::azure, std::nullopt, "cid", "T"), std::nullopt},
       "missing signing credential: azure key vault url (--azure-vault-url)"},
      {"a bad Windows part discards the Apple one",
       {{"a.exe"}, {"A.app"}, windows(rs::WindowsSigningMode::azure, "\t", std::nullopt, std::nullopt), good_apple},
       "missing signing credential: azure key vault url (--azure-vault-url)"},
      {"a blank identity, even in carrier finalize",
       {{}, {}, std::nullopt, apple("\xE2\x80\x83", "notary", "c.dmg", true)},
       "missing signing credential: apple signing identity (--apple-identity)"},
      {"carrier finalize without a distributable",
       {{}, {}, std::nullopt, apple("Developer ID", "notary", std::nullopt, true)},
       "missing signing credential: apple distributable (--apple-distributable) for carrier finalize"},
      {"carrier finalize without a profile",
       {{}, {}, std::nullopt, apple("Developer ID", " ", "c.dmg", true)},
       "missing signing credential: apple notary keychain profile (--apple-profile)"},
      {"no bundles", {{}, {}, std::nullopt, good_apple}, "no artifacts to sign"},
      {"a distributable without a profile",
       {{}, {"A.app"}, std::nullopt, apple("Developer ID", "", "c.dmg")},
       "missing signing credential: apple notary keychain profile (--apple-profile)"},
      {"neither platform",
       {{"a.exe"}, {"A.app"}, std::nullopt, std::nullopt},
       "missing signing credential: no signing platform selected (windows and apple both absent)"},
  };
  for (const auto& c : cases) {
    auto plan = rs::build_signing_plan(platform::posix_file_system(), c.request);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(rs::signing_error_message(plan.error()), c.message) << c.name;
  }
}

TEST(SigningPlan, WindowsModeAndSignableNames) {
  EXPECT_EQ(rs::parse_windows_signing_mode("azure"), rs::WindowsSigningMode::azure);
  EXPECT_EQ(rs::parse_windows_signing_mode("ov"), rs::WindowsSigningMode::ov);
  // Mode names match exactly: a capital letter, an empty string or a leading space all fail.
  for (const std::string text : {"Azure", "", " ov"}) {
    auto mode = rs::parse_windows_signing_mode(text);
    ASSERT_FALSE(mode) << text;
    EXPECT_EQ(rs::signing_error_message(mode.error()),
              "unknown windows signing mode '" + text + "': expected 'azure' or 'ov'");
  }
  const struct {
    std::string path;
    bool signable;
  } cases[] = {{"Setup.MSI", true},
               {"driver.SYS", true},
               {"x/lib.Dll", true},
               {"Setup.dmg.exe", true},
               {"tool.exe.bak", false},
               {"README", false},
               {".exe", false},
               {"a.\xFF"
                "exe",
                false}};
  // Only the last suffix counts, in any case: a name that is just ".exe", a suffix with an extra
  // byte before "exe", or ".exe" followed by more text is not signable.
  for (const auto& c : cases) EXPECT_EQ(rs::path_has_signable_extension(c.path), c.signable) << c.path;
}

TEST(SigningPlan, TheRunStopsAtTheFirstFailingStep) {
  const Steps plan = {{"codesign", {"1"}, Kind::apple_sign},
                      {"codesign", {"2"}, Kind::apple_sign_bundle},
                      {"xcrun", {"3"}, Kind::apple_notarize},
                      {"codesign", {"4"}, Kind::apple_verify}};
  const struct {
    std::string name;
    rs::SigningError failure;
    std::string message;
  } cases[] = {
      {"a failed step",
       {rs::SigningError::Kind::step_failed, "codesign exited exit code: 1: no", "apple-sign-bundle"},
       "signer step 'apple-sign-bundle' failed: codesign exited exit code: 1: no"},
      {"another error",
       {rs::SigningError::Kind::no_artifacts, {}, {}},
       "signer step 'apple-sign-bundle' failed: no artifacts to sign"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    // Fails on step "2"; whatever error the runner returns comes back as step_failed naming that
    // step's kind, and steps 3 and 4 never run.
    const rs::SignerRunner runner{[&](const rs::SignerStep& step) -> rs::SigningResult<std::string> {
      ran.push_back(step.args.front());
      if (step.args.front() == "2") return std::unexpected(c.failure);
      return std::string();
    }};
    auto outcome = rs::run_signing_plan(plan, runner);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().kind, rs::SigningError::Kind::step_failed) << c.name;
    EXPECT_EQ(rs::signing_error_message(outcome.error()), c.message) << c.name;
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2"})) << c.name;
  }
}

}  // namespace signing_plan_test
