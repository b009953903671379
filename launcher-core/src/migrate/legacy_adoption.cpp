#include "migrate/legacy_adoption.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "cap_dir/cap_folders.hpp"
#include "install/download_workers.hpp"
#include "log/log.hpp"
#include "migrate/migrate_log.hpp"
#include "migrate/migration_receipt.hpp"
#include "migrate/migration_refusal.hpp"
#include "migrate/migration_sources.hpp"
#include "migrate/migration_staging.hpp"
#include "platform/parallel_for.hpp"
#include "stored_files/file_digest.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::FetchLogEntry;
using protocol::FetchLogKind;

constexpr std::string_view kLegacyRepository = "repository2/";

bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The first artifact whose digest and size the export entry names.
const catalog::Artifact* listed_artifact(const ExportArtifact& entry, std::span<const catalog::Artifact> artifacts) {
  const auto named = std::find_if(artifacts.begin(), artifacts.end(), [&](const catalog::Artifact& artifact) {
    return artifact.size == entry.size && same_digest(artifact.sha256, entry.sha256);
  });
  return named == artifacts.end() ? nullptr : &*named;
}

// Whether the export entry may be opened at all: a valid path below the
// legacy repository that names the digest and size of some artifact.
bool eligible(const ExportArtifact& entry, std::span<const catalog::Artifact> artifacts) {
  if (!export_artifact_path_valid(entry.path)) return false;
  if (!entry.path.starts_with(kLegacyRepository) || entry.path.size() == kLegacyRepository.size()) return false;
  return listed_artifact(entry, artifacts) != nullptr;
}

bool is_claimed(const Adoption& adoption, std::size_t index) {
  return std::find(adoption.claimed.begin(), adoption.claimed.end(), index) != adoption.claimed.end();
}

std::string source_path(const SourceRootBinding& source, std::string_view rel) {
  return path_label(source.root->child_path(rel));
}

// What reading one listed file came to.
struct LegacyRead {
  bool opened = false;                              // recorded as opened
  std::optional<std::string> refused;               // why it was not opened, when it is there
  std::optional<stored_files::DigestAndSize> seen;  // none: passed over
  std::optional<IncomingCopy> copy;                 // with staging: its bytes, synced
  // With staging and no copy: the copies staging holds already of every
  // artifact its bytes serve, by artifact name, with their identities.
  std::map<std::string, install::FileIdentity> staged;
  std::optional<protocol::CoreError> failure;  // a staging failure
};

// Reads one eligible file through the binding, copying it into `staging`
// (when given) in the same pass. Only bytes that hash to some artifact are
// kept, and only their copy is synced.
LegacyRead read_legacy_once(const ExportArtifact& entry, const SourceRootBinding& source,
                            const cap_dir::CapDir* staging, const DigestIndex& index) {
  LegacyRead read;
  auto file = bound_source_open_unrecorded(source, entry.path);
  if (!file) {
    // A file that is there but may not be opened (a link, symbolic or
    // hard, or one the user may not read) is passed over with its reason,
    // which the owner's log gives; a file that is not there needs none.
    if (!file.error().not_found()) read.refused = file.error().message();
    return read;
  }
  read.opened = true;
  std::optional<IncomingCopy> copy;
  if (staging != nullptr) {
    auto created = IncomingCopy::create(*staging);
    if (!created) {
      read.failure = std::move(created.error());
      return read;
    }
    copy.emplace(std::move(*created));
  }
  auto seen = stored_files::hash_open_file(**file, entry.size, copy ? &copy->file() : nullptr);
  if (!seen) {
    if (seen.error().side == stored_files::HashedReadFailure::Side::write) {
      read.failure =
          protocol::CoreError::Io{fmt::format("migration staged copy not durable: {}", seen.error().error.message())};
    }
    return read;
  }
  // A file larger than the artifact it was listed as is not adopted.
  if (seen->size > entry.size || !index.contains(seen->digest)) return read;
  if (copy) {
    if (auto done = copy->finish(); !done) {
      read.failure = std::move(done.error());
      return read;
    }
    read.copy = std::move(copy);
  }
  read.seen = std::move(*seen);
  return read;
}

// The copies `staging` holds of every artifact with the digest `sha256`,
// each verified, by artifact name; empty unless every one of them does.
std::map<std::string, install::FileIdentity> staged_already(const cap_dir::CapDir& staging,
                                                            std::span<const catalog::Artifact> artifacts,
                                                            const DigestIndex& index, const std::string& sha256) {
  std::map<std::string, install::FileIdentity> staged;
  for (std::size_t i : index.at(sha256)) {
    const catalog::Artifact& artifact = artifacts[i];
    const StagedCopyCheck check = staged_copy_check(staging, artifact.name, artifact.sha256, artifact.size);
    if (check.state != StagedCopyState::verified) return {};
    staged.insert_or_assign(artifact.name, check.identity);
  }
  return staged;
}

