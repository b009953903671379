// What an earlier self-update left in a data root, settled by the next
// owner start of the real binary: a staged operation rolled back to its
// source generation, which then serves; an unreadable journal rebuilt from
// the recovery metadata, or, without metadata, no owner at all; a probing
// journal whose parent died rolled back without a signal to its child; a
// commit whose winner died before it finalized rolled back as a crash
// loop; a start during a hand-off refused so that the holder keeps the
// lock; and the owner's cooperative shutdown bound by the journal in the
// data root. The journals are written by hand, binding processes the test
// starts.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "discovery/discovery_record.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "launcher_generations/launcher_generation_fixture.hpp"
#include "owner_server/raw_client.hpp"
#include "platform/process_identity.hpp"
#include "selfupdate_records/record_store.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tamctl_test::read_text;
using tamctl_test::run_tamctl;

const std::string kDigest(64, 'a');
const std::string kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A launcher generation at `dir` whose entry point is this build's tamctl,
// with one file more (`note`, so that two generations of one build differ)
// and a receipt of `version` naming the identity the library computes.
std::string make_tamctl_generation(const std::string& dir, const std::string& version, const std::string& note) {
  fs::create_directories(dir);
  fs::copy_file(TAMCTL_BINARY, dir + "/tamctl.AppImage");
  fs::permissions(dir + "/tamctl.AppImage", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  generation_test::write_file(dir + "/note.txt", note);
  const std::string identity = generation_test::identity_of(dir);
  generation_test::write_file(dir + "/build-identity.json", generation_test::receipt_text(version, identity));
  return identity;
}

std::optional<launcher_core::discovery::IpcInfo> discovery_of(const std::string& root) {
  auto info = launcher_core::discovery::read_discovery(platform::posix_file_system(), root);
  if (!info) return std::nullopt;
  return *info;
}

bool gone(int pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// A data root R holding two generations of this build, "source" (1.0.0)
// and "target" (2.0.0), the records of one operation between them in the
// root, and every owner its test started ended when it goes.
class SelfUpdateRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(generations_);
    fs::permissions(root_, fs::perms::owner_all);
    source_identity_ = make_tamctl_generation(source_, "1.0.0", "source");
    target_identity_ = make_tamctl_generation(target_, "2.0.0", "target");
  }
  void TearDown() override {
    // A relaunched owner runs as "--owner-daemon", which the daemon finder
    // does not look for: it is found by its discovery record.
    if (auto info = discovery_of(root_); info && owner_pid(*info)) {
      ::kill(static_cast<int>(info->pid), SIGKILL);
      tamctl_test::eventually([&] { return gone(static_cast<int>(info->pid)); });
    }
    tamctl_test::stop_owner_daemons(root_);
  }
  // True when the record's pid runs with R on its command line, or runs a
  // generation of R (a restarted generation has no arguments).
  bool owner_pid(const launcher_core::discovery::IpcInfo& info) const {
    std::string args = read_text("/proc/" + std::to_string(info.pid) + "/cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    std::error_code ec;
    return args.find(" --root " + root_ + " ") != std::string::npos ||
           fs::read_symlink("/proc/" + std::to_string(info.pid) + "/exe", ec).string().starts_with(generations_ + "/");
  }

  [[nodiscard]] std::string journal_text(const std::string& state) const {
    return fmt::format(
        R"({{"schema_version":1,"operation_id":"op-7","state":"{}","source_version":"1.0.0","target_version":"2.0.0",)"
        R"("artifact_digest":"{}","source_build_identity":"{}","target_build_identity":"{}",)"
        R"("source_generation_path":"{}","target_generation_path":"{}","active_pointer_path":"{}/current-generation.json",)"
        R"("parent_pid":4000,"child_pid":null,"child_process_identity":null,"nonce":null,"updated_at":1700000000,)"
        R"("failure_reason":null}})",
        state, kDigest, source_identity_, target_identity_, source_, target_, root_);
  }
  [[nodiscard]] std::string pointer_text(const std::string& active, const std::string& active_identity) const {
    return fmt::format(R"({{"schema":1,"active":{{"generation_path":"{}","build_identity":"{}"}},)"
                       R"("last_known_good":{{"generation_path":"{}","build_identity":"{}"}}}})",
                       active, active_identity, source_, source_identity_);
  }
  [[nodiscard]] std::string metadata_text() const {
    return fmt::format(
        R"({{"schema":1,"operation_id":"op-7","channel":"live","source_version":"1.0.0","target_version":"2.0.0",)"
        R"("artifact_digest":"{}","source_build_identity":"{}","target_build_identity":"{}",)"
        R"("source_generation_path":"{}","target_generation_path":"{}","active_pointer_path":"{}/current-generation.json",)"
        R"("created_at":1700000000}})",
        kDigest, source_identity_, target_identity_, source_, target_, root_);
  }
  void put(const std::string& name, const std::string& text) const { std::ofstream(root_ + "/" + name) << text; }
  // The discovery record once the owner `daemon` publishes it (within the
  // wait for real processes).
  [[nodiscard]] std::optional<launcher_core::discovery::IpcInfo> record_of(
      const tamctl_test::TamctlProcess& daemon) const {
    std::optional<launcher_core::discovery::IpcInfo> info;
    const bool published = tamctl_test::eventually(
        [&] { return (info = discovery_of(root_)) && info->pid == static_cast<std::uint32_t>(daemon.pid()); });
    if (!published) return std::nullopt;
    return info;
  }
  // The journal of `state` binding `pid` as it runs now (its identity as
  // read now, or a made-up one for a pid that is gone) with the test nonce.
  [[nodiscard]] std::string bound_journal_text(const std::string& state, std::uint32_t pid) const {
    const auto identity = platform::system_process_probe().capture(pid);
    const std::uint64_t start =
        identity ? static_cast<std::uint64_t>(identity->process_start_time_nanos) : 1700000000000000000u;
    const std::string boot = identity ? identity->boot_identity : "gone-boot";
    std::string journal = journal_text(state);
    const std::string unbound = R"("child_pid":null,"child_process_identity":null,"nonce":null)";
    journal.replace(journal.find(unbound), unbound.size(),
                    fmt::format(R"("child_pid":{},"child_process_identity":{{"process_start_time_nanos":{},)"
                                R"("boot_identity":"{}"}},"nonce":"{}")",
                                pid, start, boot, kNonce));
    return journal;
  }
  // The hand-off's pointer (the target active) and the operation's gates
  // and supervision export.
  void put_pointer_and_sidecars() const {
    put("current-generation.json", pointer_text(target_, target_identity_));
    for (const char* kind : {"handoff", "restart", "finalize"})
      put(fmt::format("self-update-gate.op-7.{}.json", kind), "{}");
    put("self-update-supervision.op-7.json", "{}");
  }
  // The journal as it stands; none when there is none or it cannot be read.
  [[nodiscard]] std::optional<launcher_core::selfupdate_records::SelfUpdateJournal> journal() const {
    auto read = launcher_core::selfupdate_records::journal_read(
        platform::posix_file_system(), launcher_core::selfupdate_records::SelfUpdateLayout::of_root(root_), 0);
    if (!read || !*read) return std::nullopt;
    return **read;
  }
  // The journal binds the generation a start restarted, which has ended.
  void expect_restarted_generation_ended() const {
    const auto bound = journal();
    ASSERT_TRUE(bound && bound->child_pid);
    EXPECT_TRUE(gone(static_cast<int>(*bound->child_pid)));
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(root_)) all.push_back(e.path().filename());
    std::sort(all.begin(), all.end());
    return all;
  }

  // The operation rolled back: the journal "rolled_back" with `reason`, the
  // pointer's two slots on the source, the gates and the export gone; and
  // the source generation, relaunched as owner, serves a client.
  void expect_rolled_back_and_source_serves(const tamctl_test::RunResult& start, const std::string& reason) {
    EXPECT_EQ(start.exit_code, 0) << start.err << start.out;
    EXPECT_EQ(start.err,
              fmt::format("owner relaunched as selected generation '{}/tamctl.AppImage' (1.0.0)\n", source_));
    const std::string journal = read_text(root_ + "/self-update-journal.json");
    EXPECT_NE(journal.find(R"("state":"rolled_back")"), std::string::npos) << journal;
    EXPECT_NE(journal.find(fmt::format(R"("failure_reason":"{}")", reason)), std::string::npos) << journal;
    EXPECT_EQ(read_text(root_ + "/current-generation.json"), pointer_text(source_, source_identity_));
    // The gates' lock files stay, as they always do.
    for (const auto& name : names()) {
      EXPECT_FALSE((name.starts_with("self-update-gate.") && !name.ends_with(".lock")) ||
                   name.starts_with("self-update-supervision."))
          << name;
    }

    std::optional<launcher_core::discovery::IpcInfo> info;
    ASSERT_TRUE(tamctl_test::eventually([&] { return (info = discovery_of(root_)).has_value(); }));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(info->pid) + "/exe").string(), source_ + "/tamctl.AppImage");
    auto client = run_tamctl({"--root", root_, "list_games"});
    EXPECT_EQ(client.exit_code, 0) << client.err;
    EXPECT_TRUE(client.out.starts_with("{\"games\":[")) << client.out;
    auto again = discovery_of(root_);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pid, info->pid);
  }

  tamctl_test::TempDir tmp_;
  std::string root_ = tmp_ / "R";
  std::string generations_ = root_ + "/installs/launcher-generations";
  std::string source_ = generations_ + "/source";
  std::string target_ = generations_ + "/target";
  std::string source_identity_;
  std::string target_identity_;
};

