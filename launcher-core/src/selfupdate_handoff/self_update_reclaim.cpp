#include "selfupdate_handoff/self_update_reclaim.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "launcher_generations/launcher_generation_layout.hpp"
#include "platform/directory_tree.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"
#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/pending_release_floor.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/record_validation.hpp"

namespace launcher_core::selfupdate_handoff {
namespace {

// A directory as the file system knows it, whatever path names it.
struct DirIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const DirIdentity&, const DirIdentity&) = default;
};

// The directory at `path` (links along it followed: only what it names is
// kept), or none when nothing is there. Any other failure to look is the
// error: a directory that cannot be opened or looked at now may still be
// the one to keep.
platform::IoResult<std::optional<DirIdentity>> identity_at(platform::FileSystem& fs, const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto dir = fs.open_directory(path);
  if (!dir) {
    if (dir.error().not_found()) return std::nullopt;
    return std::unexpected(std::move(dir.error()));
  }
  auto info = (*dir)->stat_self();
  if (!info) return std::unexpected(std::move(info.error()));
  return DirIdentity{info->device, info->inode};
}

// A live process may be the one at `pid`: only an ended one certainly is
// not.
bool may_live(const platform::ProcessProbe& probe, std::uint64_t pid) {
  const auto clamped = static_cast<std::uint32_t>(std::min<std::uint64_t>(pid, 0xffffffffu));
  return probe.liveness(clamped) != platform::ProcessLiveness::dead;
}

// The generations the records and the running processes still need, as
// paths.
std::vector<std::string> kept_launcher_generation_paths(
    const platform::Services& services, const selfupdate_records::GenerationPointer& pointer,
    const std::optional<selfupdate_records::SelfUpdateJournal>& journal, const std::vector<std::string>& running) {
  std::vector<std::string> kept = running;
  kept.push_back(pointer.active.generation_path);
  kept.push_back(pointer.last_known_good.generation_path);
  if (!journal) return kept;
  const auto state = journal->state_word();
  const bool in_flight = !state || (*state != selfupdate_records::JournalState::idle &&
                                    *state != selfupdate_records::JournalState::rolled_back);
  if (in_flight) {
    kept.push_back(journal->source_generation_path);
    kept.push_back(journal->target_generation_path);
  }
  // A probe or restarted child left running (a rollback leaves its binding
  // in the journal) runs from the target.
  if (const auto child = selfupdate_records::journal_bound_child(*journal);
      child && may_live(services.processes, child->pid)) {
    kept.push_back(journal->target_generation_path);
  }
  return kept;
}

// The journal as it lies, without the evidence copy a reader makes of one
// that cannot be read: none inside when there is none; none at all when it
// cannot be read, which keeps everything that depends on it.
std::optional<std::optional<selfupdate_records::SelfUpdateJournal>> journal_as_it_lies(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout) {
  auto bytes = selfupdate_records::read_root_record(fs, layout, selfupdate_records::kJournalFile);
  if (!bytes) return std::nullopt;
  if (!*bytes) return std::optional<selfupdate_records::SelfUpdateJournal>{};
  auto journal = selfupdate_records::self_update_journal_read_json(**bytes);
  if (!journal) return std::nullopt;
  return std::optional(std::move(*journal));
}

class Reclaim {
 public:
  Reclaim(const platform::Services& services, const selfupdate_records::SelfUpdateLayout& layout,
          SelfUpdateReclaimReport& report)
      : services_(services), layout_(layout), report_(report) {}

  void staging() {
    const std::string path = selfupdate_records::self_update_staging_dir(layout_);
    auto dir = services_.files.open_directory(path);
    if (!dir) {
      if (!dir.error().not_found()) failed(path, dir.error().reason());
      return;
    }
    auto names = (*dir)->list();
    if (!names) return failed(path, names.error().reason());
    for (const std::string& name : *names) {
      if (remove(**dir, name)) report_.staging.push_back(fmt::format("staging/selfupdate/{}", name));
    }
  }

