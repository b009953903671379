#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// Whether a generation directory holds the build its receipt
// `build-identity.json` states, and the one that is expected: the receipt's
// target tag, platform, version and build identity, and last the identity
// recomputed from the files on disk. Identities are compared in constant
// time.
namespace launcher_core::launcher_generations {

struct GenerationReceipt;

// A receipt is a handful of short texts; more than this is no receipt.
inline constexpr std::size_t kReceiptReadLimit = 64 * 1024;

// What a caller expects of a generation: the platform it runs on, the
// version and the build identity (a signed release's, or the receipt's own
// and the computed one where nothing else is known).
struct LauncherGenerationExpectation {
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  std::string version;
  std::string build_identity;
};

// The receipt of the generation `generation` (opened by the caller; its
// path names it in messages), read and parsed, nothing checked: or
// `VerificationMismatch` ("self-update", the receipt's path) "readable
// generation receipt" / "missing" when it cannot be read, "parseable
// generation receipt" / "malformed" when it does not parse. A receipt that
// is a link, or larger than `kReceiptReadLimit`, cannot be read.
[[nodiscard]] std::expected<GenerationReceipt, protocol::CoreError> launcher_generation_receipt_read(
    platform::Directory& generation);

// The mismatch of a generation at `generation` whose receipt cannot be
// read, for a caller that could not even open the directory.
[[nodiscard]] protocol::CoreError launcher_generation_receipt_missing(const std::string& generation);

// The receipt's `version`, or `VerificationMismatch` ("self-update") for
// the first check that fails, in this order: the receipt unreadable
// (artifact the receipt path, "readable generation receipt", "missing"),
// unparsable ("parseable generation receipt", "malformed"), another target
// tag ("generation receipt target"), another platform ("generation receipt
// platform", "{os}/{arch}" both), another version ("generation receipt
// version"), another build identity ("generation receipt build identity"),
// then the inventory's own failure unchanged, or an identity computed from
// the files that differs ("generation inventory identity", found the
// computed one). `generation` is opened by the caller; its path names it
// in messages.
[[nodiscard]] std::expected<std::string, protocol::CoreError> generation_receipt_verify(
    platform::Directory& generation, const LauncherGenerationExpectation& expected);

// The same for the generation at a path (links along it followed); one
// that cannot be opened has no readable receipt.
[[nodiscard]] std::expected<std::string, protocol::CoreError> generation_receipt_verify(
    platform::FileSystem& fs, const std::string& generation, const LauncherGenerationExpectation& expected);

// The receipt's `version`, nothing checked. `Io` "installed receipt read
// failed at {}: {}", "installed receipt parse failed at {}: {}" (the
// receipt path, the error).
[[nodiscard]] std::expected<std::string, protocol::CoreError> installed_receipt_version(platform::FileSystem& fs,
                                                                                        const std::string& generation);

// An installed generation, intact: the directory must open
// (`InvalidArgument` "installed generation is missing at {}"), its
// receipt's version must equal `expected_version` when one is given
// (`VerificationMismatch` artifact "<generation>/build-identity.json"),
// then `generation_receipt_verify` with the receipt's version and
// `build_identity`. The receipt's version.
[[nodiscard]] std::expected<std::string, protocol::CoreError> installed_generation_verify(
    platform::FileSystem& fs, const std::string& generation, catalog::OsName os, catalog::ArchName arch,
    const std::optional<std::string>& expected_version, std::string_view build_identity);

// The receipt of the generation at `generation` when the generation is what
// it states: `generation_receipt_verify` with the receipt's own version and
// build identity (a generation that cannot be opened has no readable
// receipt). What a generation that runs takes its identity from.
[[nodiscard]] std::expected<GenerationReceipt, protocol::CoreError> verified_launcher_generation_receipt(
    platform::FileSystem& fs, const std::string& generation, catalog::OsName os, catalog::ArchName arch);

}  // namespace launcher_core::launcher_generations
