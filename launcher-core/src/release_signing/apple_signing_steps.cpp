// The Apple half of the code-signing plan: codesign, notarytool and stapler
// runs for application bundles, or for an assembled carrier in
// carrier-finalize mode.
#include <algorithm>

#include "platform/directory_tree.hpp"
#include "platform/file_system.hpp"
#include "release_signing/signing_plan.hpp"
#include "text/white_space.hpp"

namespace launcher_core::release_signing {

namespace {

// Wraps a credential description as a missing_credential error, with the third field left empty.
SigningError missing(std::string credential) {
  return SigningError{SigningError::Kind::missing_credential, std::move(credential), {}};
}

SignerStep xcrun(SignerStepKind kind, std::vector<std::string> args) {
  return SignerStep{"xcrun", std::move(args), kind};
}

// The options come first and the paths after them, so a single codesign run covers every path in
// the list.
SignerStep codesign(SignerStepKind kind, std::vector<std::string> args, const std::vector<std::string>& paths) {
  args.insert(args.end(), paths.begin(), paths.end());
  return SignerStep{"codesign", std::move(args), kind};
}

// The --wait flag keeps this step running until the notary service answers, so any staple step
// placed after it has a ticket to fetch.
SignerStep notarize(const std::string& distributable, const std::string& profile) {
  return xcrun(SignerStepKind::apple_notarize,
               {"notarytool", "submit", distributable, "--keychain-profile", profile, "--wait"});
}

SignerStep staple(const std::string& target) {
  return xcrun(SignerStepKind::apple_staple, {"stapler", "staple", target});
}

// Checks every bundle in a single deep, strict codesign run.
SignerStep verify(const std::vector<std::string>& bundles) {
  return codesign(SignerStepKind::apple_verify, {"--verify", "--deep", "--strict", "--verbose=2"}, bundles);
}

// A zip archive cannot carry a stapled ticket; the test is case-sensitive,
// as the notary service's own is.
bool is_zip(std::string_view distributable) { return distributable.ends_with(".zip"); }

// Keeps the input order, one text per path.
std::vector<std::string> texts_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const auto& path : paths) texts.push_back(path_text(path));
  return texts;
}

// Signs nothing: it only notarizes the assembled distributable and verifies the bundles. For
// "Carrier.dmg" with one bundle the steps are submit, staple, stapler validate, verify. For
// "Carrier.zip" they are submit, verify. With no bundles the verify step is left out.
SigningResult<std::vector<SignerStep>> carrier_finalize_steps(const AppleSigningOptions& options,
                                                              const std::vector<std::string>& bundles) {
  if (!options.apple_distributable) {
    return std::unexpected(missing("apple distributable (--apple-distributable) for carrier finalize"));
  }
  if (text::is_blank(options.apple_profile)) {
    return std::unexpected(missing("apple notary keychain profile (--apple-profile)"));
  }
  const std::string distributable = path_text(*options.apple_distributable);
  std::vector<SignerStep> steps{notarize(distributable, options.apple_profile)};
  if (!is_zip(distributable)) {
    steps.push_back(staple(distributable));
    steps.push_back(xcrun(SignerStepKind::apple_staple_validate, {"stapler", "validate", distributable}));
  }
  if (!bundles.empty()) steps.push_back(verify(bundles));
  return steps;
}

// A notary profile is demanded only when a distributable is given. Without one the plan is: sign
// the nested executables (if any), sign the bundles, verify.
SigningResult<std::vector<SignerStep>> bundle_signing_steps(platform::FileSystem& fs,
                                                            const AppleSigningOptions& options,
                                                            const std::vector<std::filesystem::path>& artifacts) {
  if (artifacts.empty()) return std::unexpected(SigningError{SigningError::Kind::no_artifacts, {}, {}});
  if (text::is_blank(options.apple_profile) && options.apple_distributable) {
    return std::unexpected(missing("apple notary keychain profile (--apple-profile)"));
  }
  // Executables from every bundle are pooled, then sorted and deduplicated, so a path found twice
  // is signed once.
  std::vector<std::string> nested;
  for (const auto& bundle : artifacts) {
    auto found = bundle_nested_executables(fs, bundle);
    nested.insert(nested.end(), found.begin(), found.end());
  }
  std::sort(nested.begin(), nested.end());
  nested.erase(std::unique(nested.begin(), nested.end()), nested.end());

  const std::vector<std::string> bundles = texts_of(artifacts);
  // The same options serve both signing steps: hardened runtime, a secure timestamp, and --force
  // so an existing signature is replaced.
  const std::vector<std::string> sign_args = {"--sign",  options.apple_identity, "--options",
                                              "runtime", "--timestamp",          "--force"};
  std::vector<SignerStep> steps;
  // Inside out: the nested executables first, then the bundles that seal them.
  if (!nested.empty()) steps.push_back(codesign(SignerStepKind::apple_sign, sign_args, nested));
  steps.push_back(codesign(SignerStepKind::apple_sign_bundle, sign_args, bundles));
  // The distributable is notarized after the bundles are sealed. Each bundle is then stapled on
  // its own, even when the distributable is a zip and cannot take a ticket.
  if (options.apple_distributable) {
    const std::string distributable = path_text(*options.apple_distributable);
    steps.push_back(notarize(distributable, options.apple_profile));
    if (!is_zip(distributable)) steps.push_back(staple(distributable));
    for (const std::string& bundle : bundles) steps.push_back(staple(bundle));
  }
  steps.push_back(verify(bundles));
  return steps;
}

// True when any component of the whole path is exactly "MacOS", case-sensitively.
bool has_macos_component(const std::filesystem::path& path) {
  return std::any_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == "MacOS"; });
}

}  // namespace

// The identity is checked before the mode is chosen, so carrier-finalize also refuses a blank
// identity even though its steps never use it.
SigningResult<std::vector<SignerStep>> build_apple_signing_steps(platform::FileSystem& fs,
                                                                 const AppleSigningOptions& options,
                                                                 const std::vector<std::filesystem::path>& bundles) {
  if (text::is_blank(options.apple_identity)) {
    return std::unexpected(missing("apple signing identity (--apple-identity)"));
  }
  if (options.apple_finalize_distributable) return carrier_finalize_steps(options, texts_of(bundles));
  return bundle_signing_steps(fs, options, bundles);
}

// A bundle without a readable Contents directory yields an empty list, not an error.
std::vector<std::string> bundle_nested_executables(platform::FileSystem& fs, const std::filesystem::path& bundle) {
  std::vector<std::string> found;
  const std::filesystem::path contents = bundle / "Contents";
  auto root = fs.open_directory(contents.native());
  if (!root) return found;
  // Only a look for what to sign first: whatever cannot be read is passed
  // over, and links are neither followed nor collected.
  platform::TreeWalk<platform::IoError> walk;
  walk.failures = platform::WalkFailures::skip;
  walk.visit = [&](const platform::TreeEntry& entry) -> platform::IoResult<void> {
    const platform::EntryKind kind = entry.info.kind;
    // Only non-directory, non-link entries are collected.
    if (kind == platform::EntryKind::directory || kind == platform::EntryKind::symlink) return {};
    const std::filesystem::path path = contents / entry.relative;
    if (has_macos_component(path)) found.push_back(path_text(path));
    return {};
  };
  (void)platform::walk_tree(**root, walk);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace launcher_core::release_signing
