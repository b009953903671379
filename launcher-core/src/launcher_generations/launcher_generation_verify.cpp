#include "launcher_generations/launcher_generation_verify.hpp"

#include <fmt/format.h>

#include "catalog/deployment.hpp"
#include "launcher_generations/launcher_generation_inventory.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/launcher_generation_receipt.hpp"
#include "launcher_generations/self_update_errors.hpp"
#include "platform/constant_time.hpp"

namespace launcher_core::launcher_generations {
namespace {

// The target tag a receipt carries: the launcher role's own tag, the same
// constant that signed launcher releases are bound to.
constexpr std::string_view kLauncherTarget = catalog::deployment::kLauncherContext;

std::string receipt_path(const std::string& generation) { return fmt::format("{}/{}", generation, kReceiptName); }

std::string platform_pair(std::string_view os, std::string_view arch) { return fmt::format("{}/{}", os, arch); }

}  // namespace

protocol::CoreError launcher_generation_receipt_missing(const std::string& generation) {
  return self_update_mismatch(receipt_path(generation), "readable generation receipt", "missing");
}

std::expected<GenerationReceipt, protocol::CoreError> launcher_generation_receipt_read(
    platform::Directory& generation) {
  auto bytes = generation.read_file(kReceiptName, kReceiptReadLimit);
  if (!bytes) return std::unexpected(launcher_generation_receipt_missing(generation.path()));
  auto receipt = generation_receipt_read_json(bytes->bytes);
  if (!receipt) {
    return std::unexpected(
        self_update_mismatch(receipt_path(generation.path()), "parseable generation receipt", "malformed"));
  }
  return std::move(*receipt);
}

std::expected<std::string, protocol::CoreError> generation_receipt_verify(
    platform::Directory& generation, const LauncherGenerationExpectation& expected) {
  auto receipt = launcher_generation_receipt_read(generation);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (receipt->target != kLauncherTarget) {
    return std::unexpected(
        self_update_mismatch("generation receipt target", std::string(kLauncherTarget), receipt->target));
  }
  const std::string_view os = catalog::os_word(expected.os);
  const std::string_view arch = catalog::arch_word(expected.arch);
  if (receipt->os != os || receipt->arch != arch) {
    return std::unexpected(self_update_mismatch("generation receipt platform", platform_pair(os, arch),
                                                platform_pair(receipt->os, receipt->arch)));
  }
  if (receipt->version != expected.version) {
    return std::unexpected(self_update_mismatch("generation receipt version", expected.version, receipt->version));
  }
  if (receipt->build_identity != expected.build_identity) {
    return std::unexpected(
        self_update_mismatch("generation receipt build identity", expected.build_identity, receipt->build_identity));
  }
  auto identity = generation_inventory_identity(generation, expected.os);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (!platform::constant_time_equal(*identity, expected.build_identity)) {
    return std::unexpected(self_update_mismatch("generation inventory identity", expected.build_identity, *identity));
  }
  return std::move(receipt->version);
}

std::expected<std::string, protocol::CoreError> generation_receipt_verify(
    platform::FileSystem& fs, const std::string& generation, const LauncherGenerationExpectation& expected) {
  auto dir = fs.open_directory(generation);
  if (!dir) return std::unexpected(launcher_generation_receipt_missing(generation));
  return generation_receipt_verify(**dir, expected);
}

std::expected<std::string, protocol::CoreError> installed_receipt_version(platform::FileSystem& fs,
                                                                          const std::string& generation) {
  const std::string path = receipt_path(generation);
  auto unreadable = [&](const platform::IoError& error) {
    return protocol::io_failure(fmt::format("installed receipt read failed at {}: {}", path, error.reason()));
  };
  auto dir = fs.open_directory(generation);
  if (!dir) return unreadable(dir.error());
  auto bytes = (*dir)->read_file(kReceiptName, kReceiptReadLimit);
  if (!bytes) return unreadable(bytes.error());
  auto receipt = generation_receipt_read_json(bytes->bytes);
  if (!receipt) {
    return protocol::io_failure(
        fmt::format("installed receipt parse failed at {}: {}", path, receipt.error().display()));
  }
  return std::move(receipt->version);
}

std::expected<std::string, protocol::CoreError> installed_generation_verify(
    platform::FileSystem& fs, const std::string& generation, catalog::OsName os, catalog::ArchName arch,
    const std::optional<std::string>& expected_version, std::string_view build_identity) {
  auto dir = fs.open_directory(generation);
  if (!dir) {
    return std::unexpected(self_update_refusal(fmt::format("installed generation is missing at {}", generation)));
  }
  auto version = installed_receipt_version(fs, generation);
  if (!version) return version;
  if (expected_version && *expected_version != *version) {
    return std::unexpected(self_update_mismatch(receipt_path(generation), *expected_version, *version));
  }
  return generation_receipt_verify(**dir,
                                   LauncherGenerationExpectation{os, arch, *version, std::string(build_identity)});
}

std::expected<GenerationReceipt, protocol::CoreError> verified_launcher_generation_receipt(
    platform::FileSystem& fs, const std::string& generation, catalog::OsName os, catalog::ArchName arch) {
  auto dir = fs.open_directory(generation);
  if (!dir) return std::unexpected(launcher_generation_receipt_missing(generation));
  auto receipt = launcher_generation_receipt_read(**dir);
  if (!receipt) return receipt;
  auto verified = generation_receipt_verify(
      **dir, LauncherGenerationExpectation{os, arch, receipt->version, receipt->build_identity});
  if (!verified) return std::unexpected(std::move(verified.error()));
  return receipt;
}

}  // namespace launcher_core::launcher_generations
