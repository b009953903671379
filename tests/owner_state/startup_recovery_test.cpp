/*
 * Tests for startup_instance_recovery. Each test lays out instance records under a temporary root,
 * using spawned `sleep` children for live pids and reaped children for dead ones, and then runs
 * recovery through the real services. Some tests swap in a fault-injecting file system or a
 * stepping clock. Each test then checks the summary counts, the log messages, the directory
 * listings, the reservations and barriers held in OwnerState, and the journal files written under
 * the root. The fixture swaps the log sink in SetUp and puts the old one back in TearDown, so each
 * test sees only its own messages.
 */
#include "owner_state/startup_recovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "platform/random_source.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/real_services.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::instances::InstanceRecord;
using launcher_core::owner_state::OwnerState;
using launcher_core::owner_state::RecoveryOptions;
using launcher_core::owner_state::RecoverySummary;
using tamctl_test::read_text;
using tamctl_test::SpawnedChild;
using tamctl_test::TempDir;
using Texts = std::vector<std::string>;

// One hundredth of a second in nanoseconds. Adding it to a captured start time makes the identity
// differ from the real process while the pid stays the same.
constexpr platform::Nanos128 kOneTick = platform::kNanosPerSecond / 100;

// A sorted listing of a folder: "name" for files, "name/" for folders,
// "name@" for links, "name|" for FIFOs.
Texts listing(const std::string& dir) {
  // A missing folder gives an empty listing, so tests can expect "no quarantine" whether or not
  // the folder was ever created.
  Texts names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename();
    // The symlink check comes first because is_directory follows links, so a link to a folder
    // would otherwise be listed as "name/".
    if (e.is_symlink()) {
      name += "@";
    } else if (e.is_directory()) {
      name += "/";
    } else if (e.is_fifo()) {
      name += "|";
    }
    names.push_back(name);
  }
  // directory_iterator order is unspecified; sorting makes the listings comparable to fixed
  // vectors.
  std::sort(names.begin(), names.end());
  return names;
}

class StartupRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(instances_);
    // set_sink returns the sink it replaced. That sink is kept so TearDown can restore it and
    // capture does not leak into other tests.
    previous_sink_ = launcher_core::log::set_sink(capture_);
  }
  void TearDown() override { launcher_core::log::set_sink(previous_sink_); }

  // A record of a running game client as the launch writes it.
  InstanceRecord running(const std::string& id, std::uint32_t pid, std::string profile = "") {
    // The fixed field values here (alpha, live, sha256:v1, generation 3, sha256:r1) are what the
    // tests later expect in leases, pins and journal entries.
    InstanceRecord r;
    r.instance_id = id;
    r.pid = pid;
    r.game = "alpha";
    r.channel = "live";
    r.profile = std::move(profile);
    r.version_digest = "sha256:v1";
    r.version_generation = 3;
    r.runtime_digest = "sha256:r1";
    r.started_at = 1'700'000'000;
    r.status = "running";
    // For a running pid, the record carries the identity the probe sees, with process_start_time
    // truncated to whole seconds, so a live record matches its process exactly.
    if (auto id_now = probe_.capture(pid)) {
      r.set_identity(*id_now);
      r.process_start_time = static_cast<std::uint64_t>(id_now->process_start_time_nanos / platform::kNanosPerSecond);
    } else {
      // When the pid cannot be captured, the record gets a fixed start time of 1,600,000,000 s in
      // nanoseconds with the current boot identity, so only the process itself is missing.
      r.set_identity(platform::CapturedIdentity{platform::Nanos128{1'600'000'000} * platform::kNanosPerSecond,
                                                probe_.boot_identity()});
    }
    return r;
  }
  InstanceRecord live(const std::string& id, std::string profile = "") {
    // A 30-second sleep keeps the pid alive for the whole test. children_ holds the handle so the
    // child outlives this call.
    children_.push_back(std::make_unique<SpawnedChild>(SpawnedChild::start({"sleep", "30"})));
    return running(id, children_.back()->pid(), std::move(profile));
  }
  // A pid whose process has exited and been reaped.
  std::uint32_t dead_pid() {
    auto child = SpawnedChild::start({"true"});
    // Waiting reaps the child, so the returned pid no longer names a running process.
    child.wait();
    return child.pid();
  }

  // The name is relative to instances_ and may contain a subfolder, as in
  // "quarantine/inst-old.json".
  void put(const std::string& name, const InstanceRecord& record) {
    std::ofstream(instances_ + "/" + name, std::ios::binary)
        << launcher_core::instances::instance_record_write_json(record);
  }
  void put_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::expected<RecoverySummary, launcher_core::protocol::CoreError> recover(
      OwnerState& state, platform::FileSystem& fs = platform::posix_file_system(), RecoveryOptions options = {}) {
    // The files default to POSIX but tests pass a FaultFileSystem. Processes go to the real probe,
    // so liveness checks query actual processes.
    return startup_instance_recovery(
        state, tamctl_test::real_services_with({.files = &fs, .clock = &clock_, .processes = &probe_}), root_.path(),
        options);
  }

  Texts messages() const {
    Texts out;
    for (const auto& r : capture_->records()) {
      // Every captured record must come from the owner-state target, not just the messages listed.
      EXPECT_EQ(r.target, "launcher_core::owner::state");
      out.push_back(r.message);
    }
    return out;
  }

  // root_ is declared before instances_ and quarantine_ because members initialise in declaration
  // order and both paths are built from it.
  TempDir root_;
  std::string instances_ = root_ / "instances";
  std::string quarantine_ = instances_ + "/quarantine";
  platform::ManualClock clock_;
  const platform::ProcessProbe& probe_ = platform::system_process_probe();
  std::vector<std::unique_ptr<SpawnedChild>> children_;
  std::shared_ptr<launcher_core::log::CaptureSink> capture_ = std::make_shared<launcher_core::log::CaptureSink>();
  std::shared_ptr<launcher_core::log::Sink> previous_sink_;
};

