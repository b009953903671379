/*
 * Serves a release's artifacts during a migration: from copies adopted from the legacy home or
 * found in staging, else from a transport that may download, read a dev overlay, or refuse.
 * served_copies turns an Adoption into ServedCopy entries keyed by URL, which
 * MigrationArtifactSource holds for its whole life. Before staged bytes are streamed or handed
 * over, any legacy file behind them is reread through the bound root and must still hash to the
 * classified digest. Every outcome goes to a fetch log guarded by its own mutex, so concurrent
 * streams can log. any_fetch_failed and any_source_changed_or_vanished then read a finished log.
 */
#include "migrate/migration_artifact_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_folders.hpp"
#include "cap_dir/cap_open.hpp"
#include "crypto/sha256.hpp"
#include "install/download_workers.hpp"
#include "log/log.hpp"
#include "migrate/migrate_log.hpp"
#include "network/file_stream.hpp"
#include "platform/parallel_for.hpp"
#include "stored_files/file_digest.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::CoreError;
using protocol::FetchLogKind;

// Both the legacy and the staged mismatch errors start with kChangedMidCopy; kVanished starts
// every error made by vanished().
constexpr std::string_view kChangedMidCopy = "migration source changed mid-copy";
constexpr std::string_view kVanished = "migration legacy source vanished";

CoreError vanished(std::string_view url, std::string_view why) {
  return CoreError::Io{fmt::format("{} for {}: {}", kVanished, url, why)};
}

// True when any entry's kind is one of `kinds`; false for an empty log.
bool has_kind(std::span<const protocol::FetchLogEntry> log, std::initializer_list<FetchLogKind> kinds) {
  return std::any_of(log.begin(), log.end(), [&](const protocol::FetchLogEntry& entry) {
    return std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end();
  });
}

// What reading a copy's legacy file again found.
struct LegacyRecheck {
  // vanished when the open reports not-found, tampered when the open is refused for any other
  // reason or reading fails after opening, changed when the bytes read differ in size or digest.
  enum class Outcome : std::uint8_t { same, vanished, tampered, changed } outcome = Outcome::same;
  // Whether the file was opened, so the caller can record the open even when the outcome is a
  // failure.
  bool opened = false;
  platform::IoError error;  // for vanished and tampered
};

// The legacy file is read again through the binding, never followed,
// never whole, within the copy's size plus one byte.
LegacyRecheck recheck_legacy(const SourceRootBinding& source, const ServedCopy& copy) {
  using Outcome = LegacyRecheck::Outcome;
  // The open is not recorded here because rechecks run in parallel; check_legacy_files records the
  // opens afterwards, in the copies' order.
  auto file = bound_source_open_unrecorded(source, *copy.legacy_rel);
  if (!file) return {file.error().not_found() ? Outcome::vanished : Outcome::tampered, false, file.error()};
  auto seen = stored_files::hash_open_file(**file, copy.size);
  if (!seen) return {Outcome::tampered, true, std::move(seen.error().error)};
  // E.g. a 100-byte copy whose file now reads as 101 bytes, or as 100 bytes with another digest,
  // is changed, not tampered.
  if (seen->size != copy.size || seen->digest != copy.sha256) return {Outcome::changed, true, {}};
  return {Outcome::same, true, {}};
}

}  // namespace

