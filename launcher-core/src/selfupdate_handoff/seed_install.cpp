/*
 * Installs the first launcher generation, the seed, when the generation pointer records none, then
 * points the pointer at it. seed_generation_install reads the pointer, locates a seed for the
 * platform from the running executable, and dispatches. On Linux and Windows, a generation already
 * placed is verified where it lies against its own receipt and file inventory, and Windows also
 * demands that the directory bear the identity's name. On macOS, the caller's verifier checks the
 * signed manifest, then a directory already holding that identity is reused, or the archive is
 * digest-checked and unpacked. Every success ends in point_at, which writes the pointer.
 */
#include "selfupdate_handoff/seed_install.hpp"

#include <fmt/format.h>

#include "json/json.hpp"
#include "launcher_generations/launcher_generation_inventory.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/launcher_generation_placement.hpp"
#include "launcher_generations/launcher_generation_receipt.hpp"
#include "launcher_generations/launcher_generation_verify.hpp"
#include "launcher_generations/path_compare.hpp"
#include "launcher_generations/staged_tree_sync.hpp"
#include "platform/constant_time.hpp"
#include "platform/path_parts.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/record_store.hpp"
#include "stored_files/file_digest.hpp"

namespace launcher_core::selfupdate_handoff {
namespace {

// A signed manifest and its signature are a few kilobytes.
constexpr std::size_t kSeedDocumentReadLimit = selfupdate_records::kRecordReadLimit;

// A seed used where it lies: verified against its own receipt and the
// identity its files give, as nothing else is known of it.
std::expected<SeedVerified, CoreError> verify_in_place(platform::FileSystem& fs, const std::string& generation,
                                                       catalog::OsName os, catalog::ArchName arch) {
  // With nothing else known of the seed, the expectation is built from the receipt's own version
  // and the identity computed from the files, and generation_receipt_verify checks the directory
  // against it, yielding the version returned.
  auto dir = fs.open_directory(generation);
  if (!dir) return std::unexpected(launcher_generations::launcher_generation_receipt_missing(generation));
  auto receipt = launcher_generations::launcher_generation_receipt_read(**dir);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  // The identity is derived from the directory's file inventory for `os`, not taken from the
  // receipt.
  auto identity = launcher_generations::generation_inventory_identity(**dir, os);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto version = launcher_generations::generation_receipt_verify(
      **dir, launcher_generations::LauncherGenerationExpectation{os, arch, receipt->version, *identity});
  if (!version) return std::unexpected(std::move(version.error()));
  return SeedVerified{std::move(*identity), std::move(*version)};
}

// Records `generation` and its build identity in the pointer; the outcome is built, moving
// identity and version out of `verified`, only after the write succeeds.
std::expected<SeedOutcome, CoreError> point_at(platform::FileSystem& fs,
                                               const selfupdate_records::SelfUpdateLayout& layout,
                                               const std::string& generation, SeedVerified verified) {
  auto written = selfupdate_records::generation_pointer_write(
      fs, layout, selfupdate_records::GenerationSlot{generation, verified.build_identity});
  if (!written) return std::unexpected(std::move(written.error()));
  return SeedOutcome{std::move(verified.build_identity), std::move(verified.version), generation};
}

// A seed file read whole within its bound; `what` names it in the failure.
std::expected<std::string, CoreError> read_seed_document(platform::FileSystem& fs, const std::string& path,
                                                         std::string_view what) {
  // Opening the parent and reading the file both fail the same way, as an I/O failure of the form
  // "<what> read failed at <path>: <reason>".
  auto failed = [&](const platform::IoError& error) {
    return protocol::io_failure(fmt::format("{} read failed at {}: {}", what, path, error.reason()));
  };
  // The file is read by name through its parent directory's handle.
  const platform::PathParts parts = platform::split_path(path);
  auto dir = fs.open_directory(parts.parent);
  if (!dir) return failed(dir.error());
  // Bounded by the same read limit as the self-update records.
  auto content = (*dir)->read_file(parts.name, kSeedDocumentReadLimit);
  if (!content) return failed(content.error());
  return std::move(content->bytes);
}

// The I/O error is returned raw, so each caller words its own failure.
platform::IoResult<std::unique_ptr<platform::OpenFile>> open_archive(platform::FileSystem& fs,
                                                                     const std::string& path) {
  const platform::PathParts parts = platform::split_path(path);
  auto dir = fs.open_directory(parts.parent);
  if (!dir) return std::unexpected(dir.error());
  return (*dir)->open_file(parts.name, platform::FileAccess::read);
}

std::unexpected<CoreError> archive_unreadable(const std::string& path, const platform::IoError& error) {
  return protocol::io_failure(fmt::format("seed archive read failed at {}: {}", path, error.reason()));
}

// The archive's bytes against the digest the signed manifest gives it,
// before a byte of it is unpacked.
std::expected<void, CoreError> archive_digest_check(platform::FileSystem& fs, const std::string& path,
                                                    const std::string& expected) {
  // The archive is hashed through this handle, which is then dropped; the install later opens the
  // file again.
  auto archive = open_archive(fs, path);
  if (!archive) return archive_unreadable(path, archive.error());
  auto hashed = stored_files::hash_open_file(**archive);
  if (!hashed) return archive_unreadable(path, hashed.error().error);
  // Compared in constant time; a mismatch reports the manifest's digest as expected and the
  // computed one as found.
  if (!platform::constant_time_equal(hashed->digest, expected)) {
    return std::unexpected(protocol::self_update_mismatch("initial-generation archive", expected, hashed->digest));
  }
  return {};
}

// The generation a macOS seed placed before: verified and made durable,
// never replaced.
std::expected<void, CoreError> reuse_macos_launcher_generation(
    platform::FileSystem& fs, const std::string& target,
    const launcher_generations::LauncherGenerationExpectation& expected) {
  // The receipt is verified before anything is synced, so a directory that fails the release's
  // expectation is refused, never replaced.
  auto version = launcher_generations::generation_receipt_verify(fs, target, expected);
  if (!version) return std::unexpected(std::move(version.error()));
  auto dir = fs.open_directory(target);
  if (!dir) return std::unexpected(launcher_generations::launcher_generation_receipt_missing(target));
  // Flushes the verified tree, so the pointer written next names durable files.
  return launcher_generations::staged_tree_sync(**dir);
}

// Any failure to open the path counts as no directory, which sends the caller down the archive
// install road.
bool is_directory_following_links(platform::FileSystem& fs, const std::string& path) {
  auto dir = fs.open_directory(path);
  return dir.has_value();
}

}  // namespace

std::expected<SeedVerified, CoreError> seed_verify_windows(platform::FileSystem& fs, const std::string& generation,
                                                           catalog::OsName os, catalog::ArchName arch) {
  // The platform is checked before the filesystem is touched.
  if (os != catalog::OsName::windows) return protocol::self_update_refused("Windows seed install runs on Windows only");
  auto verified = verify_in_place(fs, generation, os, arch);
  if (!verified) return verified;
  // The last path component must equal the computed identity: a generation at .../ab12 whose files
  // give identity ab12 passes, while one at .../current fails.
  const auto components = launcher_generations::path_components(generation);
  const std::string_view name = components.empty() ? std::string_view{} : components.back();
  if (name != verified->build_identity) {
    return std::unexpected(protocol::self_update_mismatch(
        generation, "generation directory named for its build identity", "another name"));
  }
  return verified;
}

std::expected<SeedOutcome, CoreError> seed_install_windows(platform::FileSystem& fs,
                                                           const selfupdate_records::SelfUpdateLayout& layout,
                                                           const std::string& generation, catalog::OsName os,
                                                           catalog::ArchName arch) {
  auto verified = seed_verify_windows(fs, generation, os, arch);
  if (!verified) return std::unexpected(std::move(verified.error()));
  return point_at(fs, layout, generation, std::move(*verified));
}

std::expected<SeedOutcome, CoreError> seed_install_linux(platform::FileSystem& fs,
                                                         const selfupdate_records::SelfUpdateLayout& layout,
                                                         const std::string& generation, catalog::OsName os,
                                                         catalog::ArchName arch) {
  // Unlike Windows, Linux places no demand on the directory's name.
  if (os != catalog::OsName::linux) return protocol::self_update_refused("Linux seed install runs on Linux only");
  auto verified = verify_in_place(fs, generation, os, arch);
  if (!verified) return std::unexpected(std::move(verified.error()));
  return point_at(fs, layout, generation, std::move(*verified));
}

// A parse failure, a missing "channel", a non-string value and an empty string are each refused.
// The channel is read before the release is verified, because verify_release takes it.
std::expected<std::string, CoreError> seed_manifest_channel(std::string_view manifest) {
  auto value = json::from_text<json::Value>(manifest);
  if (!value) return protocol::self_update_refused("seed manifest does not parse; refusing");
  const json::Value* channel = value->find("channel");
  const std::string* text = channel ? channel->if_string() : nullptr;
  if (!text || text->empty()) return protocol::self_update_refused("seed manifest names no channel; refusing");
  return *text;
}

std::expected<SeedOutcome, CoreError> seed_install_macos(platform::FileSystem& fs,
                                                         const selfupdate_records::SelfUpdateLayout& layout,
                                                         const MacSeed& seed, catalog::OsName os,
                                                         catalog::ArchName arch,
                                                         const SeedReleaseVerify& verify_release) {
  // A verify_release that tests false is refused with the same message as another OS.
  if (os != catalog::OsName::macos || !verify_release)
    return protocol::self_update_refused("macOS seed install runs on macOS only");
  // The manifest, sidecar, channel and arch go to the caller's verifier, and its error is returned
  // as is.
  auto release = verify_release(seed.manifest, seed.sidecar, seed.channel, arch);
  if (!release) return std::unexpected(std::move(release.error()));
  const catalog::LauncherPlatform* entry = nullptr;
  // The first entry for macOS on this arch is used; any later match is ignored.
  for (const auto& platform : release->platforms) {
    if (platform.os == catalog::OsName::macos && platform.arch == arch) {
      entry = &platform;
      break;
    }
  }
  if (!entry) return protocol::self_update_refused("embedded seed manifest covers no macOS platform entry");
  // The identity is required, because it names the generation directory and is part of the
  // expectation.
  if (!entry->build_identity)
    return protocol::self_update_refused("embedded seed platform entry carries no build identity");
  const std::string& identity = *entry->build_identity;
  const launcher_generations::LauncherGenerationExpectation expected{catalog::OsName::macos, arch, release->version,
                                                                     identity};
  const std::string target = selfupdate_records::launcher_generation_dir(layout, identity);

  // A directory already at the identity's path is reused: the archive is neither digest-checked
  // nor unpacked, and the pointer gets the release's version.
  if (is_directory_following_links(fs, target)) {
    if (auto reused = reuse_macos_launcher_generation(fs, target, expected); !reused) {
      return std::unexpected(std::move(reused.error()));
    }
    return point_at(fs, layout, target, SeedVerified{identity, release->version});
  }

  // The digest check reads the whole archive before the install opens it a second time.
  if (auto checked = archive_digest_check(fs, seed.archive_path, entry->sha256); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto archive = open_archive(fs, seed.archive_path);
  if (!archive) return archive_unreadable(seed.archive_path, archive.error());
  launcher_generations::LauncherGenerationInstall install;
  install.staging = selfupdate_records::self_update_staging_dir(layout);
  // Staged as "<identity>.d" under the self-update staging directory (identity ab12 stages as
  // ab12.d), then placed among the launcher generations.
  install.staging_name = fmt::format("{}.d", identity);
  install.generations = selfupdate_records::launcher_generations_dir(layout);
  install.expected = expected;
  install.road = launcher_generations::PlacementRoad::seed;
  auto placed = launcher_generations::install_launcher_generation_payload(fs, **archive, install);
  if (!placed) return std::unexpected(std::move(placed.error()));
  // The pointer names the path the placement reports, with the version it verified.
  return point_at(fs, layout, placed->path, SeedVerified{identity, std::move(placed->version)});
}

std::expected<std::optional<SeedOutcome>, CoreError> seed_generation_install(platform::FileSystem& fs,
                                                                             const SeedInstallRequest& request) {
  // A failed pointer read is returned as an error, not taken for an absent pointer, so it never
  // leads to seeding.
  auto pointer = selfupdate_records::generation_pointer_read(fs, request.layout);
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  // A generation is recorded already: the seed is only ever the first.
  if (*pointer) return std::nullopt;

  std::expected<SeedOutcome, CoreError> installed;
  switch (request.os) {
    case catalog::OsName::linux: {
      auto generation = launcher_generations::linux_seed_generation_locate(fs, request.executable);
      // Finding no seed beside the executable is not an error: nothing is installed and the caller
      // gets no outcome.
      if (!generation) return std::nullopt;
      installed = seed_install_linux(fs, request.layout, *generation, request.os, request.arch);
      break;
    }
    case catalog::OsName::macos: {
      auto resources = launcher_generations::seed_resources_locate(fs, request.executable, request.arch);
      if (!resources) return std::nullopt;
      // The manifest, the sidecar and the archive must all be readable before the channel is
      // parsed or anything is verified. The archive handle opened here only proves that and is
      // closed at once.
      auto manifest = read_seed_document(fs, resources->manifest, "seed manifest");
      if (!manifest) return std::unexpected(std::move(manifest.error()));
      auto sidecar = read_seed_document(fs, resources->sidecar, "seed sidecar");
      if (!sidecar) return std::unexpected(std::move(sidecar.error()));
      if (auto archive = open_archive(fs, resources->archive); !archive) {
        return archive_unreadable(resources->archive, archive.error());
      }
      auto channel = seed_manifest_channel(*manifest);
      if (!channel) return std::unexpected(std::move(channel.error()));
      // The seed carries the archive's path rather than a handle, so seed_install_macos reopens
      // it.
      const MacSeed seed{std::move(*manifest), std::move(*sidecar), resources->archive, std::move(*channel)};
      installed = seed_install_macos(fs, request.layout, seed, request.os, request.arch, request.verify_release);
      break;
    }
    case catalog::OsName::windows: {
      auto generation = launcher_generations::installer_generation_locate(fs, request.executable);
      if (!generation) return std::nullopt;
      installed = seed_install_windows(fs, request.layout, *generation, request.os, request.arch);
      break;
    }
  }
  // Any install or pointer-write failure is returned; success wraps the outcome in the optional.
  if (!installed) return std::unexpected(std::move(installed.error()));
  return std::move(*installed);
}

}  // namespace launcher_core::selfupdate_handoff