TEST_F(SelfUpdateRoot, AStagedOperationIsRolledBackAndTheSourceServes) {
  put("self-update-journal.json", journal_text("staged"));
  put_pointer_and_sidecars();
  auto start = run_tamctl({"--root", root_, "--daemon"});
  expect_rolled_back_and_source_serves(start, "staged operation never reached probe");
}

TEST_F(SelfUpdateRoot, ACorruptJournalWithRecoveryMetadataIsKeptRebuiltAndRolledBack) {
  const std::string corrupt = journal_text("staged").substr(0, 70);
  put("self-update-journal.json", corrupt);
  put("self-update-recovery.json", metadata_text());
  put_pointer_and_sidecars();
  auto start = run_tamctl({"--root", root_, "--daemon"});
  expect_rolled_back_and_source_serves(start, "corrupt journal; rollback from recovery metadata");

  std::vector<std::string> evidence;
  for (const auto& name : names()) {
    if (name.starts_with("self-update-journal.json.corrupt.")) evidence.push_back(name);
  }
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_EQ(read_text(root_ + "/" + evidence[0]), corrupt);
  const std::string journal = read_text(root_ + "/self-update-journal.json");
  EXPECT_NE(journal.find(R"("operation_id":"op-7")"), std::string::npos) << journal;
  EXPECT_NE(journal.find(R"("child_pid":null,"child_process_identity":null,"nonce":null)"), std::string::npos)
      << journal;
}