  void generations(const std::vector<std::string>& kept_paths) {
    const std::string path = selfupdate_records::launcher_generations_dir(layout_);
    auto dir = services_.files.open_directory(path);
    if (!dir) {
      if (!dir.error().not_found()) failed(path, dir.error().reason());
      return;
    }
    std::vector<DirIdentity> kept;
    for (const std::string& kept_path : kept_paths) {
      auto identity = identity_at(services_.files, kept_path);
      // Unknown, it might be any of them: every generation stays this pass.
      if (!identity) return failed(kept_path, identity.error().reason());
      if (*identity) kept.push_back(**identity);
    }
    auto names = (*dir)->list();
    if (!names) return failed(path, names.error().reason());
    for (const std::string& name : *names) {
      // Only what a placement makes: a plain directory named by a build
      // identity. A link there is never followed, nor removed.
      if (!selfupdate_records::is_lower_hex_64(name)) continue;
      auto info = (*dir)->stat(name);
      if (!info || info->kind != platform::EntryKind::directory) continue;
      if (std::ranges::find(kept, DirIdentity{info->device, info->inode}) != kept.end()) continue;
      if (remove(**dir, name)) report_.generations.push_back(fmt::format("launcher-generations/{}", name));
    }
  }

  // The records of every operation but `live` (none: of every operation).
  void records(const std::optional<std::string>& live) {
    auto dir = services_.files.open_directory(layout_.root);
    if (!dir) return failed(layout_.root, dir.error().reason());
    auto names = (*dir)->list();
    if (!names) return failed(layout_.root, names.error().reason());
    bool removed_any = false;
    for (const std::string& name : *names) {
      const auto owner = operation_record_owner(name);
      if (!owner || (live && *owner == *live)) continue;
      auto info = (*dir)->stat(name);
      if (!info || info->kind == platform::EntryKind::directory) continue;
      if (auto removed = (*dir)->unlink(name); !removed) {
        if (!removed.error().not_found()) failed((*dir)->child_path(name), removed.error().reason());
        continue;
      }
      removed_any = true;
      report_.records.push_back(name);
    }
    if (removed_any) (void)(*dir)->sync();
  }

 private:
  // Whatever is at `name`, a link as the link; true when it is gone now.
  bool remove(platform::Directory& dir, const std::string& name) {
    auto removed = platform::remove_tree(dir, name);
    if (removed || removed.error().not_found()) return true;
    failed(dir.child_path(name), removed.error().reason());
    return false;
  }
  void failed(std::string_view path, std::string_view error) {
    report_.failures.push_back(fmt::format("{}: {}", path, error));
  }

  const platform::Services& services_;
  const selfupdate_records::SelfUpdateLayout& layout_;
  SelfUpdateReclaimReport& report_;
};

}  // namespace

std::optional<std::string_view> operation_record_owner(std::string_view name) {
  for (selfupdate_records::GateKind kind :
       {selfupdate_records::GateKind::handoff, selfupdate_records::GateKind::restart,
        selfupdate_records::GateKind::finalize}) {
    if (auto op = selfupdate_records::operation_of_record_name(
            name, "self-update-gate.", fmt::format(".{}.json", selfupdate_records::gate_kind_word(kind))))
      return op;
  }
  if (auto op = selfupdate_records::operation_of_record_name(name, "self-update-supervision.", ".json")) return op;
  return selfupdate_records::pending_release_floor_owner(name);
}

SelfUpdateReclaimReport reclaim_self_update(const platform::Services& services,
                                            const selfupdate_records::SelfUpdateLayout& layout,
                                            const std::vector<std::string>& running) {
  SelfUpdateReclaimReport report;
  Reclaim reclaim(services, layout, report);
  reclaim.staging();
  const auto journal = journal_as_it_lies(services.files, layout);
  if (!journal) return report;
  reclaim.records(*journal ? std::optional((*journal)->operation_id) : std::nullopt);
  auto pointer = selfupdate_records::generation_pointer_read(services.files, layout);
  if (!pointer || !*pointer) return report;
  reclaim.generations(kept_launcher_generation_paths(services, **pointer, *journal, running));
  return report;
}

std::vector<std::string> running_launcher_generation_candidates(std::string_view executable,
                                                                const platform::EnvironmentLookup& env) {
  std::vector<std::string> found;
  if (auto folder = launcher_generations::parent_path(executable)) found.push_back(std::move(*folder));
  if (auto locator = env(kLauncherGenerationDirVariable)) found.push_back(std::move(*locator));
  if (auto appimage = env("APPIMAGE")) {
    if (auto folder = launcher_generations::parent_path(*appimage)) found.push_back(std::move(*folder));
  }
  return found;
}

}  // namespace launcher_core::selfupdate_handoff
