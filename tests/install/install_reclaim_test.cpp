// The reclaim of an install root: which staging folders and generations
// go and which stay (named by the record or its journal, used by an
// instance, reserved by an install in flight), that no link is followed,
// that an unreadable record keeps every generation, and that a machine
// stopping at any step of a pass leaves a channel the next pass finishes.
#include "install/install_reclaim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "install/activation_store.hpp"
#include "install/generation_checks.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::install {
namespace {

namespace fs = std::filesystem;

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string name_of(const GenerationRef& ref) { return ref.digest + "/" + std::to_string(ref.generation); }

// Every entry beneath `dir`, relative, sorted; links are listed, never
// entered.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    found.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The generation directories of a channel, "<digest>/<n>" each, sorted.
std::vector<std::string> placed(const std::string& channel) {
  std::vector<std::string> found;
  if (!fs::exists(channel + "/versions")) return found;
  for (const auto& digest : fs::directory_iterator(channel + "/versions")) {
    if (digest.is_symlink() || digest.path().filename().string().size() != 64) continue;
    for (const auto& generation : fs::directory_iterator(digest.path())) {
      found.push_back(digest.path().filename().string() + "/" + generation.path().filename().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> names_of(std::vector<GenerationRef> refs) {
  std::vector<std::string> names;
  for (const auto& ref : refs) names.push_back(name_of(ref));
  std::sort(names.begin(), names.end());
  return names;
}

// Generations 1 to 7 of tamsel/live, one release each. The record names 6
// (active), 4 (previous good), 5 (known good) and 3 (a pending attempt);
// its journal's old record names 2; 7 is the orphan of a failed commit
// and 1 was active long ago.
struct SevenGenerations {
  tamctl_test::TempDir tmp;
  std::string installs = tmp / "installs";
  std::string channel = installs + "/tamsel/live";
  std::vector<GenerationRef> g{GenerationRef{}};  // g[n] is generation n
  InstallStore store;

  explicit SevenGenerations(GenerationInUse in_use = {})
      : store(
            install_store_open(installs, platform::posix_file_system(), platform::system_clock(), std::move(in_use))) {
    for (std::uint64_t n = 1; n <= 7; ++n) {
      g.push_back(tamctl_test::place_fixture_generation(installs, "tamsel", "live", n,
                                                        {{"a.jar", "a" + std::to_string(n)}}, n));
    }
    ActivationRecord before;
    before.active = g[2];
    before.generation = 2;
    EXPECT_TRUE(commit_activation(store, "tamsel", "live", before, "op-2"));
    ActivationRecord now;
    now.active = g[6];
    now.previous_good = g[4];
    now.known_good = g[5];
    now.pending_attempts.push_back(PendingAttempt{g[3].digest, 3, "nonce", 0, "inst-1"});
    now.generation = 6;
    EXPECT_TRUE(commit_activation(store, "tamsel", "live", now, "op-6"));
  }
  [[nodiscard]] std::string completion(const GenerationRef& ref) const {
    return fmt::format("{}/completion-{}-{}.json", channel, ref.digest, ref.generation);
  }
  [[nodiscard]] std::string reported(const GenerationRef& ref) const {
    return fmt::format("tamsel/live/versions/{}/{}", ref.digest, ref.generation);
  }
};

TEST(InstallReclaim, GenerationsNothingNamesGoWithTheirRecordsAndNamedOnesStay) {
  SevenGenerations ch;
  // A record left of a generation whose folder is gone, a folder the
  // digest's generations do not explain, and names of other shapes.
  const GenerationRef record_only{std::string(64, '8'), 8};
  write(ch.completion(record_only), "{}");
  write(fmt::format("{}/versions/{}/notes/n", ch.channel, ch.g[7].digest), "kept");
  write(ch.channel + "/versions/not-a-digest/1/f", "kept");
  write(fmt::format("{}/versions/{}/01/f", ch.channel, ch.g[1].digest), "kept");
  write(ch.channel + "/completion-x-1.json", "kept");

  const ReclaimReport report = reclaim_channel(ch.store, "tamsel", "live");

  std::vector<std::string> gone = {ch.reported(ch.g[1]), ch.reported(ch.g[7])};
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(report.generations, gone);
  EXPECT_TRUE(report.staging.empty());
  EXPECT_TRUE(report.failures.empty()) << report.failures.front();
  std::vector<std::string> left = names_of({ch.g[2], ch.g[3], ch.g[4], ch.g[5], ch.g[6]});
  left.push_back(ch.g[1].digest + "/01");
  left.push_back(ch.g[7].digest + "/notes");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(placed(ch.channel), left);
  for (int n : {1, 7}) EXPECT_FALSE(fs::exists(ch.completion(ch.g[n]))) << n;
  for (int n : {2, 3, 4, 5, 6}) EXPECT_TRUE(fs::exists(ch.completion(ch.g[n]))) << n;
  EXPECT_FALSE(fs::exists(ch.completion(record_only)));
  EXPECT_TRUE(fs::exists(ch.channel + "/versions/not-a-digest/1/f"));
  EXPECT_TRUE(fs::exists(ch.channel + "/completion-x-1.json"));
  for (int n = 2; n <= 6; ++n) {
    EXPECT_TRUE(verify_active_generation(ch.store, "tamsel", "live", ch.g[n])) << n;
  }
  // A second pass finds nothing more.
  EXPECT_EQ(reclaim_channel(ch.store, "tamsel", "live"), ReclaimReport{});
}

// The owner's instances are asked about every unnamed generation, with no
// install lock held; what one uses stays until it no longer does.
TEST(InstallReclaim, AGenerationAnInstanceUsesStaysUntilItIsNoLongerUsed) {
  struct Asked {
    std::mutex mutex;
    const InstallStore* store = nullptr;
    std::vector<std::string> names;
    std::string used;
  } asked;
  SevenGenerations ch(
      [&asked](std::string_view game, std::string_view channel, std::string_view digest, std::uint64_t generation) {
        auto lock = install_channel_lock(*asked.store, game, channel);
        EXPECT_TRUE(lock->try_lock()) << "asked while the channel lock is held";
        lock->unlock();
        std::lock_guard held(asked.mutex);
        const std::string name = fmt::format("{}/{}", digest, generation);
        asked.names.push_back(name);
        return name == asked.used;
      });
  asked.store = &ch.store;
  asked.used = name_of(ch.g[1]);

  const ReclaimReport first = reclaim_channel(ch.store, "tamsel", "live");
  EXPECT_EQ(first.generations, std::vector<std::string>{ch.reported(ch.g[7])});
  EXPECT_EQ(asked.names, names_of({ch.g[1], ch.g[7]}));
  EXPECT_TRUE(fs::exists(ch.channel + "/versions/" + name_of(ch.g[1]) + "/a.jar"));
  EXPECT_TRUE(fs::exists(ch.completion(ch.g[1])));

  asked.used.clear();
  const ReclaimReport second = reclaim_channel(ch.store, "tamsel", "live");
  EXPECT_EQ(second.generations, std::vector<std::string>{ch.reported(ch.g[1])});
}

TEST(InstallReclaim, StagingOfOperationsNotInFlightGoesWithoutFollowingALink) {
  tamctl_test::TempDir tmp, outside;
  const std::string installs = tmp / "installs";
  const std::string staging = installs + "/tamsel/live/staging";
  const InstallStore store = install_store_open(installs, platform::posix_file_system(), platform::system_clock());
  write(staging + "/op-old/lib/a.jar.part", "partial");
  write(staging + "/op-running/b.jar.part", "partial");
  write(staging + "/stray-file", "x");
  write(outside / "keep/file", "outside");
  fs::create_directory_symlink(outside / "keep", staging + "/op-old/lib/escape");
  fs::create_directory_symlink(outside / "keep", staging + "/op-link");
  // A generation entry that is a link, and a digest folder that is one.
  const std::string digest(64, 'c');
  fs::create_directories(installs + "/tamsel/live/versions/" + digest);
  fs::create_directory_symlink(outside / "keep", installs + "/tamsel/live/versions/" + digest + "/3");
  write(outside / "elsewhere/1/file", "outside");
  fs::create_directory_symlink(outside / "elsewhere", installs + "/tamsel/live/versions/" + std::string(64, 'd'));

  auto running = install_reservation_enter(store, "tamsel", "live", "op-running");
  ASSERT_TRUE(running);
  const ReclaimReport report = reclaim_channel(store, "tamsel", "live");

  EXPECT_EQ(report.staging, (std::vector<std::string>{"tamsel/live/staging/op-link", "tamsel/live/staging/op-old",
                                                      "tamsel/live/staging/stray-file"}));
  EXPECT_EQ(report.generations, std::vector<std::string>{"tamsel/live/versions/" + digest + "/3"});
  EXPECT_TRUE(report.failures.empty()) << report.failures.front();
  EXPECT_EQ(entries(staging), (std::vector<std::string>{"op-running", "op-running/b.jar.part"}));
  EXPECT_EQ(tamctl_test::read_text(outside / "keep/file"), "outside");
  EXPECT_EQ(tamctl_test::read_text(outside / "elsewhere/1/file"), "outside");
  EXPECT_TRUE(fs::is_symlink(installs + "/tamsel/live/versions/" + std::string(64, 'd')));
  // The reclaim held each operation's reservation only while removing it.
  EXPECT_TRUE(install_reservation_enter(store, "tamsel", "live", "op-old"));
}

// A channel whose record cannot be read keeps every generation (nothing
// proves one unnamed); its stale staging still goes.
TEST(InstallReclaim, ARecordThatCannotBeReadKeepsEveryGeneration) {
  struct Case {
    const char* label;
    std::function<void(const SevenGenerations&)> spoil;
    std::string entry;
  };
  const Case cases[] = {
      {"a record that does not parse and no journal",
       [](const SevenGenerations& ch) {
         write(ch.channel + "/activation.json", "{");
         fs::remove(ch.channel + "/activation.journal.json");
       },
       "activation.json"},
      {"a record gone beside its journal",
       [](const SevenGenerations& ch) { fs::remove(ch.channel + "/activation.json"); }, "activation.json"},
      {"a journal that does not parse",
       [](const SevenGenerations& ch) { write(ch.channel + "/activation.journal.json", "[]"); },
       "activation.journal.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SevenGenerations ch;
    c.spoil(ch);
    write(ch.channel + "/staging/op-old/a.jar.part", "partial");
    const std::vector<std::string> before = placed(ch.channel);
    std::string expected;
    if (c.entry == std::string("activation.json")) {
      expected = read_activation_record(ch.store, "tamsel", "live").error().display();
    } else {
      expected = read_recovery_journal(ch.store, "tamsel", "live").error().display();
    }

    const ReclaimReport report = reclaim_channel(ch.store, "tamsel", "live");
    EXPECT_EQ(report.failures, std::vector<std::string>{"tamsel/live/" + c.entry + ": " + expected});
    EXPECT_TRUE(report.generations.empty());
    EXPECT_EQ(report.staging, std::vector<std::string>{"tamsel/live/staging/op-old"});
    EXPECT_EQ(placed(ch.channel), before);
  }
}

TEST(InstallReclaim, TheRootPassVisitsEveryChannelButTheLauncherGenerations) {
  tamctl_test::TempDir tmp;
  const std::string installs = tmp / "installs";
  for (const char* path :
       {"tamsel/live", "tamsel/beta", "quon/live", "launcher-generations/b1", "Not An Id/live", "tamsel/Not An Id"}) {
    write(fmt::format("{}/{}/staging/op/x.part", installs, path), "partial");
  }
  write(installs + "/a-file", "x");
  const InstallStore store = install_store_open(installs, platform::posix_file_system(), platform::system_clock());

  const ReclaimReport report = reclaim_install_root(store);
  EXPECT_EQ(report.staging,
            (std::vector<std::string>{"quon/live/staging/op", "tamsel/beta/staging/op", "tamsel/live/staging/op"}));
  for (const char* kept : {"launcher-generations/b1", "Not An Id/live", "tamsel/Not An Id"}) {
    EXPECT_TRUE(fs::exists(fmt::format("{}/{}/staging/op/x.part", installs, kept))) << kept;
  }
}

// The machine stops at each file operation of a pass in turn and loses
// what was not synced: the record still reads and every generation it
// names still proves, and a later pass leaves what an uncut one leaves.
TEST(InstallReclaimCrash, AStopAtAnyStepOfAPassLeavesWhatTheNextPassFinishes) {
  SevenGenerations templ;
  write(templ.channel + "/staging/op-old/lib/a.jar.part", "partial");
  const std::vector<std::string> kept = names_of({templ.g[2], templ.g[3], templ.g[4], templ.g[5], templ.g[6]});
  bool finished = false;
  for (std::size_t at = 1; !finished && at < 2'000; ++at) {
    SCOPED_TRACE("stop at operation " + std::to_string(at));
    tamctl_test::TempDir root;
    const std::string installs = root / "installs";
    fs::copy(templ.installs, installs, fs::copy_options::recursive);
    platform::FaultFileSystem faulty(platform::posix_file_system());
    {
      const InstallStore store = install_store_open(installs, faulty, platform::system_clock());
      faulty.reset();
      faulty.arm({at, platform::FaultFileSystem::FaultKind::crash, EIO});
      (void)reclaim_channel(store, "tamsel", "live");
      finished = faulty.operation_count() < at;
    }
    faulty.reset();
    ASSERT_TRUE(faulty.simulate_power_loss());

    const InstallStore after = install_store_open(installs, platform::posix_file_system(), platform::system_clock());
    auto record = install_read_activation_locked(after, "tamsel", "live");
    ASSERT_TRUE(record) << record.error().display();
    for (const auto* ref : {&record->active, &record->previous_good, &record->known_good}) {
      auto proven = verify_active_generation(after, "tamsel", "live", **ref);
      EXPECT_TRUE(proven) << proven.error().display();
    }
    const ReclaimReport report = reclaim_channel(after, "tamsel", "live");
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    EXPECT_EQ(placed(installs + "/tamsel/live"), kept);
    EXPECT_TRUE(entries(installs + "/tamsel/live/staging").empty());
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace launcher_core::install