TEST_F(StartupRecovery, SettlesSurvivorsTheDeadAndEverythingUncertain) {
  // inst-a is alive and complete, so it is expected to be reconciled with its profile "main".
  InstanceRecord a = live("inst-a", "main");
  put("inst-a.json", a);
  // A reaped pid makes inst-b verifiably dead, so it is removed.
  put("inst-b.json", running("inst-b", dead_pid()));
  InstanceRecord c = live("inst-c");
  *c.process_start_time_nanos += kOneTick;  // the pid now names another process
  // The shifted start time makes inst-c count as dead even though its pid is running, so it is
  // removed too.
  put("inst-c.json", c);
  InstanceRecord d = live("inst-d", "dprof");
  d.version_digest = "sha256:vd";
  d.runtime_digest = "";  // alive and the same, but not enough to adopt
  put("inst-d.json", d);
  // inst-e is quarantined and also raises the only barrier in this test.
  put_text(instances_ + "/inst-e.json", "not json");
  // A folder named like a record is left in place and counted nowhere.
  fs::create_directory(instances_ + "/inst-f.json");
  put_text(root_ / "elsewhere.json", launcher_core::instances::instance_record_write_json(a));
  // The link itself is quarantined, not its target; the read_symlink check below confirms the
  // target is unchanged.
  fs::create_symlink(root_ / "elsewhere.json", instances_ + "/inst-g.json");
  ASSERT_EQ(::mkfifo((instances_ + "/inst-h.json").c_str(), 0600), 0);
  put_text(instances_ + "/notes.txt", "kept");
  // Neither notes.txt nor the temporary-suffixed file ends in ".json", and both are expected to
  // stay untouched.
  put_text(instances_ + "/inst-i.json.tmp.0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2b", "partial");
  // Acknowledgement folders: the dead records' go with them.
  for (const char* id : {"inst-a", "inst-b", "inst-c", "inst-d"}) {
    fs::create_directory(instances_ + "/" + id + ".ack");
    // The expected listing keeps inst-a.ack and inst-d.ack and drops the ack folders of the
    // removed b and c.
    put_text(instances_ + "/" + id + ".ack/nonce.ack.json", "{}");
  }

  OwnerState state(platform::system_random());
  auto summary = recover(state);
  ASSERT_TRUE(summary) << summary.error().display();
  // One reconciled (a), four quarantined (d, e, g, h) and two removed (b, c); f is not counted.
  EXPECT_EQ(*summary, (RecoverySummary{.reconciled = 1, .quarantined = 4, .removed = 2}));

  const std::string in = instances_ + "/";
  const std::string aside = quarantine_ + "/";
  // Only the unparsable file raises a barrier; the link and the FIFO are quarantined without one.
  EXPECT_EQ(state.recovery_barriers(), Texts{"instance-unparsable: " + in + "inst-e.json"});
  EXPECT_EQ(messages(), (Texts{
                            "Reconciling surviving child process: instance_id=inst-a, pid=" + std::to_string(a.pid) +
                                ", game=alpha",
                            "Removing verifiably dead instance record: " + in + "inst-b.json",
                            "Removing verifiably dead instance record: " + in + "inst-c.json",
                            "Quarantined uncertain instance record: " + aside + "inst-d.json",
                            "Quarantined uncertain instance record: " + aside + "inst-e.json",
                            "Quarantined uncertain instance record: " + aside + "inst-g.json",
                            "Quarantined uncertain instance record: " + aside + "inst-h.json",
                        }));
  // The survivor's record stays for supervision; the rest was settled or
  // is no record at all.
  EXPECT_EQ(listing(instances_),
            (Texts{"inst-a.ack/", "inst-a.json", "inst-d.ack/", "inst-f.json/",
                   "inst-i.json.tmp.0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2b", "notes.txt", "quarantine/"}));
  EXPECT_EQ(listing(quarantine_), (Texts{"inst-d.json", "inst-e.json", "inst-g.json@", "inst-h.json|"}));
  EXPECT_EQ(fs::read_symlink(aside + "inst-g.json"), root_ / "elsewhere.json");
  EXPECT_EQ(read_text(aside + "inst-e.json"), "not json");

  // The survivor has its claims back and waits to be adopted.
  ASSERT_EQ(state.live_instances.size(), 1u);
  EXPECT_EQ(state.live_instances.at("inst-a"), a);
  EXPECT_EQ(state.profile_leases().at("inst-a"), (launcher_core::owner_state::ProfileLease{"alpha", "main", "inst-a"}));
  EXPECT_EQ(state.runtime_pins().at("inst-a"), (launcher_core::owner_state::RuntimePin{"sha256:r1", "inst-a"}));
  EXPECT_EQ(state.pending_attempts().at("inst-a"),
            (launcher_core::owner_state::BoundGeneration{"alpha", "live", "sha256:v1", 3, "inst-a"}));
  // A reconciled survivor is journalled as committed under the id "reconciled:" plus its instance
  // id.
  EXPECT_EQ(state.committed_activations.items(), Texts{"reconciled:inst-a"});
  // What the uncertain record names stays reserved.
  EXPECT_EQ(state.quarantined_profiles().at({"alpha", "dprof"}), "inst-d");
  EXPECT_EQ(state.quarantined_versions().at("sha256:vd"), "inst-d");
  // inst-d has an empty runtime digest, so it reserves only its profile and version.
  EXPECT_TRUE(state.quarantined_runtimes().empty());

  ASSERT_EQ(state.events().retained().size(), 1u);
  // A single ReconciliationComplete event with sequence 1 carries the count of survivors.
  EXPECT_EQ(state.events().retained()[0]->line,
            "{\"epoch\":\"" + state.epoch() +
                "\",\"sequence\":1,\"event\":{\"type\":\"ReconciliationComplete\",\"data\":{\"surviving_children_"
                "reconciled\":1}}}");
  EXPECT_EQ(read_text(root_ / "activation-journal.json"),
            "{\n  \"schema\": 1,\n  \"activations\": [\n    {\n      \"id\": \"reconciled:inst-a\",\n      \"status\": "
            "\"committed\"\n    }\n  ]\n}");
  // The barrier list is persisted beside the journal; tests without barriers expect this file to
  // be absent.
  EXPECT_EQ(read_text(root_ / "recovery-required.json"),
            "{\n  \"schema\": 1,\n  \"barriers\": [\n    \"instance-unparsable: " + in + "inst-e.json\"\n  ]\n}");
  // The sweep gathers ids from both the instance and quarantine folders. inst-e has no parsable
  // content, so its id comes from the file name.
  EXPECT_EQ(startup_sweep(state, platform::posix_file_system(), root_.path()),
            (std::set<std::string>{"inst-a", "inst-d", "inst-e", "inst-g", "inst-h"}));
}