// When an artifact has both a legacy classification and a staged seed, the legacy one wins: its
// copy is served from staging at the artifact's name, and its legacy path is rechecked first. An
// artifact with neither gets no entry and is fetched.
std::map<std::string, ServedCopy> served_copies(const Adoption& adoption,
                                                std::span<const catalog::Artifact> artifacts) {
  std::map<std::string, ServedCopy> copies;
  for (const catalog::Artifact& artifact : artifacts) {
    // Identities are looked up by artifact name while the other maps use the URL; a copy without
    // one is served by streaming but never handed over (see holds).
    std::optional<install::FileIdentity> identity;
    if (const auto kept = adoption.copy_identities.find(artifact.name); kept != adoption.copy_identities.end()) {
      identity = kept->second;
    }
    if (const auto legacy = adoption.legacy_classifications.find(artifact.url);
        legacy != adoption.legacy_classifications.end()) {
      copies.insert_or_assign(artifact.url, ServedCopy{artifact.name, legacy->second.digest, artifact.size,
                                                       legacy->second.source_rel, identity});
    } else if (const auto seed = adoption.staged_seeds.find(artifact.url); seed != adoption.staged_seeds.end()) {
      copies.insert_or_assign(artifact.url,
                              ServedCopy{seed->second.rel, seed->second.sha256, artifact.size, {}, identity});
    }
  }
  return copies;
}

MigrationArtifactSource::MigrationArtifactSource(std::map<std::string, ServedCopy> copies,
                                                 const cap_dir::CapDir* staging, SourceRootBinding source,
                                                 MigrationTransport transport)
    : copies_(std::move(copies)), staging_(staging), source_(std::move(source)), transport_(std::move(transport)) {}

// Returns a copy taken under the lock, so callers can read while streams still append.
std::vector<protocol::FetchLogEntry> MigrationArtifactSource::fetch_log_snapshot() const {
  std::lock_guard held(log_mutex_);
  return log_;
}

std::vector<std::string> MigrationArtifactSource::fetched_urls_snapshot() const {
  std::lock_guard held(fetched_mutex_);
  return fetched_;
}

// Const yet appending: several streams log concurrently, so every append takes log_mutex_.
void MigrationArtifactSource::log(std::string_view url, FetchLogKind kind, std::string detail) const {
  std::lock_guard held(log_mutex_);
  log_.push_back({std::string(url), kind, std::move(detail)});
}

// A copy with a legacy path is logged as legacy reuse of that path; otherwise as staged reuse of
// its staging path.
void MigrationArtifactSource::log_served(std::string_view url, const ServedCopy& copy) const {
  if (copy.legacy_rel) {
    log(url, FetchLogKind::adopted, fmt::format("legacy reuse of {}", *copy.legacy_rel));
    log::info(kMigrateLogTarget,
              fmt::format("migration_artifact_adopted url={} sha256={} bytes={}", url, copy.sha256, copy.size));
  } else {
    log(url, FetchLogKind::adopted, fmt::format("staged reuse of {}", copy.rel));
    log::info(kMigrateLogTarget,
              fmt::format("migration_artifact_staged url={} sha256={} bytes={}", url, copy.sha256, copy.size));
  }
}

// True only for the GuardedFetcher transport; the overlay and denied transports give false.
bool MigrationArtifactSource::waits_on_peer() const {
  return std::holds_alternative<network::GuardedFetcher>(transport_);
}

// URLs with a served copy never reach the transport, even when that copy later proves changed.
std::expected<void, CoreError> MigrationArtifactSource::stream_to_sink(std::string_view url,
                                                                       const network::ChunkSink& sink) const {
  if (const auto copy = copies_.find(std::string(url)); copy != copies_.end()) {
    return serve_copy(url, copy->second, sink);
  }
  return fetch(url, sink);
}

// Expects copy.legacy_rel to be set; the source_rebound entry names that path and the binding
// error.
std::expected<void, CoreError> MigrationArtifactSource::still_bound(std::string_view url,
                                                                    const ServedCopy& copy) const {
  if (auto bound = source_root_still_bound(source_); !bound) {
    log(url, FetchLogKind::source_rebound, fmt::format("{}: {}", *copy.legacy_rel, bound.error().display()));
    return bound;
  }
  return {};
}