TEST_F(SelfUpdateRoot, ACorruptJournalWithoutRecoveryMetadataAdmitsNoOwner) {
  const std::string corrupt = "{\"schema_version\":1,\"state\":";
  put("self-update-journal.json", corrupt);
  put_pointer_and_sidecars();
  auto start = run_tamctl({"--root", root_, "--daemon"});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.out + start.err,
            "{\"error\":\"SelfUpdateBlocked\",\"details\":{\"reason\":\"installer repair is required; no owner is "
            "admitted (self-update journal is corrupt and no usable recovery metadata exists; installer repair is "
            "required)\"}}\n");
  // The journal stays as it was, its copy beside it.
  EXPECT_EQ(read_text(root_ + "/self-update-journal.json"), corrupt);
  std::size_t copies = 0;
  for (const auto& name : names()) {
    if (!name.starts_with("self-update-journal.json.corrupt.")) continue;
    ++copies;
    EXPECT_EQ(read_text(root_ + "/" + name), corrupt);
  }
  EXPECT_EQ(copies, 1u);

  // A client says why at once: the owner it started refused as the
  // foreground one did.
  auto client = run_tamctl({"--root", root_, "list_games"});
  EXPECT_EQ(client.exit_code, 1);
  EXPECT_EQ(client.out, "");
  EXPECT_EQ(tamctl_test::without_times_and_pids(client.err), tamctl_test::failed_start(root_, "present", start.err));
  EXPECT_FALSE(discovery_of(root_));
  EXPECT_EQ(tamctl_test::owner_daemons_of(root_), std::vector<int>{});
}

