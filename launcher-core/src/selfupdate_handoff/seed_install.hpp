#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/launcher_release.hpp"
#include "catalog/platform_words.hpp"
#include "launcher_generations/seed_locate.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// The seed: on a machine where the self-update never ran, the installation
// the user installed becomes the first launcher generation, and the
// generation pointer is written to name it (both slots). Windows and Linux
// seeds are used where the installer put them; the macOS seed is unpacked
// from the bundle's resources and placed like any update.
//
// Runs once on the owner's start-up, under the owner lock, only while the
// data root holds neither the journal nor the pointer. Every failure is
// returned and ends the owner's start; nothing is rolled back (the pointer
// is written last, a placed generation is reused by the next attempt).
namespace launcher_core::selfupdate_handoff {

using protocol::CoreError;

struct SeedOutcome {
  std::string build_identity;
  std::string version;          // the receipt's (Windows, Linux) or the signed release's (macOS)
  std::string generation_path;  // what the pointer now names
  friend bool operator==(const SeedOutcome&, const SeedOutcome&) = default;
};

// The check of the macOS seed's signed manifest: the manifest with its
// detached signature, as a launcher release of `channel` for macos and
// `arch`, against the trust anchor and the mode of the caller.
using SeedReleaseVerify = std::function<std::expected<catalog::LauncherRelease, CoreError>(
    std::string_view manifest, std::string_view sidecar, std::string_view channel, catalog::ArchName arch)>;

struct SeedInstallRequest {
  selfupdate_records::SelfUpdateLayout layout;
  catalog::OsName os = catalog::OsName::linux;  // the running build's
  catalog::ArchName arch = catalog::ArchName::x86_64;
  std::string executable;  // the running executable; empty when unknown
  // Asked only on the macOS road; a build that cannot verify a macOS seed
  // leaves it empty and refuses that road.
  SeedReleaseVerify verify_release;
};

// None when a pointer exists already (its read failure is returned) or when
// the installation carries no seed (a development run); else the seed of
// the request's platform installed.
[[nodiscard]] std::expected<std::optional<SeedOutcome>, CoreError> seed_generation_install(
    platform::FileSystem& fs, const SeedInstallRequest& request);

// A Windows installer generation, intact: `InvalidArgument` "Windows seed
// install runs on Windows only" off Windows; the receipt read and parsed
// (`VerificationMismatch` "readable generation receipt" / "missing",
// "parseable generation receipt" / "malformed"); the inventory identity
// computed; `generation_receipt_verify` against the receipt's own version
// and that identity; the directory named for the identity, else
// `VerificationMismatch` {the directory, "generation directory named for
// its build identity", "another name"}.
struct SeedVerified {
  std::string build_identity;
  std::string version;
};
[[nodiscard]] std::expected<SeedVerified, CoreError> seed_verify_windows(platform::FileSystem& fs,
                                                                         const std::string& generation,
                                                                         catalog::OsName os, catalog::ArchName arch);

// `seed_verify_windows`, then the pointer written to the generation where
// it lies.
[[nodiscard]] std::expected<SeedOutcome, CoreError> seed_install_windows(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout, const std::string& generation,
    catalog::OsName os, catalog::ArchName arch);

// `InvalidArgument` "Linux seed install runs on Linux only" off Linux; the
// receipt read and parsed, the identity computed, `generation_receipt_verify`
// against the receipt's version and that identity (the directory's name,
// "generation", is not looked at); then the pointer written to the
// generation where it lies.
[[nodiscard]] std::expected<SeedOutcome, CoreError> seed_install_linux(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout, const std::string& generation,
    catalog::OsName os, catalog::ArchName arch);

// The channel the unverified seed manifest names, so that the verification
// knows which channel to hold it to: `InvalidArgument` "seed manifest does
// not parse; refusing", "seed manifest names no channel; refusing".
[[nodiscard]] std::expected<std::string, CoreError> seed_manifest_channel(std::string_view manifest);

// The macOS seed: `InvalidArgument` "macOS seed install runs on macOS only"
// off macOS or without a verification; the manifest verified; its macOS
// entry for `arch` ("embedded seed manifest covers no macOS platform
// entry") with a build identity B ("embedded seed platform entry carries
// no build identity"). A generation already at
// `<installs>/launcher-generations/<B>` is verified against the release's
// version and B and synced; otherwise the archive's SHA-256 must be the
// entry's (`VerificationMismatch` "initial-generation archive") before it
// is unpacked into `<root>/staging/selfupdate/<B>.d`, verified, placed and
// sealed. Then the pointer names the generation.
struct MacSeed {
  std::string manifest;      // bytes
  std::string sidecar;       // bytes
  std::string archive_path;  // opened, never read whole
  std::string channel;
};
[[nodiscard]] std::expected<SeedOutcome, CoreError> seed_install_macos(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout, const MacSeed& seed,
    catalog::OsName os, catalog::ArchName arch, const SeedReleaseVerify& verify_release);

}  // namespace launcher_core::selfupdate_handoff