// What a recheck found, recorded, logged and worded: success when the file
// is the same.
std::expected<void, CoreError> MigrationArtifactSource::check_legacy_files(
    std::span<const std::pair<std::string_view, const ServedCopy*>> copies) const {
  // No legacy files means nothing to check, and the root binding is not consulted.
  if (copies.empty()) return {};
  // The root is checked once before any reread; its log entry is charged to the first URL.
  if (auto bound = still_bound(copies.front().first, *copies.front().second); !bound) return bound;
  std::vector<LegacyRecheck> found(copies.size());
  // Rereads run up to kDownloadWorkers at a time; each writes only its own slot of `found`.
  platform::parallel_for(copies.size(), install::kDownloadWorkers,
                         [&](std::size_t k) { found[k] = recheck_legacy(source_, *copies[k].second); });
  // Opens are recorded on this thread in the copies' order, whatever order the workers finished
  // in.
  for (std::size_t k = 0; k < copies.size(); ++k) {
    if (found[k].opened) record_source_open(source_, *copies[k].second->legacy_rel, SourceAccessPurpose::artifact);
  }
  // The first failure in the copies' order is logged and returned; later results are dropped
  // unlogged.
  for (std::size_t k = 0; k < copies.size(); ++k) {
    const auto& [url, copy] = copies[k];
    const std::string& rel = *copy->legacy_rel;
    const LegacyRecheck& seen = found[k];
    switch (seen.outcome) {
      case LegacyRecheck::Outcome::same:
        continue;
      case LegacyRecheck::Outcome::vanished:
        log(url, FetchLogKind::source_vanished, fmt::format("{}: {}", rel, seen.error.message()));
        return std::unexpected(vanished(url, seen.error.message()));
      case LegacyRecheck::Outcome::tampered:
        log(url, FetchLogKind::source_tampered, fmt::format("{}: {}", rel, seen.error.message()));
        return std::unexpected(CoreError::Conflict{fmt::format(
            "migration source for {} changed to a non-regular entry mid-copy (refusing, never following): {}", url,
            seen.error.message())});
      case LegacyRecheck::Outcome::changed:
        log(url, FetchLogKind::source_changed, fmt::format("{}: serve hash differs from classification", rel));
        return std::unexpected(
            CoreError::Io{fmt::format("{}: {} (classification {})", kChangedMidCopy, url, copy->sha256)});
    }
  }
  // Read through the held root, the files were the bound home's; a home
  // moved away meanwhile still ends the attempt.
  return still_bound(copies.back().first, *copies.back().second);
}

std::expected<void, CoreError> MigrationArtifactSource::check_legacy(std::string_view url,
                                                                     const ServedCopy& copy) const {
  // A one-element array, so a single copy takes the same path as a batch.
  const std::pair<std::string_view, const ServedCopy*> one[] = {{url, &copy}};
  return check_legacy_files(one);
}

std::expected<void, CoreError> MigrationArtifactSource::serve_copy(std::string_view url, const ServedCopy& copy,
                                                                   const network::ChunkSink& sink) const {
  // The legacy file is rechecked before the staged copy is opened, so a changed legacy file stops
  // the serve before any byte is sent.
  if (copy.legacy_rel) {
    if (auto same = check_legacy(url, copy); !same) return same;
  }
  auto gone = [&](const platform::IoError& error) {
    log(url, FetchLogKind::source_vanished, fmt::format("{}: {}", copy.rel, error.message()));
    return vanished(url, error.message());
  };
  if (staging_ == nullptr) {
    log(url, FetchLogKind::source_vanished, fmt::format("{}: no staging handle", copy.rel));
    return std::unexpected(vanished(url, "no staging handle"));
  }
  // A staging root no longer bound, a missing staged file, or a failed stat is reported as
  // vanished, not changed.
  if (auto same = cap_dir::cap_check_binding(*staging_); !same) return std::unexpected(gone(same.error()));
  auto file = cap_dir::cap_open_regular_file(*staging_, copy.rel, platform::FileAccess::read);
  if (!file) return std::unexpected(gone(file.error()));
  auto changed = [&] {
    log(url, FetchLogKind::source_changed, fmt::format("{}: staged serve hash differs from seed", copy.rel));
    return std::unexpected(CoreError::Io{fmt::format("{}: {} (staged {})", kChangedMidCopy, url, copy.sha256)});
  };
  // A copy of another size is known changed before a byte reaches the sink.
  auto info = (*file)->stat();
  if (!info) return std::unexpected(gone(info.error()));
  // E.g. a staged copy of 90 bytes for an artifact of 100 fails here, before the sink sees a
  // chunk.
  if (info->size != copy.size) return changed();

  crypto::Sha256 hash;
  std::uint64_t served = 0;
  // Every chunk is hashed and counted before it is forwarded, so the final check covers exactly
  // what the sink received.
  const network::ChunkSink hashed = [&](std::string_view chunk) {
    hash.update(chunk);
    served += chunk.size();
    return sink(chunk);
  };
  // Read failures during streaming go through `gone` and end as vanished; an error the sink
  // returns ends the stream as returned.
  if (auto streamed = network::stream_file_to_sink(**file, hashed, gone); !streamed) return streamed;
  const std::string digest = text::lower_hex(hash.finish());
  // The sink already holds the bytes when this fails; the error is what marks them as not the
  // copy's.
  if (served != copy.size || digest != copy.sha256) return changed();
  log_served(url, copy);
  return {};
}