// The owner that ran the hand-off was killed while its probe child was
// still to ping: nothing was committed, and the child, alive, is neither
// signalled nor ever the owner.
TEST_F(SelfUpdateRoot, AProbingJournalWhoseParentDiedIsRolledBackWithoutASignal) {
  auto child = tamctl_test::SpawnedChild::start({"sleep", "60"});
  put("self-update-journal.json", bound_journal_text("probing", child.pid()));
  put_pointer_and_sidecars();
  put("current-generation.json", pointer_text(source_, source_identity_));
  auto start = run_tamctl({"--root", root_, "--daemon"});
  expect_rolled_back_and_source_serves(start, "probe child unproven after parent loss; no signal sent");
  EXPECT_FALSE(gone(static_cast<int>(child.pid())));
  auto info = discovery_of(root_);
  ASSERT_TRUE(info);
  EXPECT_NE(info->pid, child.pid());
}

// `--dev` is a mode of the owner's commands, never of its environment: the
// recovery's windows are shortened only when TAMSEL_DEV_MODE itself says
// dev mode, as the seeding reads it. A hand-off written 10 s ago, its child
// alive, is inside its 45 s window, and at a tenth of it (4 s) past it.
TEST_F(SelfUpdateRoot, DevWindowsOfTheRecoveryFollowTheEnvironmentNotTheOption) {
  auto child = tamctl_test::SpawnedChild::start({"sleep", "60"});
  std::string journal = bound_journal_text("handoff_pending", child.pid());
  const std::string written = R"("updated_at":1700000000)";
  const auto ten_seconds_ago = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch() - std::chrono::seconds{10})
                                   .count();
  journal.replace(journal.find(written), written.size(), fmt::format(R"("updated_at":{})", ten_seconds_ago));
  const struct {
    const char* what;
    bool dev_environment;
    std::string state;
  } cases[] = {
      {"--dev alone", false, "handoff_pending"},
      {"TAMSEL_DEV_MODE=1", true, "rolled_back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("self-update-journal.json", journal);
    put_pointer_and_sidecars();
    tamctl_test::RunOptions options;
    options.env["TAMSEL_DEV_HANDOFF_WINDOWS_PERCENT"] = "10";
    if (c.dev_environment) options.env["TAMSEL_DEV_MODE"] = "1";
    auto start = run_tamctl({"--root", root_, "--daemon", "--dev"}, options);
    const std::string now = read_text(root_ + "/self-update-journal.json");
    EXPECT_NE(now.find(fmt::format(R"("state":"{}")", c.state)), std::string::npos) << now << start.err;
    if (!c.dev_environment) {
      EXPECT_EQ(start.exit_code, 1);
      EXPECT_EQ(start.out + start.err,
                "{\"error\":\"LockError\",\"details\":{\"reason\":\"self-update handoff supervision window still "
                "open (handoff supervision window for 'op-7' still open); refusing startup so the winner can contend "
                "for the lock\"}}\n");
    }
    TearDown();
    fs::remove(root_ + "/owner-ipc.json");
  }
  EXPECT_FALSE(gone(static_cast<int>(child.pid())));
}