TEST_F(StartupRecovery, WithoutAnInstancesFolderOnlyTheRecordsAreWritten) {
  fs::remove(instances_);
  OwnerState state(platform::system_random());
  auto summary = recover(state);
  ASSERT_TRUE(summary);
  // With nothing to examine, all counts stay zero and no quarantine folder or barrier file is
  // created.
  EXPECT_EQ(*summary, RecoverySummary{});
  EXPECT_EQ(listing(root_.path()), Texts{"activation-journal.json"});
  EXPECT_EQ(read_text(root_ / "activation-journal.json"), "{\n  \"schema\": 1,\n  \"activations\": []\n}");
  // Sequence 0 shows that no event was published when nothing was reconciled.
  EXPECT_EQ(state.last_sequence(), 0u);
}

TEST_F(StartupRecovery, AnInstancesPathThatIsNoFolderStopsTheOwner) {
  fs::create_directory(root_ / "real");
  // Variant 0 is a regular file; variant 1 is a symlink to a real folder, which is refused as
  // well. fs::remove deletes only the link.
  for (int variant = 0; variant < 2; ++variant) {
    fs::remove(instances_);
    if (variant == 0) put_text(instances_, "a file");
    if (variant == 1) fs::create_directory_symlink(root_ / "real", instances_);
    OwnerState state(platform::system_random());
    auto summary = recover(state);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().display(), "io error: instances path is not a directory: " + instances_);
  }
}