// Only copies with a known identity and a staging handle can be moved by hand_over.
bool MigrationArtifactSource::holds(const catalog::Artifact& artifact) const {
  const auto copy = copies_.find(artifact.url);
  return staging_ != nullptr && copy != copies_.end() && copy->second.identity.has_value();
}

// Moves the staged copies of `artifacts` into the install's staging by rename and returns those
// that could not be renamed across devices, for the caller to produce another way. Each artifact
// must have a served copy with an identity, as holds() reports.
std::expected<std::vector<const catalog::Artifact*>, CoreError> MigrationArtifactSource::hand_over(
    std::span<const catalog::Artifact* const> artifacts, const cap_dir::CapDir& staging,
    const stored_files::InstallFs& fs, install::StagedIdentities& staged) const {
  std::vector<std::pair<std::string_view, const ServedCopy*>> ready;
  std::vector<std::pair<std::string_view, const ServedCopy*>> legacy;
  for (const catalog::Artifact* artifact : artifacts) {
    // at() throws std::out_of_range for a URL with no served copy.
    const ServedCopy& copy = copies_.at(artifact->url);
    ready.emplace_back(artifact->url, &copy);
    if (copy.legacy_rel) legacy.emplace_back(artifact->url, &copy);
  }
  // All legacy files behind the batch are rechecked together before anything moves; one failure
  // moves nothing.
  if (auto same = check_legacy_files(legacy); !same) return std::unexpected(std::move(same.error()));
  std::vector<const catalog::Artifact*> elsewhere;
  // `ready` has one entry per artifact at the same position, so an empty batch is done here.
  if (ready.empty()) return elsewhere;

  const auto gone = [&](std::string_view url, const ServedCopy& copy, const platform::IoError& error) {
    log(url, FetchLogKind::source_vanished, fmt::format("{}: {}", copy.rel, error.message()));
    return std::unexpected(vanished(url, error.message()));
  };
  if (staging_ == nullptr) {
    log(ready.front().first, FetchLogKind::source_vanished,
        fmt::format("{}: no staging handle", ready.front().second->rel));
    return std::unexpected(vanished(ready.front().first, "no staging handle"));
  }
  if (auto same = cap_dir::cap_check_binding(*staging_); !same) {
    return gone(ready.front().first, *ready.front().second, same.error());
  }
  // Folder by folder, each folder on either side opened once.
  std::vector<std::size_t> order(ready.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so artifacts in one folder keep their given order; the index stays valid for both
  // `artifacts` and `ready`.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return cap_dir::folder_of(artifacts[x]->name) < cap_dir::folder_of(artifacts[y]->name);
  });
  // One cursor walks the migration staging (`staging_`), the other the install's staging; neither
  // creates a missing folder.
  cap_dir::FolderCursor copies(*staging_, cap_dir::FolderCursor::Missing::refused);
  cap_dir::FolderCursor places(staging, cap_dir::FolderCursor::Missing::refused);
  for (const std::size_t k : order) {
    const catalog::Artifact& artifact = *artifacts[k];
    const auto& [url, copy] = ready[k];
    // Copies are claimed by digest; a copy is only ever its artifact's.
    if (copy->sha256 != artifact.sha256 || copy->size != artifact.size) {
      log(url, FetchLogKind::source_changed, fmt::format("{}: staged serve hash differs from seed", copy->rel));
      return std::unexpected(CoreError::Io{fmt::format("{}: {} (staged {})", kChangedMidCopy, url, copy->sha256)});
    }
    auto from = copies.at(copy->rel);
    if (!from) return gone(url, *copy, from.error());
    auto to = places.at(artifact.name);
    if (!to) return std::unexpected(CoreError::Io{fmt::format("staged file commit failed: {}", to.error().message())});
    // Artifacts moved before a failure stay moved; the error only stops the remaining ones.
    if (auto moved = stored_files::move_flushed_within(fs, *from->folder, from->name, *to->folder, to->name); !moved) {
      // A cross-device rename is not an error: the artifact is passed back and the loop goes on.
      if (moved.error().cross_device()) {
        elsewhere.push_back(&artifact);
        continue;
      }
      return gone(url, *copy, moved.error());
    }
    // The identity recorded is the one the copy had when its bytes were hashed, not one read after
    // the move.
    staged.record(artifact.name, *copy->identity, copy->sha256);
    log_served(url, *copy);
  }
  return elsewhere;
}