// The new generation committed its activation and died before it
// finalized: the next start ends the commit and the source serves again.
TEST_F(SelfUpdateRoot, ACommitWhoseWinnerDiedBeforeFinalizingIsRolledBackAsACrashLoop) {
  auto winner = tamctl_test::SpawnedChild::start({"true"});
  const std::uint32_t pid = winner.pid();
  EXPECT_EQ(winner.wait(), 0);
  put("self-update-journal.json", bound_journal_text("activation_complete", pid));
  put_pointer_and_sidecars();
  auto start = run_tamctl({"--root", root_, "--daemon"});
  expect_rolled_back_and_source_serves(start, "committed winner lost; crash-loop recovery");
}

// What earlier self-updates left goes at the next owner start: a
// generation no record names, a download or an unpacked tree cut short in
// staging, the gates and exports of settled operations (their lock files
// stay); the generations the pointer names stay, and the source serves.
TEST_F(SelfUpdateRoot, AnOwnerStartReclaimsWhatNoRecordNames) {
  const std::string orphan = generations_ + "/" + std::string(64, 'f');
  generation_test::write_file(orphan + "/tamctl.AppImage", "an old launcher");
  const std::string staging = root_ + "/staging/selfupdate/";
  generation_test::write_file(staging + std::string(64, 'e') + ".tmp", "a download cut short");
  generation_test::write_file(staging + std::string(64, 'e') + ".d/tamctl.AppImage", "an unpack cut short");
  put("current-generation.json", pointer_text(source_, source_identity_));
  for (const char* name : {"self-update-gate.op-6.handoff.json", "self-update-gate.op-6.finalize.json",
                           "self-update-supervision.op-6.json", "self-update-gate.op-6.handoff.json.lock"}) {
    put(name, "{}");
  }
  auto start = run_tamctl({"--root", root_, "--daemon"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  // The owner relaunched as the source reclaims once it starts.
  ASSERT_TRUE(tamctl_test::eventually([&] { return discovery_of(root_).has_value(); }));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(source_));
  EXPECT_TRUE(fs::exists(target_));
  EXPECT_TRUE(fs::is_empty(staging));
  std::vector<std::string> records;
  for (const auto& name : names()) {
    if (name.starts_with("self-update-")) records.push_back(name);
  }
  EXPECT_EQ(records, std::vector<std::string>{"self-update-gate.op-6.handoff.json.lock"});
  auto client = run_tamctl({"--root", root_, "list_games"});
  EXPECT_EQ(client.exit_code, 0) << client.err;
}

// A binding no write accepts (written by hand, or by another build) binds
// no process: the rollback drops it, and the start that rolls back serves.
TEST_F(SelfUpdateRoot, AJournalBindingValuesNoWriteAcceptsIsRolledBackWithoutThem) {
  const std::string bound = bound_journal_text("staged", 4242);
  const struct {
    const char* what;
    std::string journal;
  } cases[] = {
      {"an upper-case nonce",
       [&] {
         std::string text = bound;
         const auto at = text.find(kNonce);
         text.replace(at, kNonce.size(), std::string(64, 'A'));
         return text;
       }()},
      {"a boot identity over 256 bytes",
       [&] {
         std::string text = bound;
         const std::string boot = R"("boot_identity":")";
         const auto at = text.find(boot) + boot.size();
         text.replace(at, text.find('"', at) - at, std::string(257, 'b'));
         return text;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("self-update-journal.json", c.journal);
    put_pointer_and_sidecars();
    auto start = run_tamctl({"--root", root_, "--daemon"});
    expect_rolled_back_and_source_serves(start, "staged operation never reached probe");
    const std::string journal = read_text(root_ + "/self-update-journal.json");
    EXPECT_NE(journal.find(R"("child_pid":null,"child_process_identity":null,"nonce":null)"), std::string::npos)
        << journal;
    // The next case starts on a root no owner serves.
    TearDown();
    fs::remove(root_ + "/owner-ipc.json");
  }
}

// A finalized commit, here while the pointer does not name its generation:
// the committed generation is restarted as the owner
// (TAMSEL_UPGRADE_RESTART), bound and given the lock. Here it cannot serve,
// the pointer naming another generation; the start that restarted it sees
// it end, takes the lock back and rolls the commit back as a crash loop.
TEST_F(SelfUpdateRoot, ARestartedGenerationThatCannotServeIsRolledBackAsACrashLoop) {
  put("self-update-journal.json", journal_text("activation_complete"));
  put_pointer_and_sidecars();
  put("current-generation.json", pointer_text(source_, source_identity_));
  auto start = run_tamctl({"--root", root_, "--daemon"});
  expect_rolled_back_and_source_serves(start, "committed winner lost; crash-loop recovery");
  expect_restarted_generation_ended();
}

// An update finalized and settled: the journal committed with no child
// bound, the pointer on its target. Every owner start restarts the
// committed generation bound to a fresh nonce and watches it; a healthy one
// serves as the owner, finalizes again and the start steps aside.
TEST_F(SelfUpdateRoot, AFinalizedCommitIsRestartedAtEachStartAndServes) {
  put("self-update-journal.json", journal_text("activation_complete"));
  put_pointer_and_sidecars();
  const std::string pointer = read_text(root_ + "/current-generation.json");
  // Dev mode by the option alone: the restarted generation, which takes
  // no arguments, must serve in it too. The start's own windows are the
  // owner's (the option never shortens them): the restarted generation, a
  // sanitized build on a machine that may be busy, must answer each look of
  // the watch within its 100 ms poll for 15 s.
  auto start = run_tamctl({"--root", root_, "--daemon", "--dev"});
  EXPECT_EQ(start.exit_code, 0) << start.err << start.out;
  EXPECT_EQ(start.err, fmt::format("supervised target already serves '{}/tamctl.AppImage' (2.0.0)\n", target_));

  const auto finalized = journal();
  ASSERT_TRUE(finalized);
  EXPECT_EQ(finalized->operation_id, "op-7");
  EXPECT_EQ(finalized->state, "activation_complete");
  EXPECT_FALSE(finalized->child_pid);
  EXPECT_EQ(read_text(root_ + "/current-generation.json"), pointer);
  auto info = discovery_of(root_);
  ASSERT_TRUE(info);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(info->pid) + "/exe").string(), target_ + "/tamctl.AppImage");
  auto client = run_tamctl({"--dev", "--root", root_, "list_games"});
  EXPECT_EQ(client.exit_code, 0) << client.err;
  EXPECT_EQ(discovery_of(root_)->pid, info->pid);
  // Only a dev owner lists the beta channel.
  EXPECT_NE(client.out.find(R"("channels":["live","beta"])"), std::string::npos) << client.out;
}