TEST_F(StartupRecovery, WhileABarrierStandsOnlySurvivorsWithoutAProfileAreReconciled) {
  // A pending activation left in the journal stands as a barrier for this run.
  put_text(root_ / "activation-journal.json", "{\"schema\":1,\"activations\":[{\"id\":\"x\",\"status\":\"pending\"}]}");
  put("inst-a.json", live("inst-a", "main"));
  put("inst-b.json", live("inst-b"));
  OwnerState state(platform::system_random());
  auto summary = recover(state);
  ASSERT_TRUE(summary);
  // inst-a has a profile and is quarantined; inst-b has none and is still reconciled.
  EXPECT_EQ(*summary, (RecoverySummary{.reconciled = 1, .quarantined = 1, .removed = 0}));
  EXPECT_EQ(listing(quarantine_), Texts{"inst-a.json"});
  EXPECT_TRUE(state.live_instances.contains("inst-b"));
  EXPECT_TRUE(state.profile_leases().empty());
  EXPECT_EQ(state.quarantined_profiles().at({"alpha", "main"}), "inst-a");
  EXPECT_EQ(state.recovery_barriers(), Texts{"pending-activation: x"});
  // The rewritten journal keeps the pending entry "x" and lists the new committed entry before it.
  EXPECT_EQ(read_text(root_ / "activation-journal.json"),
            "{\n  \"schema\": 1,\n  \"activations\": [\n    {\n      \"id\": \"reconciled:inst-b\",\n      \"status\": "
            "\"committed\"\n    },\n    {\n      \"id\": \"x\",\n      \"status\": \"pending\"\n    }\n  ]\n}");
  EXPECT_EQ(state.last_sequence(), 1u);
}

TEST_F(StartupRecovery, TheSecondSurvivorOnOneProfileIsQuarantined) {
  put("inst-a.json", live("inst-a", "main"));
  put("inst-b.json", live("inst-b", "main"));
  OwnerState state(platform::system_random());
  auto summary = recover(state);
  ASSERT_TRUE(summary);
  // Of two survivors on alpha/main, inst-a keeps the profile and inst-b is quarantined. A conflict
  // like this raises no barrier.
  EXPECT_EQ(*summary, (RecoverySummary{.reconciled = 1, .quarantined = 1, .removed = 0}));
  EXPECT_TRUE(state.live_instances.contains("inst-a"));
  EXPECT_EQ(listing(quarantine_), Texts{"inst-b.json"});
  EXPECT_TRUE(state.recovery_barriers().empty());
  EXPECT_FALSE(fs::exists(root_ / "recovery-required.json"));
}