std::expected<void, CoreError> MigrationArtifactSource::fetch(std::string_view url,
                                                              const network::ChunkSink& sink) const {
  // A denied transport logs missing and reports NotFound without trying anything.
  if (std::holds_alternative<DeniedTransport>(transport_)) {
    log(url, FetchLogKind::missing, "artifact access denied");
    return std::unexpected(CoreError::NotFound{"migration-artifact", std::string(url)});
  }
  const bool overlay = std::holds_alternative<network::OverlayArtifactSource>(transport_);
  const network::ArtifactSource& transport =
      overlay ? static_cast<const network::ArtifactSource&>(std::get<network::OverlayArtifactSource>(transport_))
              : std::get<network::GuardedFetcher>(transport_);
  auto fetched = transport.stream_to_sink(url, sink);
  if (!fetched) {
    // A transfer the install gave up on (a sibling failed) says nothing
    // about this artifact.
    if (!fetched.error().is<CoreError::Cancelled>()) {
      log(url, FetchLogKind::fetch_failed,
          fmt::format("{}: {}", overlay ? "overlay" : "https", fetched.error().display()));
    }
    return fetched;
  }
  {
    // fetched_ lists URLs in the order their transfers completed, which can differ from request
    // order.
    std::lock_guard held(fetched_mutex_);
    fetched_.emplace_back(url);
  }
  log(url, FetchLogKind::fetched, overlay ? "dev-overlay bytes" : "network bytes");
  log::info(kMigrateLogTarget,
            fmt::format("migration_artifact_fetched url={} via={}", url, overlay ? "overlay" : "https"));
  return {};
}

// Scans the whole log; one fetch_failed entry anywhere is enough.
bool any_fetch_failed(std::span<const protocol::FetchLogEntry> log) {
  return has_kind(log, {FetchLogKind::fetch_failed});
}

// Rebound and tampered entries do not count here; only changed and vanished ones do.
bool any_source_changed_or_vanished(std::span<const protocol::FetchLogEntry> log) {
  return has_kind(log, {FetchLogKind::source_changed, FetchLogKind::source_vanished});
}

}  // namespace launcher_core::migrate