// A settled update's generation restarted and watched by the start that
// restarted it: a stop of that start, or of the generation it watches,
// ends the watch at once. Nothing is restarted or rolled back, nothing is
// signalled, and the journal stays finalized for the next start; the start
// leaves as a stopped owner does, saying nothing.
TEST_F(SelfUpdateRoot, AStopDuringTheWatchOfARestartedGenerationHolds) {
  const struct {
    const char* what;
    bool stop_the_watch;  // else the restarted generation is stopped
  } cases[] = {
      {"the watching start stopped", true},
      {"the restarted generation stopped", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("self-update-journal.json", journal_text("activation_complete"));
    put_pointer_and_sidecars();
    const std::string err = tmp_ / "watch.err";
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err_fd, 0);
    // The owner's own windows: the watch lasts 15 s after the generation
    // serves, long past the stop.
    tamctl_test::TamctlProcess watch({"--root", root_, "--daemon"}, {-1, err_fd});
    ::close(err_fd);
    // The restarted generation serves and has finalized its commit again.
    std::optional<launcher_core::discovery::IpcInfo> info;
    ASSERT_TRUE(tamctl_test::eventually([&] {
      info = discovery_of(root_);
      const auto now = journal();
      return info && owner_pid(*info) && now && !now->child_pid;
    })) << read_text(err);
    const auto restarted = static_cast<int>(info->pid);

    ::kill(c.stop_the_watch ? watch.pid() : restarted, SIGTERM);
    ASSERT_TRUE(tamctl_test::eventually([&] { return gone(watch.pid()); }));
    EXPECT_EQ(watch.wait(), 0);
    EXPECT_EQ(read_text(err), "");
    if (c.stop_the_watch) {
      // The generation serves on, as the owner on record.
      EXPECT_FALSE(gone(restarted));
      EXPECT_EQ(discovery_of(root_)->pid, info->pid);
    } else {
      EXPECT_TRUE(tamctl_test::eventually([&] { return gone(restarted); }));
      EXPECT_FALSE(discovery_of(root_));
      EXPECT_EQ(tamctl_test::owner_daemons_of(root_), std::vector<int>{});
    }
    const auto after = journal();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, "activation_complete");
    EXPECT_FALSE(after->child_pid);
    EXPECT_EQ(read_text(root_ + "/current-generation.json"), pointer_text(target_, target_identity_));
    TearDown();
  }
}