TEST_F(StartupRecovery, RecordsQuarantinedEarlierKeepWhatTheyNameReserved) {
  fs::create_directory(quarantine_);
  // The old record names a dead pid, but its quarantined copy still reserves alpha/main and
  // runtime sha256:rold.
  InstanceRecord old = running("inst-old", dead_pid(), "main");
  old.runtime_digest = "sha256:rold";
  put("quarantine/inst-old.json", old);
  put_text(quarantine_ + "/readme.txt", "not a record");
  put("inst-a.json", live("inst-a", "main"));
  put("inst-b.json", live("inst-b", "other"));
  OwnerState state(platform::system_random());
  auto summary = recover(state);
  ASSERT_TRUE(summary);
  // inst-a asks for the profile the old record reserves and is quarantined; inst-b on "other" is
  // reconciled.
  EXPECT_EQ(*summary, (RecoverySummary{.reconciled = 1, .quarantined = 1, .removed = 0}));
  EXPECT_TRUE(state.recovery_barriers().empty());
  // readme.txt is ignored because it does not end in ".json".
  EXPECT_EQ(listing(quarantine_), (Texts{"inst-a.json", "inst-old.json", "readme.txt"}));
  EXPECT_TRUE(state.runtime_digest_in_use("sha256:rold"));
  EXPECT_EQ(startup_sweep(state, platform::posix_file_system(), root_.path()),
            (std::set<std::string>{"inst-a", "inst-b", "inst-old"}));

  // A quarantined record that cannot be read is a barrier of its own.
  put_text(quarantine_ + "/inst-bad.json", "{");
  OwnerState again(platform::system_random());
  ASSERT_TRUE(recover(again));
  EXPECT_EQ(again.recovery_barriers(), Texts{"quarantine-unparsable: " + quarantine_ + "/inst-bad.json"});
}

TEST_F(StartupRecovery, AQuarantineMoveNeverReplacesAnEarlierRecord) {
  fs::create_directory(quarantine_);
  put_text(quarantine_ + "/inst-d.json", "earlier evidence");
  // Both inst-d.json and inst-d.1.json are taken, so the incoming record is expected at
  // inst-d.2.json.
  put_text(quarantine_ + "/inst-d.1.json", "more earlier evidence");
  put_text(instances_ + "/inst-d.json", "newer evidence");
  OwnerState state(platform::system_random());
  auto summary = recover(state);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->quarantined, 1u);
  EXPECT_EQ(read_text(quarantine_ + "/inst-d.json"), "earlier evidence");
  EXPECT_EQ(read_text(quarantine_ + "/inst-d.1.json"), "more earlier evidence");
  EXPECT_EQ(read_text(quarantine_ + "/inst-d.2.json"), "newer evidence");
  EXPECT_EQ(listing(instances_), Texts{"quarantine/"});
}

TEST_F(StartupRecovery, ASurvivorWithAnInadmissibleProfileHomeIsQuarantined) {
  fs::create_directories(root_ / "profiles/alpha");
  fs::create_directory(root_ / "somewhere");
  // The profile home alpha/linked is a directory symlink, which the second case expects to be
  // refused.
  fs::create_directory_symlink(root_ / "somewhere", root_ / "profiles/alpha/linked");
  const struct {
    const char* profile;
    std::string why;
  } cases[] = {
      {"Main",
       "conflict: recovered profile id inadmissible: invalid argument for 'launch': profile id Main: must start with a "
       "lowercase ASCII letter or digit"},
      {"linked", "conflict: profile home " + (root_ / "profiles/alpha/linked") +
                     " is a symlink or junction; refusing aliased mutable home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // Each round starts without a quarantine folder so the record moves in under its plain name.
    fs::remove_all(quarantine_);
    put("inst-a.json", live("inst-a", c.profile));
    OwnerState state(platform::system_random());
    auto summary = recover(state);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, (RecoverySummary{.reconciled = 0, .quarantined = 1, .removed = 0}));
    EXPECT_TRUE(state.profile_leases().empty());
    EXPECT_EQ(state.quarantined_profiles().at({"alpha", c.profile}), "inst-a");
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().front(),
              "Quarantining recovered instance with inadmissible profile home: inst-a (" + c.why + ")");
    // A new sink per round keeps messages().front() about this case. TearDown still restores the
    // sink saved in SetUp.
    capture_ = std::make_shared<launcher_core::log::CaptureSink>();
    launcher_core::log::set_sink(capture_);
  }
}

