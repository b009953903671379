#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

// The code-signing plan: an operator's request (which files, which
// platforms, which credential references) turned into the ordered list of
// external program runs that sign, notarise, staple and verify them, and
// the run of that list. Building runs nothing and fails as a whole; the
// run stops at the first failing step.
namespace launcher_core::release_signing {

enum class WindowsSigningMode : std::uint8_t { azure, ov };

struct WindowsSigningOptions {
  std::string timestamp_url;
  std::optional<std::string> azure_vault_url;
  std::optional<std::string> azure_client_id;
  std::optional<std::string> ov_thumbprint;
  WindowsSigningMode windows_mode = WindowsSigningMode::azure;
};

struct AppleSigningOptions {
  std::string apple_identity;  // may be empty (refused when blank)
  std::string apple_profile;   // may be empty
  std::optional<std::filesystem::path> apple_distributable;
  bool apple_finalize_distributable = false;
};

struct SigningRequest {
  std::vector<std::filesystem::path> windows_artifacts;
  std::vector<std::filesystem::path> apple_artifacts;  // .app bundles
  std::optional<WindowsSigningOptions> windows;        // present exactly when selected
  std::optional<AppleSigningOptions> apple;
};

// The kinds in their order; `signer_step_kind_name` gives the printed names.
enum class SignerStepKind : std::uint8_t {
  windows_sign,
  apple_sign,
  apple_sign_bundle,
  apple_notarize,
  apple_staple,
  apple_staple_validate,
  apple_verify,
};

// "windows-sign", "apple-sign", "apple-sign-bundle", "apple-notarize",
// "apple-staple", "apple-staple-validate", "apple-verify".
[[nodiscard]] std::string_view signer_step_kind_name(SignerStepKind kind);

// One external program run.
struct SignerStep {
  std::string program;  // "AzureSignTool", "signtool", "codesign" or "xcrun"
  std::vector<std::string> args;
  SignerStepKind kind = SignerStepKind::windows_sign;
  friend bool operator==(const SignerStep&, const SignerStep&) = default;
};

// Why signing failed; `signing_error_message` renders it.
struct SigningError {
  enum class Kind : std::uint8_t {
    unknown_windows_mode,        // text: the mode given
    missing_credential,          // text: which credential
    no_artifacts,                //
    unsupported_windows_target,  // text: the path
    step_failed,                 // step, text: the detail
    digest_recording,            // text
  };
  Kind kind = Kind::no_artifacts;
  std::string text;
  std::string step;  // step_failed only: the kind's name
  friend bool operator==(const SigningError&, const SigningError&) = default;
};

template <class T>
using SigningResult = std::expected<T, SigningError>;

[[nodiscard]] std::string signing_error_message(const SigningError& error);

// What carries out one step: its standard output, or why it failed. The
// production runner starts the program (signer_runner.hpp); tests record.
struct SignerRunner {
  std::function<SigningResult<std::string>(const SignerStep&)> run;
};

// "azure" or "ov" exactly; anything else `unknown_windows_mode`.
[[nodiscard]] SigningResult<WindowsSigningMode> parse_windows_signing_mode(std::string_view text);

// The extension of a last component `name` (after its last dot, unless
// that dot is its first character), ASCII-lowercased; none without one.
[[nodiscard]] std::optional<std::string> lowered_extension(std::string_view name);

// The last component's extension is well-formed UTF-8 and, lowercased,
// "exe", "dll", "msi" or "sys".
[[nodiscard]] bool path_has_signable_extension(const std::filesystem::path& path);

// The whole plan, Windows before Apple, or the first reason it cannot be
// made. Only the look for nested executables touches the file system,
// through `fs`.
[[nodiscard]] SigningResult<std::vector<SignerStep>> build_signing_plan(platform::FileSystem& fs,
                                                                        const SigningRequest& request);

// The Apple part of the plan (normal or carrier-finalize mode).
[[nodiscard]] SigningResult<std::vector<SignerStep>> build_apple_signing_steps(
    platform::FileSystem& fs, const AppleSigningOptions& options, const std::vector<std::filesystem::path>& bundles);

// The files below the bundle's "Contents" that lie under a "MacOS"
// directory (a component of their full path, the bundle's own included),
// as path texts sorted byte-wise without duplicates. Links are skipped and
// not followed; what cannot be listed or read is skipped.
[[nodiscard]] std::vector<std::string> bundle_nested_executables(platform::FileSystem& fs,
                                                                 const std::filesystem::path& bundle);

// Runs the steps in order through `runner`; the first failure ends the run
// as `step_failed` naming its step.
[[nodiscard]] SigningResult<void> run_signing_plan(const std::vector<SignerStep>& steps, const SignerRunner& runner);

// A path as argument or report text: its bytes as UTF-8, each piece that
// is not well-formed replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace launcher_core::release_signing