// The same settled update whose generation ends at start: the start that
// restarted it sees it end before it finalizes, takes the lock back and
// rolls the commit back as a crash loop; the source serves from then on.
TEST_F(SelfUpdateRoot, AFinalizedCommitWhoseGenerationEndsAtStartIsRolledBackAndTheSourceServes) {
  fs::remove_all(target_);
  generation_test::write_file(target_ + "/tamctl.AppImage", "#!/bin/sh\nexit 7\n");
  fs::permissions(target_ + "/tamctl.AppImage", fs::perms::owner_all);
  target_identity_ = generation_test::identity_of(target_);
  generation_test::write_file(target_ + "/build-identity.json",
                              generation_test::receipt_text("2.0.0", target_identity_));
  put("self-update-journal.json", journal_text("activation_complete"));
  put_pointer_and_sidecars();
  auto start = run_tamctl({"--root", root_, "--daemon"});
  expect_rolled_back_and_source_serves(start, "committed winner lost; crash-loop recovery");
  expect_restarted_generation_ended();
}

// The same commit met by an apply of a serving owner: only an owner that
// serves nothing yet can watch a restart through, so the owner answers
// "applying" and starts its road again in its own process, whose start
// restarts the committed generation, sees it fail and rolls back; the
// data root is never left without an owner.
TEST_F(SelfUpdateRoot, AnApplyMeetingARestartToSuperviseLeavesItToItsOwnNextStart) {
  put("current-generation.json", pointer_text(source_, source_identity_));
  auto start = run_tamctl({"--root", root_, "--daemon"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  std::optional<launcher_core::discovery::IpcInfo> serving;
  ASSERT_TRUE(tamctl_test::eventually([&] { return (serving = discovery_of(root_)).has_value(); }));
  put("self-update-journal.json", journal_text("activation_complete"));
  put_pointer_and_sidecars();
  put("current-generation.json", pointer_text(source_, source_identity_));

  auto applied = run_tamctl({"--root", root_, "apply_self_update"});
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(applied.out, R"({"state":"applying","restart_required":true})"
                         "\n");

  // The same process serves again, under a fresh epoch, once the restart
  // it supervised is rolled back.
  std::optional<launcher_core::discovery::IpcInfo> again;
  ASSERT_TRUE(tamctl_test::eventually(
      [&] {
        again = discovery_of(root_);
        return again && again->epoch != serving->epoch;
      },
      std::chrono::seconds{30}));
  EXPECT_EQ(again->pid, serving->pid);
  const std::string journal = read_text(root_ + "/self-update-journal.json");
  EXPECT_NE(journal.find(R"("state":"rolled_back")"), std::string::npos) << journal;
  EXPECT_NE(journal.find(R"("failure_reason":"committed winner lost; crash-loop recovery")"), std::string::npos)
      << journal;
  EXPECT_EQ(read_text(root_ + "/current-generation.json"), pointer_text(source_, source_identity_));
  auto client = run_tamctl({"--root", root_, "list_games"});
  EXPECT_EQ(client.exit_code, 0) << client.err;
  EXPECT_EQ(discovery_of(root_)->pid, serving->pid);
}

// A start while another process holds the lock during a hand-off leaves
// the lock to it: the owner on record is the bound child serving, or the
// parent (another process than the bound child), alive.
TEST_F(SelfUpdateRoot, AStartDuringAHandOffYieldsToTheLiveHolder) {
  fs::remove_all(root_ + "/installs");
  tamctl_test::TamctlProcess daemon({"--root", root_, "--daemon"}, {});
  const auto info = record_of(daemon);
  ASSERT_TRUE(info);
  auto child = tamctl_test::SpawnedChild::start({"sleep", "60"});
  const struct {
    const char* what;
    std::string journal;
    std::string reason;
  } cases[] = {
      {"probing: the parent serves", bound_journal_text("probing", child.pid()),
       "foreign owner discovery live under a lock holder"},
      {"handoff_pending: the child took over", bound_journal_text("handoff_pending", info->pid),
       "bound holder proves endpoint ownership and serves bound status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("self-update-journal.json", c.journal);
    auto start = run_tamctl({"--root", root_, "--daemon"});
    EXPECT_EQ(start.exit_code, 1);
    EXPECT_EQ(start.out + start.err,
              fmt::format("{{\"error\":\"LockError\",\"details\":{{\"reason\":\"pre-election observer yields to a live "
                          "holder ({}); refusing startup so the holder can contend for the lock\"}}}}\n",
                          c.reason));
    EXPECT_EQ(read_text(root_ + "/self-update-journal.json"), c.journal);
  }
  EXPECT_FALSE(gone(static_cast<int>(child.pid())));
  auto again = discovery_of(root_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pid, info->pid);
}

// The journal in the data root names whom the owner stops for: a request
// naming the owner with the journal's nonce is accepted and ends it, one
// with another nonce is refused.
TEST_F(SelfUpdateRoot, TheOwnerStopsForTheChildTheJournalBinds) {
  fs::remove_all(root_ + "/installs");
  tamctl_test::TamctlProcess daemon({"--root", root_, "--daemon"}, {});
  const auto info = record_of(daemon);
  ASSERT_TRUE(info);
  const auto identity = platform::system_process_probe().capture(info->pid);
  ASSERT_TRUE(identity);
  put("self-update-journal.json", bound_journal_text("handoff_pending", info->pid));
  const auto port = static_cast<std::uint16_t>(std::stoi(info->endpoint.substr(info->endpoint.rfind(':') + 1)));
  auto request = [&](const std::string& nonce) {
    owner_test::RawClient client(port);
    client.send_line(
        fmt::format(R"({{"protocol":"cooperative_shutdown_v1","pid":{},"boot_identity":"{}","nonce":"{}"}})", info->pid,
                    identity->boot_identity, nonce));
    return client.read_line();
  };

  EXPECT_FALSE(request(std::string(64, 'f')).starts_with(R"({"protocol":"cooperative_shutdown_v1")"));
  EXPECT_EQ(request(kNonce),
            fmt::format(R"({{"protocol":"cooperative_shutdown_v1","status":"accepted","pid":{}}})", info->pid));
  EXPECT_EQ(daemon.wait(), 0);
}

}  // namespace