// Reads one eligible file as read_legacy_once does. Where staging holds
// already a verified copy of every artifact it is listed as (a run cut
// short left them), its bytes are only hashed: a second copy of them would
// need room the release does not.
LegacyRead read_legacy(const ExportArtifact& entry, std::span<const catalog::Artifact> artifacts,
                       const DigestIndex& index, const SourceRootBinding& source, const cap_dir::CapDir* staging) {
  if (staging == nullptr) return read_legacy_once(entry, source, nullptr, index);
  const std::string& listed_sha256 = listed_artifact(entry, artifacts)->sha256;
  auto staged = staged_already(*staging, artifacts, index, listed_sha256);
  if (staged.empty()) return read_legacy_once(entry, source, staging, index);
  LegacyRead read = read_legacy_once(entry, source, nullptr, index);
  if (!read.seen || read.seen->digest == listed_sha256) {
    read.staged = std::move(staged);
    return read;
  }
  // The file holds other bytes than those staged: copied as any other.
  return read_legacy_once(entry, source, staging, index);
}

// The listed files read a few at a time; an ineligible entry is not read.
std::vector<LegacyRead> read_listed(std::span<const ExportArtifact> listed,
                                    std::span<const catalog::Artifact> artifacts, const DigestIndex& index,
                                    const SourceRootBinding& source, const cap_dir::CapDir* staging) {
  std::vector<std::size_t> readable;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (eligible(listed[i], artifacts)) readable.push_back(i);
  }
  std::vector<LegacyRead> reads(listed.size());
  platform::parallel_for(readable.size(), install::kDownloadWorkers, [&](std::size_t k) {
    reads[readable[k]] = read_legacy(listed[readable[k]], artifacts, index, source, staging);
  });
  return reads;
}

// A copy to place in staging: the read it comes from and the artifact
// whose name it takes.
struct StagingJob {
  std::size_t read = 0;
  const catalog::Artifact* artifact = nullptr;
};

// Places every claimed copy at its artifact's name, folder by folder, so
// each folder of the staging is opened (or made) once; a read's incoming
// file moves to the last name it serves and is copied to the others. The
// identities of the copies, and of those staging held already, join
// `adoption`.
std::expected<void, protocol::CoreError> place_copies(std::vector<StagingJob> jobs, std::vector<LegacyRead>& reads,
                                                      const cap_dir::CapDir& staging, Adoption& adoption) {
  std::stable_sort(jobs.begin(), jobs.end(), [](const StagingJob& a, const StagingJob& b) {
    return cap_dir::folder_of(a.artifact->name) < cap_dir::folder_of(b.artifact->name);
  });
  std::vector<std::size_t> uses(reads.size(), 0);
  for (const StagingJob& job : jobs) ++uses[job.read];
  cap_dir::FolderCursor folders(staging, cap_dir::FolderCursor::Missing::made_with_tree);
  for (const StagingJob& job : jobs) {
    LegacyRead& read = reads[job.read];
    const catalog::Artifact& artifact = *job.artifact;
    if (!read.copy) {
      adoption.copy_identities.insert_or_assign(artifact.name, read.staged.at(artifact.name));
      continue;
    }
    auto at = folders.at(artifact.name);
    if (!at) return migration_io_failure("migration staged copy refused", at.error());
    auto staged = stage_copy(*at, *read.copy, read.seen->digest, read.seen->size, --uses[job.read] == 0);
    if (!staged) return std::unexpected(std::move(staged.error()));
    adoption.copy_identities.insert_or_assign(artifact.name, *staged);
  }
  return {};
}

}  // namespace

DigestIndex artifact_digest_index(std::span<const catalog::Artifact> artifacts) {
  DigestIndex index;
  for (std::size_t i = 0; i < artifacts.size(); ++i) index[artifacts[i].sha256].push_back(i);
  return index;
}

