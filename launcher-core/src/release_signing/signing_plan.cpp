/*
 * Turns a `SigningRequest` into steps and runs them. `build_signing_plan` checks the Windows
 * options and artifacts and makes one signing step of them, then appends the steps from
 * `build_apple_signing_steps`; the first failure while building ends the build. `run_signing_plan`
 * passes each step to a `SignerRunner` in order and stops at the first failure.
 * `signing_error_message` renders every error kind.
 */
#include "release_signing/signing_plan.hpp"

#include <fmt/format.h>

#include <array>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace launcher_core::release_signing {

namespace {

// `step` stays empty; only `step_failed` errors name a step.
SigningError signing_error(SigningError::Kind kind, std::string text = {}) {
  return SigningError{kind, std::move(text), {}};
}

// Builds the single Windows step for an already checked file list; the file paths go last, after
// all options.
SigningResult<SignerStep> windows_step(const WindowsSigningOptions& options, const std::vector<std::string>& files) {
  SignerStep step;
  step.kind = SignerStepKind::windows_sign;
  if (options.windows_mode == WindowsSigningMode::ov) {
    // An absent thumbprint counts as blank, so both absent and whitespace-only values end in
    // `missing_credential`.
    const std::string thumbprint = options.ov_thumbprint.value_or("");
    if (text::is_blank(thumbprint)) {
      return std::unexpected(
          signing_error(SigningError::Kind::missing_credential, "ov certificate thumbprint (--ov-thumbprint)"));
    }
    step.program = "signtool";
    // With thumbprint T and timestamp URL U: sign /sha1 T /tr U /td sha256 /fd sha256 /v, then the
    // files.
    step.args = {"sign", "/sha1", thumbprint, "/tr", options.timestamp_url, "/td", "sha256", "/fd", "sha256", "/v"};
  } else {
    // As with the thumbprint, an absent vault URL counts as blank.
    const std::string vault = options.azure_vault_url.value_or("");
    if (text::is_blank(vault)) {
      return std::unexpected(
          signing_error(SigningError::Kind::missing_credential, "azure key vault url (--azure-vault-url)"));
    }
    step.program = "AzureSignTool";
    step.args = {"sign",
                 "--azure-key-vault-url",
                 vault,
                 "--azure-key-vault-managed-identity",
                 "--timestamp-rfc3161",
                 options.timestamp_url,
                 "--timestamp-digest",
                 "sha256"};
    // A blank client id means the system-assigned identity: it is dropped.
    if (options.azure_client_id && !text::is_blank(*options.azure_client_id)) {
      // The client id goes after the timestamp options and before the files.
      step.args.insert(step.args.end(), {"--azure-key-vault-client-id", *options.azure_client_id});
    }
  }
  step.args.insert(step.args.end(), files.begin(), files.end());
  return step;
}

SigningResult<SignerStep> windows_signing_step(const WindowsSigningOptions& options,
                                               const std::vector<std::filesystem::path>& artifacts) {
  // An empty Windows file list is an error even when the Windows options are valid.
  if (artifacts.empty()) return std::unexpected(signing_error(SigningError::Kind::no_artifacts));
  std::vector<std::string> files;
  files.reserve(artifacts.size());
  for (const auto& artifact : artifacts) {
    // One unsignable path fails the whole step, and the error names the first such path in the
    // list order.
    if (!path_has_signable_extension(artifact)) {
      return std::unexpected(signing_error(SigningError::Kind::unsupported_windows_target, path_text(artifact)));
    }
    files.push_back(path_text(artifact));
  }
  return windows_step(options, files);
}

}  // namespace

std::string_view signer_step_kind_name(SignerStepKind kind) {
  static constexpr std::array<std::string_view, 7> kNames = {"windows-sign",   "apple-sign",   "apple-sign-bundle",
                                                             "apple-notarize", "apple-staple", "apple-staple-validate",
                                                             "apple-verify"};
  // Indexes by the enumerator's value, so this array must keep the enum's order and its seven
  // entries.
  return kNames[static_cast<std::size_t>(kind)];
}

