/*
 * Embeds an authenticated first-generation seed into each macOS bootstrap bundle of a staged
 * release. The manifest and its detached sidecar are authenticated once, in finalize_carrier,
 * before any platform directory is touched. The verified bytes are carried in Authenticated, so
 * the files embedded are exactly the ones checked. For each macos- directory, embed_platform finds
 * the single update archive and requires its SHA-256 and size to match the manifest's entry for
 * that architecture. It then finds the single bootstrap .app and has write_seed write the archive,
 * manifest and sidecar into Contents/Resources, and read them back.
 */
#include "release_signing/carrier_finalize.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>

#include "catalog/detached_signature.hpp"
#include "catalog/launcher_release.hpp"
#include "catalog/platform_words.hpp"
#include "crypto/sha256.hpp"
#include "platform/durable_write.hpp"
#include "platform/file_system.hpp"
#include "platform/link_follow.hpp"
#include "text/debug_quote.hpp"
#include "text/utf8.hpp"

namespace launcher_core::release_signing {

namespace {

// A read limit just under the largest size_t, so seed files are read whole.
constexpr std::size_t kWholeSeedFile = std::numeric_limits<std::size_t>::max() - 1;
// The seed ships inside an application bundle: readable by everyone.
constexpr platform::FileMode kSeedFileMode = 0644;
// Mode for a Contents or Resources directory created here.
constexpr platform::FileMode kSeedDirMode = 0755;

using Unexpected = std::unexpected<SeedEmbedError>;
using DirectoryPtr = std::unique_ptr<platform::Directory>;

// The text defaults to empty, which is how missing_sidecar is reported.
Unexpected fail(SeedEmbedError::Kind kind, std::string text = {}) {
  return Unexpected(SeedEmbedError{kind, std::move(text)});
}

Unexpected io_failure(std::string_view what, const platform::IoError& error) {
  return fail(SeedEmbedError::Kind::io, fmt::format("{}: {}", what, error.reason()));
}

// Links in the staged directory are followed, as a release build lays them
// out.
platform::IoResult<std::string> read_whole(platform::Directory& dir, std::string_view name) {
  // follow_links gives the directory where the links end and the final name; the read is made from
  // there.
  auto target = platform::follow_links(dir, std::string(name));
  if (!target) return std::unexpected(std::move(target.error()));
  auto content = target->dir->read_file(target->name, kWholeSeedFile);
  if (!content) return std::unexpected(std::move(content.error()));
  return std::move(content->bytes);
}

// The entries of `dir` (links followed) of the kind asked for whose names
// are well-formed UTF-8 and pass `keep`; entries that cannot be read are
// skipped, and a directory that cannot be listed holds none.
template <class Keep>
std::vector<std::string> entries_of(platform::Directory& dir, platform::EntryKind kind, Keep keep) {
  std::vector<std::string> kept;
  auto names = dir.list();
  if (!names) return kept;
  for (const std::string& name : *names) {
    // Names that are not valid UTF-8 are dropped before `keep` sees them.
    if (!text::is_valid_utf8(name) || !keep(std::string_view(name))) continue;
    auto target = platform::follow_links(dir, name);
    if (!target) continue;
    auto info = target->dir->stat(target->name);
    // Asking for a directory compares the followed entry's kind. Any other kind asked for tests
    // is_regular instead.
    const bool matches = info && (kind == platform::EntryKind::directory ? info->kind == kind : info->is_regular());
    if (matches) kept.push_back(name);
  }
  return kept;
}

// Opens the final name from the directory reached after following links.
platform::IoResult<DirectoryPtr> open_followed(platform::Directory& dir, std::string_view name) {
  auto target = platform::follow_links(dir, std::string(name));
  if (!target) return std::unexpected(std::move(target.error()));
  return target->dir->open_dir(target->name);
}

// `name` inside `dir`, created when missing; never through a link.
platform::IoResult<DirectoryPtr> make_and_open(platform::Directory& dir, std::string_view name) {
  auto opened = dir.open_dir(name);
  // Any open failure other than not_found is returned unchanged.
  if (opened || !opened.error().not_found()) return opened;
  // An already_exists from make_dir is tolerated; the second open then decides the result.
  if (auto made = dir.make_dir(name, kSeedDirMode); !made && made.error().kind() != platform::IoKind::already_exists) {
    return std::unexpected(std::move(made.error()));
  }
  return dir.open_dir(name);
}

// Holds a reference to its bytes, so those strings must outlive the list. In embed_platform they
// are the local archive and the seed's fields.
struct SeedFile {
  std::string_view name;
  std::string_view what;
  const std::string& bytes;
};

struct Authenticated {
  std::string manifest;
  std::string sidecar;
  catalog::LauncherRelease release;
};

std::expected<Authenticated, SeedEmbedError> authenticate(platform::Directory& staged,
                                                          const SeedEmbedRequest& request) {
  // Failing to read the manifest is an io error, but failing to read the sidecar, for any reason,
  // is reported as missing_sidecar.
  auto manifest = read_whole(staged, kSeedManifest);
  if (!manifest) return io_failure("seed manifest unreadable", manifest.error());
  auto sidecar = read_whole(staged, kSeedSidecar);
  if (!sidecar) return fail(SeedEmbedError::Kind::missing_sidecar);
  // The sidecar must parse before its key id is compared.
  auto parsed = catalog::parse_detached_signature(*sidecar);
  if (!parsed) {
    return fail(SeedEmbedError::Kind::auth_failed,
                fmt::format("seed sidecar rejected before any field is trusted: {}", parsed.error().message()));
  }
  // The operator named the trust: a sidecar naming another key is refused
  // before anything else of it is used.
  if (parsed->key_id != request.key_id) {
    return fail(SeedEmbedError::Kind::auth_failed, "seed sidecar key is not the caller-selected release trust");
  }
  // The caller's floor, channel and clock go to the verifier. When min_sequence is empty, no floor
  // is set.
  catalog::VerifyExpectation expectation;
  expectation.floor = request.min_sequence;
  expectation.channel = request.channel;
  expectation.now = request.now;
  auto release =
      catalog::verify_signed_launcher_release(*manifest, *sidecar, request.public_key_hex, expectation, request.key_id);
  if (!release) {
    return fail(SeedEmbedError::Kind::auth_failed,
                fmt::format("seed manifest rejected: {}", release.error().message()));
  }
  // Verification alone is not enough: only schema 2 is accepted.
  if (release->schema != 2) {
    return fail(SeedEmbedError::Kind::auth_failed,
                fmt::format("seed boundary requires a schema-2 manifest, found schema {}", release->schema));
  }
  // The verified bytes are moved in unchanged, to be embedded as they are.
  return Authenticated{std::move(*manifest), std::move(*sidecar), std::move(*release)};
}

// All files are written before any is read back. A failed write or read-back leaves the files
// already written in place.
std::expected<void, SeedEmbedError> write_seed(platform::Directory& resources, const std::vector<SeedFile>& files) {
  for (const SeedFile& file : files) {
    // Renamed over its own name: a link left at a seed name is replaced,
    // never written through.
    if (auto ok = platform::durable_write(resources, file.name, file.bytes, kSeedFileMode); !ok) {
      return io_failure(fmt::format("embedded {} unwritable", file.what), ok.error());
    }
  }
  for (const SeedFile& file : files) {
    auto back = resources.read_file(file.name, kWholeSeedFile);
    if (!back) return io_failure(fmt::format("embedded {} unreadable", file.what), back.error());
    if (back->bytes != file.bytes) {
      return fail(SeedEmbedError::Kind::io, "embedded seed failed its read-back confirmation");
    }
  }
  return {};
}

std::expected<StagedReleaseAsset, SeedEmbedError> embed_platform(platform::Directory& staged,
                                                                 const std::string& platform_name,
                                                                 const Authenticated& seed) {
  // "macos-aarch64" gives "aarch64", which is matched against arch_word of each macOS entry. If
  // several entries match, the last one wins.
  const std::string_view arch = std::string_view(platform_name).substr(std::string_view("macos-").size());
  const catalog::LauncherPlatform* entry = nullptr;
  for (const auto& candidate : seed.release.platforms) {
    if (candidate.os == catalog::OsName::macos && catalog::arch_word(candidate.arch) == arch) entry = &candidate;
  }
  if (!entry) {
    return fail(SeedEmbedError::Kind::auth_failed,
                fmt::format("authenticated seed manifest has no entry for {}", platform_name));
  }
  auto platform_dir = open_followed(staged, platform_name);
  // A platform directory that cannot be opened counts as having no update archive.
  if (!platform_dir) return fail(SeedEmbedError::Kind::no_update_archive, platform_name);
  const auto archives = entries_of(**platform_dir, platform::EntryKind::regular,
                                   [](std::string_view name) { return name.ends_with(".app.tar.gz"); });
  // Zero archives or more than one both fail the same way.
  if (archives.size() != 1) return fail(SeedEmbedError::Kind::no_update_archive, platform_name);
  auto archive = read_whole(**platform_dir, archives.front());
  if (!archive) return io_failure("staged archive unreadable", archive.error());
  const std::string digest = crypto::sha256_hex(*archive);
  // Both the digest and the byte count must equal the manifest entry.
  if (digest != entry->sha256 || archive->size() != entry->size) {
    return fail(SeedEmbedError::Kind::archive_mismatch, platform_name);
  }

  std::vector<std::string> bundles;
  // A missing bootstrap directory leaves the bundle list empty, so the check below fails with
  // no_update_archive.
  auto bootstrap = open_followed(**platform_dir, "bootstrap");
  if (bootstrap) {
    bundles = entries_of(**bootstrap, platform::EntryKind::directory,
                         [](std::string_view name) { return name.ends_with(".app"); });
  }
  if (bundles.size() != 1) return fail(SeedEmbedError::Kind::no_update_archive, platform_name);
  auto bundle = open_followed(**bootstrap, bundles.front());
  // From here on, failures are io errors about the bundle's resources.
  if (!bundle) return io_failure("bootstrap resources unwritable", bundle.error());
  auto contents = make_and_open(**bundle, "Contents");
  if (!contents) return io_failure("bootstrap resources unwritable", contents.error());
  auto resources = make_and_open(**contents, "Resources");
  if (!resources) return io_failure("bootstrap resources unwritable", resources.error());

  // Fixed seed names, written in this order: archive, manifest, sidecar.
  if (auto ok = write_seed(**resources, {{"initial-generation.app.tar.gz", "archive", *archive},
                                         {"initial-generation.manifest.json", "manifest", seed.manifest},
                                         {"initial-generation.manifest.json.sig", "sidecar", seed.sidecar}});
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Reports the digest computed here and the archive's actual size.
  return StagedReleaseAsset{platform_name, digest, archive->size()};
}

}  // namespace

std::expected<std::vector<StagedReleaseAsset>, SeedEmbedError> finalize_carrier(platform::FileSystem& fs,
                                                                                const std::filesystem::path& staged,
                                                                                const SeedEmbedRequest& request) {
  // Even a staged directory that cannot be opened is reported under the manifest-unreadable text.
  auto dir = fs.open_directory(staged.native());
  if (!dir) return io_failure("seed manifest unreadable", dir.error());
  auto seed = authenticate(**dir, request);
  if (!seed) return std::unexpected(std::move(seed.error()));

  std::vector<StagedReleaseAsset> assets;
  // Listed sorted byte-wise: macos-aarch64 before macos-x86_64.
  for (const std::string& platform_name : entries_of(
           **dir, platform::EntryKind::directory, [](std::string_view name) { return name.starts_with("macos-"); })) {
    // The first failing platform ends the loop. Earlier platforms keep their seed.
    auto asset = embed_platform(**dir, platform_name, *seed);
    if (!asset) return std::unexpected(std::move(asset.error()));
    assets.push_back(std::move(*asset));
  }
  return assets;
}

// missing_sidecar prints its bare name. Every other kind names one field: "platform" for
// no_update_archive and archive_mismatch, "detail" otherwise. For example, a no_update_archive
// error with text macos-x86_64 prints as NoUpdateArchive { platform: "macos-x86_64" }, with the
// quoting done by append_debug_quoted.
std::string seed_embed_error_debug(const SeedEmbedError& error) {
  using Kind = SeedEmbedError::Kind;
  std::string_view name;
  std::string_view field = "detail";
  switch (error.kind) {
    case Kind::missing_sidecar:
      return "MissingSidecar";
    case Kind::auth_failed:
      name = "AuthFailed";
      break;
    case Kind::no_update_archive:
      name = "NoUpdateArchive";
      field = "platform";
      break;
    case Kind::archive_mismatch:
      name = "ArchiveMismatch";
      field = "platform";
      break;
    case Kind::io:
      name = "Io";
      break;
  }
  std::string out = fmt::format("{} {{ {}: ", name, field);
  text::append_debug_quoted(out, error.text);
  out += " }";
  return out;
}

}  // namespace launcher_core::release_signing
