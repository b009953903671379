/*
 * Runs the dev-only release signing tool for Windows and/or macOS. check_request validates the
 * platforms, inventories the artifacts directory and checks that each selected platform has
 * something to sign. signing_request turns the command and inventory into a request.
 * build_signing_plan then makes signer steps that run_signing_plan executes through the caller's
 * runner. Afterwards the signed files are digested and the app bundles are inventoried again into
 * a JSON report.
 */
#include <fmt/format.h>

#include "operator/operator_files.hpp"
#include "operator/operator_tools.hpp"
#include "operator/release_tools.hpp"
#include "platform/file_system.hpp"
#include "release_signing/artifact_inventory.hpp"

namespace tamctl::operator_tools {

namespace j = launcher_core::json;
namespace rs = launcher_core::release_signing;
using launcher_core::protocol::CoreError;

namespace {

constexpr std::string_view kSignRelease = cli::DevSignRelease::name;

std::unexpected<CoreError> sign_release_refusal(std::string message) {
  return std::unexpected<CoreError>(CoreError::InvalidArgument{std::string(kSignRelease), std::move(message)});
}

// Lets inventory, plan, digest and bundle errors share the InvalidArgument refusal through their
// message text.
std::unexpected<CoreError> sign_release_refusal(const rs::SigningError& error) {
  return sign_release_refusal(rs::signing_error_message(error));
}

// Exact, case-sensitive membership in the repeated --platform values, so duplicates do no harm.
bool selected(const cli::DevSignRelease& command, std::string_view platform) {
  return std::find(command.platform.begin(), command.platform.end(), platform) != command.platform.end();
}

// The refusals that come before any outside tool runs, in their order;
// returns the inventory and the Windows mode when Windows is selected.
struct CheckedRequest {
  rs::ArtifactInventory inventory;
  // Set only when windows is selected and its mode parses; absent for a macOS-only request.
  std::optional<rs::WindowsSigningMode> windows_mode;
};

std::expected<CheckedRequest, CoreError> check_request(const cli::DevSignRelease& command) {
  // An empty list is refused rather than defaulted, so no credentialed work is chosen implicitly.
  if (command.platform.empty()) {
    return sign_release_refusal(
        "--platform windows and/or --platform macos is required; no default selects credentialed work");
  }
  // Each value is checked, so one unknown value such as 'linux' refuses the whole request even
  // beside valid ones.
  for (const std::string& platform : command.platform) {
    if (platform != "windows" && platform != "macos") {
      return sign_release_refusal(fmt::format("unknown --platform '{}': expected 'windows' or 'macos'", platform));
    }
  }
  const std::string artifacts = operator_path_text(command.artifacts);
  // The inventory is read before the per-platform checks because those checks need its PE and .app
  // lists.
  auto inventory = rs::inventory_release_artifacts(platform::posix_file_system(), command.artifacts);
  if (!inventory) {
    return sign_release_refusal(
        fmt::format("unreadable --artifacts dir {}: {}", artifacts, rs::signing_error_message(inventory.error())));
  }
  const bool windows = selected(command, "windows");
  if (windows && inventory->pe_files.empty()) {
    return sign_release_refusal(fmt::format("no PE executables under {} for --platform windows", artifacts));
  }
  // Checked before the macOS bundle check, since finalizing is what waives the need for .app
  // bundles.
  if (command.apple_finalize_distributable && !command.apple_distributable) {
    return sign_release_refusal(
        "--apple-finalize-distributable requires --apple-distributable (the assembled carrier)");
  }
  // With --apple-finalize-distributable set, an artifacts dir without .app bundles is still
  // accepted for macOS.
  if (selected(command, "macos") && inventory->app_bundles.empty() && !command.apple_finalize_distributable) {
    return sign_release_refusal(fmt::format("no .app bundles under {} for --platform macos", artifacts));
  }
  CheckedRequest checked{std::move(*inventory), std::nullopt};
  if (windows) {
    // The mode comes last, so a missing-PE refusal is reported before a missing or bad
    // --windows-mode.
    if (!command.windows_mode)
      return sign_release_refusal("--windows-mode azure|ov is required with --platform windows");
    auto mode = rs::parse_windows_signing_mode(*command.windows_mode);
    if (!mode) return sign_release_refusal(mode.error());
    checked.windows_mode = *mode;
  }
  return checked;
}

rs::SigningRequest signing_request(const cli::DevSignRelease& command, const CheckedRequest& checked) {
  rs::SigningRequest request;
  // Both artifact lists are copied whatever the selection; only the options of selected platforms
  // are filled in.
  request.windows_artifacts = checked.inventory.pe_files;
  request.apple_artifacts = checked.inventory.app_bundles;
  if (checked.windows_mode) {
    request.windows = rs::WindowsSigningOptions{command.timestamp_url, command.azure_vault_url, command.azure_client_id,
                                                command.ov_thumbprint, *checked.windows_mode};
  }
  if (selected(command, "macos")) {
    // An absent identity or profile is passed on as an empty string.
    request.apple = rs::AppleSigningOptions{command.apple_identity.value_or(""), command.apple_profile.value_or(""),
                                            command.apple_distributable, command.apple_finalize_distributable};
  }
  return request;
}

// Reports the step kind names in plan order, the digests keyed by path, and each bundle's files
// with path, size and sha256. The inventory's other files are listed as skipped.
j::Value signing_report(const std::vector<rs::SignerStep>& steps, const std::map<std::string, std::string>& digests,
                        const std::vector<rs::BundleInventory>& bundles, const rs::ArtifactInventory& inventory) {
  j::Array step_names;
  for (const rs::SignerStep& step : steps) step_names.emplace_back(rs::signer_step_kind_name(step.kind));
  j::Object final_digests;
  // The std::map iterates in key order, so the digest object is sorted by path.
  for (const auto& [path, digest] : digests) final_digests.append(path, digest);
  j::Array final_inventories;
  for (const rs::BundleInventory& bundle : bundles) {
    j::Array files;
    for (const rs::BundleFile& file : bundle.files) {
      j::Object entry;
      entry.append("path", file.path);
      entry.append("size", file.size);
      entry.append("sha256", file.sha256);
      files.emplace_back(std::move(entry));
    }
    j::Object entry;
    entry.append("bundle", bundle.bundle);
    entry.append("files", std::move(files));
    final_inventories.emplace_back(std::move(entry));
  }
  j::Array skipped;
  for (const auto& path : inventory.other_files) skipped.emplace_back(operator_path_text(path));
  j::Object out;
  out.append("status", "signed");
  out.append("steps", std::move(step_names));
  out.append("final_digests", std::move(final_digests));
  out.append("final_inventories", std::move(final_inventories));
  out.append("skipped", std::move(skipped));
  return out;
}

}  // namespace

ToolResult run_dev_sign_release(process::DevMode dev_mode, const cli::DevSignRelease& command,
                                const rs::SignerRunner& runner) {
  if (dev_mode != process::DevMode::on) {
    return std::unexpected<CoreError>(
        CoreError::DevCommandRefused{std::string(kSignRelease), std::string(production_refusal_reason(command))});
  }
  auto checked = check_request(command);
  // Check refusals are passed through unchanged.
  if (!checked) return std::unexpected(std::move(checked.error()));

  auto steps = rs::build_signing_plan(platform::posix_file_system(), signing_request(command, *checked));
  if (!steps) {
    // Only a missing credential becomes NeedsUser with a "signing PENDING" prefix; other planning
    // errors are argument refusals.
    if (steps.error().kind != rs::SigningError::Kind::missing_credential) return sign_release_refusal(steps.error());
    return std::unexpected<CoreError>(
        CoreError::NeedsUser{std::string(kSignRelease), fmt::format("signing PENDING: {}", steps.error().text)});
  }
  if (auto ran = rs::run_signing_plan(*steps, runner); !ran) {
    // Only a failed step becomes SigningFailed with that step and its text; other run errors are
    // argument refusals.
    if (ran.error().kind != rs::SigningError::Kind::step_failed) return sign_release_refusal(ran.error());
    return std::unexpected<CoreError>(CoreError::SigningFailed{ran.error().step, ran.error().text});
  }

  // The digests are taken after signing: they are those of the signed bytes.
  std::vector<std::filesystem::path> measured = checked->inventory.pe_files;
  // The distributable is measured only when it is being finalized; otherwise only the PE files are
  // digested.
  if (command.apple_finalize_distributable && command.apple_distributable) {
    measured.push_back(*command.apple_distributable);
  }
  auto digests = rs::record_final_digests(platform::posix_file_system(), measured);
  if (!digests) return sign_release_refusal(digests.error());
  // Bundles are inventoried after signing, so the report lists the files as they are once signed.
  auto bundles = rs::inventory_signed_bundles(platform::posix_file_system(), checked->inventory.app_bundles);
  if (!bundles) return sign_release_refusal(bundles.error());
  return signing_report(*steps, *digests, *bundles, checked->inventory);
}

}  // namespace tamctl::operator_tools
