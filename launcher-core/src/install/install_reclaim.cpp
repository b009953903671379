/*
 * Reclaims a channel's stale staging directories and unreferenced generations, and walks the
 * install root to do the same for every channel. Each pass builds a ChannelReclaim that holds the
 * store, the ids and a reference to the caller's report. Every removal and failure is appended to
 * that report with its root-relative path and logged. The staging pass runs first and removes each
 * `staging/<name>` whose reservation it can take. The generation pass collects candidates under
 * the channel lock, drops those still in use with no lock held, then locks again and removes only
 * candidates that a fresh read of the record and journal still leaves unnamed.
 */
#include "install/install_reclaim.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "cap_dir/cap_walk.hpp"
#include "install/activation_store.hpp"
#include "log/log.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::install {
namespace {

constexpr std::string_view kLogTarget = "launcher_core::install";
// Together these frame a completion record's name, such as "completion-<digest>-7.json".
constexpr std::string_view kCompletionPrefix = "completion-";
constexpr std::string_view kCompletionSuffix = ".json";

// A generation directory's name: decimal, no leading zeros, 64 bits.
std::optional<std::uint64_t> generation_number(std::string_view name) {
  // Refused so each number has one spelling: "0" parses, but "007" does not, so a directory "007"
  // is never taken for generation 7.
  if (name.empty() || (name.size() > 1 && name.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars takes no sign, and a value above 2^64-1 gives result_out_of_range, which is
  // refused; an `end` short of the name's end means trailing non-digits, as in "12a".
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// The generation a "completion-<digest>-<generation>.json" name seals.
std::optional<GenerationRef> completion_ref(std::string_view name) {
  if (!name.starts_with(kCompletionPrefix) || !name.ends_with(kCompletionSuffix)) return std::nullopt;
  name.remove_prefix(kCompletionPrefix.size());
  name.remove_suffix(kCompletionSuffix.size());
  // The 64-character digest, the '-' at index 64 and at least one generation digit make 66 the
  // shortest accepted length; "<digest>-12" gives generation 12.
  if (name.size() < 66 || name[64] != '-' || !is_manifest_digest(name.substr(0, 64))) return std::nullopt;
  auto generation = generation_number(name.substr(65));
  if (!generation) return std::nullopt;
  return GenerationRef{std::string(name.substr(0, 64)), *generation};
}

std::string completion_name(const GenerationRef& ref) {
  // The inverse of completion_ref: {digest, 12} formats to "completion-<digest>-12.json", so
  // remove_generation deletes the same record that completion_ref found.
  return fmt::format("{}{}-{}{}", kCompletionPrefix, ref.digest, ref.generation, kCompletionSuffix);
}

// Orders by digest, then by generation, so that std::unique in unnamed_on_disk sees equal refs
// side by side.
bool ref_less(const GenerationRef& a, const GenerationRef& b) {
  return a.digest != b.digest ? a.digest < b.digest : a.generation < b.generation;
}

class ChannelReclaim {
 public:
  // Holds only references: the store, the characters of both ids and the report must outlive the
  // object, which reclaim_channel keeps on its own stack.
  ChannelReclaim(const InstallStore& store, std::string_view game, std::string_view channel, ReclaimReport& report)
      : store_(store), game_(game), channel_(channel), report_(report) {}

  void staging() {
    // A channel folder that cannot be opened is skipped with no report entry.
    auto channel_dir = open_channel_dir(store_, game_, channel_);
    if (!channel_dir) return;
    auto staging_root = cap_dir::cap_open_child_dir(*channel_dir, "staging");
    if (!staging_root) {
      // A missing `staging` folder is the normal empty case; only other errors are reported.
      if (!staging_root.error().not_found()) failed("staging", staging_root.error().message());
      return;
    }
    auto names = cap_dir::cap_list_names(*staging_root);
    if (!names) return failed("staging", names.error().message());
    for (const auto& name : *names) {
      // Holding the operation's reservation keeps an install of that id
      // from creating its staging while it is being removed.
      auto held = install_reservation_enter(store_, game_, channel_, name);
      if (!held) continue;  // in flight
      const std::string path = fmt::format("staging/{}", name);
      // `held` lives to the end of the iteration, so the reservation covers the removal; a failed
      // removal leaves the entry, reports it and is not retried in this pass.
      if (auto removed = remove_child_tolerant(*staging_root, name); !removed) {
        failed(path, removed.error().message());
        continue;
      }
      removed_staging(path);
    }
  }

  void generations() {
    std::vector<GenerationRef> candidates;
    {
      // First phase: record, journal and disk are read together under the channel lock so no
      // commit changes them mid-read; an unreadable record or journal ends the pass with nothing
      // removed.
      const auto lock = install_channel_lock(store_, game_, channel_);
      std::lock_guard held(*lock);
      auto named = named_generations();
      if (!named) return;
      candidates = unnamed_on_disk(*named);
    }
    // generation_in_use runs outside the lock; a candidate that some instance may still read is
    // kept for a later pass.
    std::erase_if(candidates, [&](const GenerationRef& ref) {
      return store_.generation_in_use(game_, channel_, ref.digest, ref.generation);
    });
    if (candidates.empty()) return;

    const auto lock = install_channel_lock(store_, game_, channel_);
    std::lock_guard held(*lock);
    // Named again since the first look: a commit placed that number anew.
    auto named = named_generations();
    if (!named) return;
    auto channel_dir = open_channel_dir(store_, game_, channel_);
    if (!channel_dir) return;
    // Only candidates absent from the second reading are removed, so a generation named between
    // the two locks is kept.
    for (const auto& ref : candidates) {
      if (std::find(named->begin(), named->end(), ref) == named->end()) remove_generation(*channel_dir, ref);
    }
  }

 private:
  // Every generation the record and the journal's old record name; none
  // when either cannot be read, so nothing is removed on a guess.
  std::optional<std::vector<GenerationRef>> named_generations() {
    // The failure is also reported, so a channel that keeps every generation shows why in
    // `failures`.
    auto record = read_activation_record(store_, game_, channel_);
    if (!record) {
      failed("activation.json", record.error().display());
      return std::nullopt;
    }
    auto journal = read_recovery_journal(store_, game_, channel_);
    if (!journal) {
      failed("activation.journal.json", journal.error().display());
      return std::nullopt;
    }
    std::vector<GenerationRef> named;
    auto add = [&](const ActivationRecord& from) {
      // Each of the three refs is added only when set, and each pending attempt as its digest and
      // generation; duplicates do no harm because the list is only searched.
      for (const auto* ref : {&from.active, &from.previous_good, &from.known_good}) {
        if (*ref) named.push_back(**ref);
      }
      for (const auto& attempt : from.pending_attempts) named.push_back({attempt.digest, attempt.generation});
    };
    add(*record);
    // A recovery rolls the record back to this one and proves its active
    // generation, so what it names must stay.
    if (*journal) add((*journal)->old_record);
    return named;
  }

  // The generations found as `versions/<digest>/<generation>` or as a
  // completion record, that `named` does not hold; in digest order.
  std::vector<GenerationRef> unnamed_on_disk(const std::vector<GenerationRef>& named) {
    std::vector<GenerationRef> found;
    // The channel is opened again here; if that fails nothing is found and nothing is removed.
    auto channel_dir = open_channel_dir(store_, game_, channel_);
    if (!channel_dir) return found;
    // An unlistable channel folder still lets placed_on_disk look under `versions`; only names
    // that parse as completion records are counted.
    if (auto names = cap_dir::cap_list_names(*channel_dir)) {
      for (const auto& name : *names) {
        if (auto ref = completion_ref(name)) found.push_back(std::move(*ref));
      }
    }
    placed_on_disk(*channel_dir, found);
    // A generation with both a directory and a completion record is found twice; sorting and then
    // std::unique keep one ref.
    std::sort(found.begin(), found.end(), ref_less);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::erase_if(found,
                  [&](const GenerationRef& ref) { return std::find(named.begin(), named.end(), ref) != named.end(); });
    return found;
  }

  // Appends every `versions/<digest>/<generation>` entry.
  static void placed_on_disk(const cap_dir::CapDir& channel_dir, std::vector<GenerationRef>& found) {
    auto versions = cap_dir::cap_open_child_dir(channel_dir, "versions");
    if (!versions) return;
    auto digests = cap_dir::cap_list_names(*versions);
    if (!digests) return;
    for (const auto& digest : *digests) {
      // Names that are not digests, folders that cannot be opened and non-numeric entries are
      // skipped silently, so unknown content under `versions` never becomes a candidate.
      if (!is_manifest_digest(digest)) continue;
      auto digest_dir = cap_dir::cap_open_child_dir(*versions, digest);
      if (!digest_dir) continue;
      auto numbers = cap_dir::cap_list_names(*digest_dir);
      if (!numbers) continue;
      for (const auto& number : *numbers) {
        if (auto generation = generation_number(number)) found.push_back({digest, *generation});
      }
    }
  }

  // The completion record first: a generation directory without its
  // record is still found (and removed) by the next pass.
  void remove_generation(const cap_dir::CapDir& channel_dir, const GenerationRef& ref) {
    const std::string generation = std::to_string(ref.generation);
    const std::string path = fmt::format("versions/{}/{}", ref.digest, generation);
    // When the record cannot be removed the directory stays too, and the failure is reported under
    // the record's name.
    if (auto removed = remove_child_tolerant(channel_dir, completion_name(ref)); !removed) {
      return failed(completion_name(ref), removed.error().message());
    }
    auto versions = cap_dir::cap_open_child_dir(channel_dir, "versions");
    // The ternary carries a `versions` failure into digest_dir, so one not_found check covers both
    // missing folders: neither counts as a failure.
    auto digest_dir = versions ? cap_dir::cap_open_child_dir(*versions, ref.digest)
                               : platform::IoResult<cap_dir::CapDir>(std::unexpected(versions.error()));
    if (!digest_dir) {
      if (!digest_dir.error().not_found()) failed(path, digest_dir.error().message());
      return;
    }
    auto present = cap_dir::cap_entry_kind(*digest_dir, generation);
    // Any error other than not_found falls through to the removal, which then reports its own
    // error.
    if (!present && present.error().not_found()) return;  // only its record was left
    if (auto removed = remove_child_tolerant(*digest_dir, generation); !removed) {
      return failed(path, removed.error().message());
    }
    removed_generation(path, ref);
    // The digest's folder goes with its last generation; one still holding
    // something refuses and stays.
    (void)cap_dir::cap_remove_empty_child_dir(*versions, ref.digest);
  }

  // Makes every reported path root-relative: "g/c" with "staging/x" gives "g/c/staging/x".
  [[nodiscard]] std::string full(std::string_view path) const { return fmt::format("{}/{}/{}", game_, channel_, path); }

  void removed_staging(std::string_view path) {
    report_.staging.push_back(full(path));
    log::info(kLogTarget, "reclaimed stale staging", {{"path", report_.staging.back()}});
  }
  void removed_generation(std::string_view path, const GenerationRef& ref) {
    report_.generations.push_back(full(path));
    log::info(kLogTarget, "reclaimed unused generation",
              {{"game", std::string(game_)},
               {"channel", std::string(channel_)},
               {"digest", ref.digest},
               {"generation", std::to_string(ref.generation)}});
  }
  // A failure never stops the pass; each one is kept as "<full path>: <error>" and logged as a
  // warning.
  void failed(std::string_view path, std::string_view error) {
    report_.failures.push_back(fmt::format("{}: {}", full(path), error));
    log::warn(kLogTarget, "reclaim left an entry for the next pass", {{"entry", report_.failures.back()}});
  }

  const InstallStore& store_;
  std::string_view game_;
  std::string_view channel_;
  ReclaimReport& report_;
};

}  // namespace

ReclaimReport reclaim_channel(const InstallStore& store, std::string_view game, std::string_view channel) {
  ReclaimReport report;
  // Ids that fail check_install_ids give an empty report with no failure entry; the staging pass
  // runs before the generation pass.
  if (!check_install_ids(game, channel)) return report;
  ChannelReclaim reclaim(store, game, channel, report);
  reclaim.staging();
  reclaim.generations();
  return report;
}

ReclaimReport reclaim_install_root(const InstallStore& store) {
  ReclaimReport report;
  // A root that cannot be opened or listed also yields an empty report with no failure entry.
  auto root = install_root_dir(store);
  if (!root) return report;
  auto games = cap_dir::cap_list_names(*root);
  if (!games) return report;
  for (const auto& game : *games) {
    // Game folders must pass is_game_folder_name and channel folders text::is_safe_id; any other
    // name is skipped with no report entry.
    if (!is_game_folder_name(game)) continue;
    auto game_dir = cap_dir::cap_open_child_dir(*root, game);
    if (!game_dir) continue;
    auto channels = cap_dir::cap_list_names(*game_dir);
    if (!channels) continue;
    for (const auto& channel : *channels) {
      if (!text::is_safe_id(channel)) continue;
      ReclaimReport one = reclaim_channel(store, game, channel);
      // Each channel's lists are appended in listing order, so the entries of one channel stay
      // together in the merged report.
      report.staging.insert(report.staging.end(), one.staging.begin(), one.staging.end());
      report.generations.insert(report.generations.end(), one.generations.begin(), one.generations.end());
      report.failures.insert(report.failures.end(), one.failures.begin(), one.failures.end());
    }
  }
  return report;
}

}  // namespace launcher_core::install
