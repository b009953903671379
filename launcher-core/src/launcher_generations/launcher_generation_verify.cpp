/*
 * Decides whether a launcher generation directory holds the build that its receipt and its caller
 * name. A receipt is read within kReceiptReadLimit and parsed, then receipt_holds compares the
 * target tag, platform words, version and build identity, and last recomputes the identity from
 * the files, comparing it in constant time. The public entry points differ in how the directory is
 * opened, which expectation is used and how failures are worded: the self-update checks turn an
 * unreadable receipt into a VerificationMismatch, the installed readers into an Io failure
 * carrying the reason.
 */
#include "launcher_generations/launcher_generation_verify.hpp"

#include <fmt/format.h>

#include "catalog/deployment.hpp"
#include "launcher_generations/launcher_generation_inventory.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/launcher_generation_receipt.hpp"
#include "platform/constant_time.hpp"
#include "protocol/self_update_errors.hpp"

namespace launcher_core::launcher_generations {
namespace {

// The target tag a receipt carries: the launcher role's own tag, the same
// constant that signed launcher releases are bound to.
constexpr std::string_view kLauncherTarget = catalog::deployment::kLauncherContext;

// Joins with a slash, so a generation at /g names its receipt /g/ followed by kReceiptName; used
// to name the receipt in messages and mismatch artifacts.
std::string receipt_path(const std::string& generation) { return fmt::format("{}/{}", generation, kReceiptName); }

// An os word a and arch word b give a/b, so one platform mismatch shows both halves side by side.
std::string platform_pair(std::string_view os, std::string_view arch) { return fmt::format("{}/{}", os, arch); }

}  // namespace

// Shared by the readers below, so a directory that cannot be opened and a receipt that cannot be
// read fail with the same mismatch.
protocol::CoreError launcher_generation_receipt_missing(const std::string& generation) {
  return protocol::self_update_mismatch(receipt_path(generation), "readable generation receipt", "missing");
}

std::expected<GenerationReceipt, protocol::CoreError> launcher_generation_receipt_read(
    platform::Directory& generation) {
  // Any read failure, including a link or a file over the limit, becomes the same "missing"
  // mismatch; the IoError's reason is dropped.
  auto bytes = generation.read_file(kReceiptName, kReceiptReadLimit);
  if (!bytes) return std::unexpected(launcher_generation_receipt_missing(generation.path()));
  // A parse error likewise becomes "malformed" without the parser's detail.
  auto receipt = generation_receipt_read_json(bytes->bytes);
  if (!receipt) {
    return std::unexpected(
        protocol::self_update_mismatch(receipt_path(generation.path()), "parseable generation receipt", "malformed"));
  }
  return std::move(*receipt);
}

namespace {

// What a receipt already read must hold: the launcher's target, this
// platform, the expected version and build identity, and an inventory of
// `generation` whose identity is that build identity.
std::expected<void, protocol::CoreError> receipt_holds(platform::Directory& generation,
                                                       const GenerationReceipt& receipt,
                                                       const LauncherGenerationExpectation& expected) {
  // The checks stop at the first difference, so the inventory walk over the files runs only after
  // every receipt field has matched.
  if (receipt.target != kLauncherTarget) {
    return std::unexpected(
        protocol::self_update_mismatch("generation receipt target", std::string(kLauncherTarget), receipt.target));
  }
  // The expectation's enums become their words so they compare with the receipt's strings.
  const std::string_view os = catalog::os_word(expected.os);
  const std::string_view arch = catalog::arch_word(expected.arch);
  if (receipt.os != os || receipt.arch != arch) {
    return std::unexpected(protocol::self_update_mismatch("generation receipt platform", platform_pair(os, arch),
                                                          platform_pair(receipt.os, receipt.arch)));
  }
  if (receipt.version != expected.version) {
    return std::unexpected(
        protocol::self_update_mismatch("generation receipt version", expected.version, receipt.version));
  }
  if (receipt.build_identity != expected.build_identity) {
    return std::unexpected(protocol::self_update_mismatch("generation receipt build identity", expected.build_identity,
                                                          receipt.build_identity));
  }
  // Recomputes the identity from the files on disk; its own failure is passed on unchanged.
  auto identity = generation_inventory_identity(generation, expected.os);
  if (!identity) return std::unexpected(std::move(identity.error()));
  // The comparison's time does not depend on how many leading characters match.
  if (!platform::constant_time_equal(*identity, expected.build_identity)) {
    return std::unexpected(
        protocol::self_update_mismatch("generation inventory identity", expected.build_identity, *identity));
  }
  return {};
}

// The receipt of an installed generation, in the words of an install
// that cannot be read: `Io` "installed receipt read/parse failed at ...".
std::expected<GenerationReceipt, protocol::CoreError> installed_receipt_in(platform::Directory& generation) {
  // Unlike launcher_generation_receipt_read, failures here keep the IoError reason or the parse
  // error's display and come back as Io, not as a mismatch.
  const std::string path = receipt_path(generation.path());
  auto bytes = generation.read_file(kReceiptName, kReceiptReadLimit);
  if (!bytes) {
    return protocol::io_failure(fmt::format("installed receipt read failed at {}: {}", path, bytes.error().reason()));
  }
  auto receipt = generation_receipt_read_json(bytes->bytes);
  if (!receipt) {
    return protocol::io_failure(
        fmt::format("installed receipt parse failed at {}: {}", path, receipt.error().display()));
  }
  return std::move(*receipt);
}

}  // namespace

// Reads first, then checks; the version returned is the receipt's, equal to expected.version once
// the checks pass.
std::expected<std::string, protocol::CoreError> generation_receipt_verify(
    platform::Directory& generation, const LauncherGenerationExpectation& expected) {
  auto receipt = launcher_generation_receipt_read(generation);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (auto holds = receipt_holds(generation, *receipt, expected); !holds)
    return std::unexpected(std::move(holds.error()));
  return std::move(receipt->version);
}

std::expected<std::string, protocol::CoreError> generation_receipt_verify(
    platform::FileSystem& fs, const std::string& generation, const LauncherGenerationExpectation& expected) {
  auto dir = fs.open_directory(generation);
  // A directory that cannot be opened is reported as a missing receipt, so callers see one failure
  // for both cases.
  if (!dir) return std::unexpected(launcher_generation_receipt_missing(generation));
  return generation_receipt_verify(**dir, expected);
}

// Reads the version with no checks; an open failure's reason is reported against the receipt path.
std::expected<std::string, protocol::CoreError> installed_receipt_version(platform::FileSystem& fs,
                                                                          const std::string& generation) {
  auto dir = fs.open_directory(generation);
  if (!dir) {
    return protocol::io_failure(
        fmt::format("installed receipt read failed at {}: {}", receipt_path(generation), dir.error().reason()));
  }
  auto receipt = installed_receipt_in(**dir);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  return std::move(receipt->version);
}

std::expected<std::string, protocol::CoreError> installed_generation_verify(
    platform::FileSystem& fs, const std::string& generation, catalog::OsName os, catalog::ArchName arch,
    const std::optional<std::string>& expected_version, std::string_view build_identity) {
  auto dir = fs.open_directory(generation);
  // A missing directory is a self-update refusal here, not an Io failure or a mismatch.
  if (!dir) {
    return std::unexpected(
        protocol::self_update_refusal(fmt::format("installed generation is missing at {}", generation)));
  }
  auto receipt = installed_receipt_in(**dir);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  // Without an expected_version this check is skipped; a differing version is reported against the
  // receipt path.
  if (expected_version && *expected_version != receipt->version) {
    return std::unexpected(
        protocol::self_update_mismatch(receipt_path(generation), *expected_version, receipt->version));
  }
  // The receipt's own version is the expected one, so receipt_holds's version check always passes
  // here; the build identity is the caller's.
  const LauncherGenerationExpectation expected{os, arch, receipt->version, std::string(build_identity)};
  if (auto holds = receipt_holds(**dir, *receipt, expected); !holds) return std::unexpected(std::move(holds.error()));
  return std::move(receipt->version);
}

std::expected<GenerationReceipt, protocol::CoreError> verified_launcher_generation_receipt(
    platform::FileSystem& fs, const std::string& generation, catalog::OsName os, catalog::ArchName arch) {
  auto dir = fs.open_directory(generation);
  if (!dir) return std::unexpected(launcher_generation_receipt_missing(generation));
  auto receipt = launcher_generation_receipt_read(**dir);
  if (!receipt) return receipt;
  // Built from the receipt itself, so version and build identity always match; only the target,
  // the platform and the inventory identity computed from the files can still fail.
  const LauncherGenerationExpectation expected{os, arch, receipt->version, receipt->build_identity};
  if (auto holds = receipt_holds(**dir, *receipt, expected); !holds) return std::unexpected(std::move(holds.error()));
  return receipt;
}

}  // namespace launcher_core::launcher_generations