std::expected<void, protocol::CoreError> adopt_legacy_files(Adoption& adoption, std::span<const ExportArtifact> listed,
                                                            std::span<const catalog::Artifact> artifacts,
                                                            const DigestIndex& index, const SourceRootBinding& source,
                                                            const cap_dir::CapDir* staging,
                                                            std::vector<FetchLogEntry>& log) {
  std::vector<LegacyRead> reads = read_listed(listed, artifacts, index, source, staging);
  std::vector<StagingJob> jobs;  // in claim order
  for (std::size_t k = 0; k < listed.size(); ++k) {
    const ExportArtifact& entry = listed[k];
    if (!eligible(entry, artifacts)) {
      log.push_back({"", FetchLogKind::rejected, fmt::format("refused pre-open: {}", entry.path)});
      continue;
    }
    LegacyRead& read = reads[k];
    if (read.refused) {
      // Not the report's: it lists only entries never opened as rejected.
      log::warn(kMigrateLogTarget, fmt::format("migration legacy file {} not adopted: {}", entry.path, *read.refused));
      continue;
    }
    if (read.opened) record_source_open(source, entry.path, SourceAccessPurpose::artifact);
    if (read.failure) return std::unexpected(std::move(*read.failure));
    if (!read.seen) continue;
    const stored_files::DigestAndSize& seen = *read.seen;

    std::vector<std::size_t> claims;
    for (std::size_t i : index.at(seen.digest)) {
      if (is_claimed(adoption, i)) continue;
      adoption.claimed.push_back(i);
      claims.push_back(i);
      const catalog::Artifact& artifact = artifacts[i];
      adoption.legacy_classifications.insert_or_assign(artifact.url, LegacyClassification{entry.path, seen.digest});
      log.push_back({artifact.url, FetchLogKind::adopted, fmt::format("legacy reuse of {}", entry.path)});
    }
    for (std::size_t i : claims) {
      const catalog::Artifact& artifact = artifacts[i];
      if (read.copy || !read.staged.empty()) {
        jobs.push_back({k, &artifact});
        adoption.staged.push_back({artifact.name, seen.digest, seen.size, artifact.name, entry.path});
      }
      adoption.adopted.push_back({artifact.name, seen.digest, source_path(source, entry.path), seen.size});
    }
  }
  if (jobs.empty()) return {};
  return place_copies(std::move(jobs), reads, *staging, adoption);
}

std::vector<std::size_t> expected_legacy_claims(std::span<const ExportArtifact> listed,
                                                std::span<const catalog::Artifact> artifacts,
                                                const DigestIndex& index) {
  std::vector<std::size_t> claims;
  for (const ExportArtifact& entry : listed) {
    if (!eligible(entry, artifacts)) continue;
    const auto serves = index.find(listed_artifact(entry, artifacts)->sha256);
    if (serves == index.end()) continue;
    for (std::size_t i : serves->second) {
      if (std::find(claims.begin(), claims.end(), i) == claims.end()) claims.push_back(i);
    }
  }
  return claims;
}

std::map<std::string, std::string> receipt_staged_sources(platform::FileSystem& fs, const std::string& data_root,
                                                          std::string_view game, std::string_view channel,
                                                          std::string_view digest) {
  std::map<std::string, std::string> sources;
  auto receipt = migration_receipt_load(fs, data_root);
  if (!receipt) return sources;
  const auto entry = receipt->entries.find(migration_receipt_key(game, channel));
  if (entry == receipt->entries.end() || entry->second.manifest_digest != digest) return sources;
  for (const StagedCopy& copy : entry->second.staged) sources.insert_or_assign(copy.artifact, copy.source_rel);
  return sources;
}

void adopt_staged_copies(Adoption& adoption, std::span<const catalog::Artifact> artifacts,
                         const cap_dir::CapDir& staging, const std::map<std::string, std::string>& previous,
                         const SourceRootBinding& source, std::vector<FetchLogEntry>& log) {
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    if (is_claimed(adoption, i)) continue;
    const catalog::Artifact& artifact = artifacts[i];
    const StagedCopyCheck check = staged_copy_check(staging, artifact.name, artifact.sha256, artifact.size);
    if (check.state != StagedCopyState::verified) continue;
    adoption.claimed.push_back(i);
    adoption.copy_identities.insert_or_assign(artifact.name, check.identity);
    const auto origin = previous.find(artifact.name);
    const bool known = origin != previous.end();
    adoption.adopted.push_back(
        {artifact.name, artifact.sha256,
         known ? source_path(source, origin->second) : path_label(staging.child_path(artifact.name)), artifact.size});
    adoption.staged.push_back(
        {artifact.name, artifact.sha256, artifact.size, artifact.name, known ? origin->second : artifact.name});
    adoption.staged_seeds.insert_or_assign(artifact.url, StagedSeed{artifact.name, artifact.sha256});
    log.push_back({artifact.url, FetchLogKind::adopted, fmt::format("staged reuse of {}", artifact.name)});
  }
}

AdoptionTotals adoption_totals(Adoption& adoption, std::size_t artifact_count) {
  std::stable_sort(
      adoption.adopted.begin(), adoption.adopted.end(),
      [](const protocol::AdoptedFile& a, const protocol::AdoptedFile& b) { return a.artifact < b.artifact; });
  AdoptionTotals totals;
  totals.adoptable_files = adoption.adopted.size();
  for (const auto& adopted : adoption.adopted) totals.bytes_saved += adopted.bytes;
  for (std::size_t i = 0; i < artifact_count; ++i) {
    if (!is_claimed(adoption, i)) totals.missing.push_back(i);
  }
  return totals;
}

}  // namespace launcher_core::migrate