// A clock whose monotonic reading moves on by `step` each time it is read.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(std::chrono::seconds step) : step_(step) {}
  std::chrono::system_clock::time_point now_system() const override {
    return std::chrono::system_clock::time_point{std::chrono::seconds{1'700'000'000}};
  }
  std::chrono::steady_clock::time_point now_steady() const override {
    // Successive reads return 0 s, step, 2 × step, and so on.
    return std::chrono::steady_clock::time_point{step_ * reads_++};
  }
  void sleep_for(std::chrono::nanoseconds) override {}

 private:
  std::chrono::seconds step_;
  mutable int reads_ = 0;
};

TEST_F(StartupRecovery, RecordsAfterTheDeadlineAreQuarantinedUnexamined) {
  put("inst-a.json", running("inst-a", dead_pid()));
  put("inst-b.json", running("inst-b", dead_pid(), "bprof"));
  put("inst-c.json", live("inst-c"));
  put_text(instances_ + "/inst-d.json", "not json");
  // Read at the start, then once before each record: the budget of 15 s
  // covers the first record only.
  SteppingClock clock(std::chrono::seconds{10});
  OwnerState state(platform::system_random());
  auto summary = startup_instance_recovery(
      state,
      tamctl_test::real_services_with({.files = &platform::posix_file_system(), .clock = &clock, .processes = &probe_}),
      root_.path(), RecoveryOptions{.budget = std::chrono::seconds{15}});
  ASSERT_TRUE(summary);
  // Only inst-a was assessed and removed. Dead inst-b is still quarantined because it was never
  // examined.
  EXPECT_EQ(*summary, (RecoverySummary{.reconciled = 0, .quarantined = 3, .removed = 1}));
  EXPECT_EQ(state.recovery_barriers(), Texts{"recovery-budget-exhausted: unassessed records quarantined as unknown"});
  EXPECT_EQ(listing(quarantine_), (Texts{"inst-b.json", "inst-c.json", "inst-d.json"}));
  EXPECT_EQ(state.quarantined_profiles().at({"alpha", "bprof"}), "inst-b");
  // The unexamined live inst-c still reserves its runtime through the quarantine.
  EXPECT_EQ(state.quarantined_runtimes().at("sha256:r1"), "inst-c");
  EXPECT_TRUE(state.live_instances.empty());
  EXPECT_EQ(messages().front(), "Removing verifiably dead instance record: " + instances_ + "/inst-a.json");
}

TEST_F(StartupRecovery, ARecordThatCannotBeMovedOrRemovedBecomesABarrier) {
  const std::string in = instances_ + "/";
  enum class Setup { uncertain, unparsable, fifo, newcomer, inadmissible, dead };
  const struct {
    const char* label;
    Setup setup;
    std::string barrier;
  } cases[] = {
      {"uncertain", Setup::uncertain, "quarantine-unmovable: " + in + "inst-x.json"},
      {"unparsable", Setup::unparsable, "instance-unparsable-unmovable: " + in + "inst-x.json"},
      {"unreadable", Setup::fifo, "instance-unreadable-unmovable: " + in + "inst-x.json (not a regular file)"},
      {"second survivor on a profile", Setup::newcomer, "conflict-newcomer-unmovable: " + in + "inst-x.json"},
      {"inadmissible profile", Setup::inadmissible, "inadmissible-profile-unmovable: " + in + "inst-x.json"},
      {"verifiably dead", Setup::dead, "dead-record-unremovable: " + in + "inst-x.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case wipes the whole root so records and quarantine from earlier cases cannot
    // interfere.
    for (const auto& e : fs::directory_iterator(root_.path())) fs::remove_all(e.path());
    fs::create_directory(instances_);
    InstanceRecord x = live("inst-x");
    switch (c.setup) {
      case Setup::uncertain:
        // Generation 0 makes an otherwise live record uncertain.
        x.version_generation = 0;
        put("inst-x.json", x);
        break;
      case Setup::unparsable:
        // "[]" is valid JSON but not a record, so it counts as unparsable.
        put_text(in + "inst-x.json", "[]");
        break;
      case Setup::fifo:
        ASSERT_EQ(::mkfifo((in + "inst-x.json").c_str(), 0600), 0);
        break;
      case Setup::newcomer:
        // inst-a takes alpha/main first, making inst-x the second survivor on that profile.
        put("inst-a.json", live("inst-a", "main"));
        x.profile = "main";
        put("inst-x.json", x);
        break;
      case Setup::inadmissible:
        x.profile = "-bad";
        put("inst-x.json", x);
        break;
      case Setup::dead:
        put("inst-x.json", running("inst-x", dead_pid()));
        break;
    }
    platform::FaultFileSystem faulty(platform::posix_file_system());
    // The "move " prefix fails every move. Together with the create and remove faults, neither
    // moving nor copying into quarantine, nor removing inst-x, can succeed.
    faulty.fail_always("move ", EACCES);
    faulty.fail_always("create " + quarantine_ + "/", EACCES);
    faulty.fail_always("remove " + in + "inst-x.json", EACCES);
    OwnerState state(platform::system_random());
    auto summary = recover(state, faulty);
    ASSERT_TRUE(summary) << summary.error().display();
    // A failed move or removal is not counted; it becomes a barrier and the file stays where it
    // was.
    EXPECT_EQ(summary->quarantined + summary->removed, 0u);
    EXPECT_EQ(state.recovery_barriers(), Texts{c.barrier});
    EXPECT_TRUE(fs::exists(in + "inst-x.json") || fs::is_fifo(in + "inst-x.json"));
    EXPECT_TRUE(listing(quarantine_).empty());
  }
}

TEST_F(StartupRecovery, ARecordThatCannotBeMovedIsCopiedThenRemoved) {
  InstanceRecord x = live("inst-x");
  // An empty runtime digest leaves the record uncertain, so recovery tries to quarantine it.
  x.runtime_digest = "";
  put("inst-x.json", x);
  const std::string text = read_text(instances_ + "/inst-x.json");
  platform::FaultFileSystem faulty(platform::posix_file_system());
  // EXDEV fails the move as a cross-device rename, so the record is expected to be copied into
  // quarantine and its source removed.
  faulty.fail_always("move ", EXDEV);
  OwnerState state(platform::system_random());
  auto summary = recover(state, faulty);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->quarantined, 1u);
  EXPECT_TRUE(state.recovery_barriers().empty());
  EXPECT_EQ(listing(instances_), Texts{"quarantine/"});
  // The copy must match the original byte for byte.
  EXPECT_EQ(read_text(quarantine_ + "/inst-x.json"), text);
}

// A record moved into quarantine is there after a power cut, with the
// reservation it stands for; a move whose sync failed is not trusted.
TEST_F(StartupRecovery, AQuarantineMoveIsDurableOrNotTrusted) {
  const struct {
    const char* label;
    std::string failing_sync;  // an operation prefix, or none
    std::size_t quarantined;
    Texts barriers;
  } cases[] = {
      {"synced", "", 1, {}},
      {"quarantine sync failed",
       "fsync dir " + quarantine_,
       0,
       {"quarantine-unmovable: " + instances_ + "/inst-x.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(quarantine_);
    InstanceRecord x = live("inst-x");
    x.runtime_digest = "";
    put("inst-x.json", x);
    const std::string text = read_text(instances_ + "/inst-x.json");
    platform::FaultFileSystem faulty(platform::posix_file_system());
    // EIO on syncing the quarantine folder is expected to turn a finished move into a barrier,
    // with nothing counted as quarantined.
    if (!c.failing_sync.empty()) faulty.fail_always(c.failing_sync, EIO);
    OwnerState state(platform::system_random());
    auto summary = recover(state, faulty);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary->quarantined, c.quarantined);
    EXPECT_EQ(state.recovery_barriers(), c.barriers);
    if (!c.failing_sync.empty()) continue;
    // After a simulated power loss, the synced move must still show the record in quarantine and
    // not in instances.
    ASSERT_TRUE(faulty.simulate_power_loss());
    EXPECT_EQ(listing(instances_), Texts{"quarantine/"});
    EXPECT_EQ(read_text(quarantine_ + "/inst-x.json"), text);
  }
}

}  // namespace