std::string signing_error_message(const SigningError& error) {
  using Kind = SigningError::Kind;
  switch (error.kind) {
    case Kind::unknown_windows_mode:
      return fmt::format("unknown windows signing mode '{}': expected 'azure' or 'ov'", error.text);
    case Kind::missing_credential:
      return fmt::format("missing signing credential: {}", error.text);
    case Kind::no_artifacts:
      return "no artifacts to sign";
    case Kind::unsupported_windows_target:
      return fmt::format("unsupported windows signing target '{}': expected a PE executable or installer", error.text);
    case Kind::step_failed:
      return fmt::format("signer step '{}' failed: {}", error.step, error.text);
    case Kind::digest_recording:
      return fmt::format("final digest recording failed: {}", error.text);
  }
  return {};
}

// Every path shown in arguments or error text goes through this, so bytes that are not valid UTF-8
// appear as U+FFFD.
std::string path_text(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

SigningResult<WindowsSigningMode> parse_windows_signing_mode(std::string_view text) {
  // Matches exactly: "Azure" or " ov" are unknown modes.
  if (text == "azure") return WindowsSigningMode::azure;
  if (text == "ov") return WindowsSigningMode::ov;
  return std::unexpected(signing_error(SigningError::Kind::unknown_windows_mode, std::string(text)));
}

std::optional<std::string> lowered_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "setup.EXE" gives "exe" and "a.tar.gz" gives "gz"; ".profile" and "README" give none, because
  // of a leading dot or no dot at all.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string out(name.substr(dot + 1));
  for (char& c : out) {
    // Only ASCII letters are lowered; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool path_has_signable_extension(const std::filesystem::path& path) {
  const auto extension = lowered_extension(path.filename().native());
  // Extensions that are not valid UTF-8 are refused before the comparison.
  if (!extension || !text::is_valid_utf8(*extension)) return false;
  return extension == "exe" || extension == "dll" || extension == "msi" || extension == "sys";
}

// Windows steps come before Apple steps. A request with neither platform selected is refused as
// `missing_credential`, as is one whose selected platforms yield no steps.
SigningResult<std::vector<SignerStep>> build_signing_plan(platform::FileSystem& fs, const SigningRequest& request) {
  std::vector<SignerStep> steps;
  if (request.windows) {
    auto step = windows_signing_step(*request.windows, request.windows_artifacts);
    if (!step) return std::unexpected(std::move(step.error()));
    steps.push_back(std::move(*step));
  }
  if (request.apple) {
    auto apple = build_apple_signing_steps(fs, *request.apple, request.apple_artifacts);
    if (!apple) return std::unexpected(std::move(apple.error()));
    steps.insert(steps.end(), std::make_move_iterator(apple->begin()), std::make_move_iterator(apple->end()));
  }
  if (steps.empty()) {
    return std::unexpected(signing_error(SigningError::Kind::missing_credential,
                                         "no signing platform selected (windows and apple both absent)"));
  }
  return steps;
}

SigningResult<void> run_signing_plan(const std::vector<SignerStep>& steps, const SignerRunner& runner) {
  for (const SignerStep& step : steps) {
    auto output = runner.run(step);
    if (output) continue;
    // Errors that already are `step_failed` pass through unchanged.
    if (output.error().kind == SigningError::Kind::step_failed) return std::unexpected(std::move(output.error()));
    // Any other error kind is rewrapped as `step_failed` with its rendered message as text, so
    // every run failure names the step it happened in.
    return std::unexpected(SigningError{SigningError::Kind::step_failed, signing_error_message(output.error()),
                                        std::string(signer_step_kind_name(step.kind))});
  }
  return {};
}

}  // namespace launcher_core::release_signing
