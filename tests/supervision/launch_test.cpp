// Launches through the real supervisor, from admission to readiness, with a
// shell script standing in for the system Java: it answers `-version` like
// a Java 17 and otherwise behaves as each test's client does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "install/activation_records.hpp"
#include "instances/instance_records.hpp"
#include "platform/testing/fixed_environment.hpp"
#include "runtime/runtime_store.hpp"
#include "supervision/java_selection.hpp"
#include "supervision/launch_admission.hpp"
#include "supervision/process_presence.hpp"
#include "supervision/process_tree_kill.hpp"
#include "supervision/supervisor.hpp"
#include "support/launchable_channel.hpp"
#include "support/real_services.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::supervision {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using protocol::CoreError;

// A client that acknowledges readiness, then stays until it is ended.
constexpr std::string_view kAcknowledges =
    R"(printf '{"game":"%s","channel":"%s","version":"%s","nonce":"%s"}' "$TAMSEL_LAUNCH_GAME" )"
    R"("$TAMSEL_LAUNCH_CHANNEL" "$TAMSEL_LAUNCH_VERSION" "$TAMSEL_LAUNCH_NONCE" )"
    R"(> "$TAMSEL_LAUNCH_ACK_DIR/$TAMSEL_LAUNCH_NONCE.ack.json.tmp")"
    "\n"
    R"(mv "$TAMSEL_LAUNCH_ACK_DIR/$TAMSEL_LAUNCH_NONCE.ack.json.tmp" "$TAMSEL_LAUNCH_ACK_DIR/$TAMSEL_LAUNCH_NONCE.ack.json")"
    "\nexec sleep 60\n";
constexpr std::string_view kSilent = "exec sleep 60\n";

// Which clock the supervisor runs on: the system's, or a manual one whose
// time passes only in the supervisor's own sleeps. On the manual clock the
// stand-in Java records its pid when probed, and every sleep waits until
// that probe has ended (the probe's own deadline must not pass while it
// runs), then for what the test names in `after_probe`.
enum class Time : std::uint8_t { real, manual };

// An owner over a fresh data root whose tamsel/live (and quon/live) hold a
// dev-signed active generation, its supervisor in dev mode with the system
// Java opted in, and short waits.
struct LaunchOwner {
  tamctl_test::TempDir root;
  tamctl_test::TempDir bin;
  std::string installs = root / "installs";
  std::shared_ptr<owner_state::SharedOwnerState> state =
      std::make_shared<owner_state::SharedOwnerState>(owner_state::OwnerState("epoch-1"));
  platform::ManualClock manual_clock;
  platform::FixedEnvironment environment{{{"PATH", bin.path() + ":/usr/bin:/bin"},
                                          {"TAMSEL_DEV_SYSTEM_JAVA", "1"},
                                          {"LD_PRELOAD", "/nowhere.so"},
                                          {"JAVA_TOOL_OPTIONS", "-Dinjected=1"},
                                          {"CLASSPATH", "/elsewhere"},
                                          {"LC_ALL", "C"},
                                          {"TAMSEL_LAUNCH_NONCE", "forged"}}};
  platform::Services services;
  std::shared_ptr<Supervisor> supervisor;
  install::GenerationRef active;
  // With manual time: run before each sleep once the probe has ended.
  std::function<void()> after_probe;
  bool probe_ended = false;  // only the launching thread sleeps before the client runs

  // `on_version` runs when the stand-in Java is probed; "$INSTALLS" in it
  // names the install root.
  explicit LaunchOwner(std::string_view client, std::string_view on_version = "", Time time = Time::real)
      : services(tamctl_test::real_services_with(
            time == Time::manual ? static_cast<platform::Clock&>(manual_clock) : platform::system_services().clock,
            environment)),
        supervisor(supervisor_new(services, root.path(), state, SupervisorMode::dev)) {
    tamctl_test::LaunchableBundle bundle;
    bundle.files = {{"game.dat", "game data"}};
    active = tamctl_test::place_launchable_generation(installs, "tamsel", "live", bundle);
    tamctl_test::place_launchable_generation(installs, "quon", "live", bundle);
    const std::string java = bin / "java";
    std::string probe_step(on_version);
    if (auto at = probe_step.find("$INSTALLS"); at != std::string::npos) probe_step.replace(at, 9, installs);
    if (time == Time::manual) {
      const std::string probed = root / "probe.pid";
      probe_step = "echo $$ > '" + probed + "'\n" + probe_step;
      manual_clock.set_before_sleep([this, probed] {
        if (!probe_ended) {
          // A sleep of the probe itself.
          EXPECT_TRUE(tamctl_test::eventually([&] {
            const std::string pid = tamctl_test::read_text(probed);
            return !pid.empty() && process_presence(std::stoul(pid)) == ProcessPresence::gone;
          }));
          probe_ended = true;
          return;
        }
        if (after_probe) after_probe();
      });
    }
    std::ofstream(java) << "#!/bin/sh\nif [ \"$1\" = -version ]; then\n"
                        << probe_step << "echo 'openjdk version \"17.0.9\" 2023-10-17' >&2\nexit 0\nfi\n"
                        << client;
    fs::permissions(java, fs::perms::owner_all);
    supervisor_set_install_store(*supervisor, install::install_store_open(installs, services.files, services.clock));
    supervisor->readiness_timeout = 10s;
    supervisor->readiness_poll = 10ms;
    supervisor->pump_settle = 100ms;
  }

  ~LaunchOwner() {
    // Every client still running is ended, and its end settled, on real
    // time: the reapers use the clock until they are done.
    const auto ops = system_process_ops(services.processes);
    auto live = supervisor->tables->live_instances.with([](auto& table) { return table; });
    for (const auto& [id, instance] : live) {
      (void)process_tree_kill(ops, instance.pid, instance.identity, true, platform::system_clock());
      (void)wait_exit_entry(platform::system_clock(), *supervisor->tables, id, 10s, 10ms);
    }
    for (int i = 0; i < 1000 && !supervisor->tables->live_instances.with([](auto& t) { return t.empty(); }); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }

  std::expected<protocol::LaunchResponse, CoreError> launch(std::string game = "tamsel", std::string profile = "main",
                                                            std::vector<std::string> extra = {}) {
    protocol::LaunchRequest request;
    request.game = std::move(game);
    request.channel = "live";
    request.profile = std::move(profile);
    request.extra_args = std::move(extra);
    return supervisor->launch(std::move(request), {});
  }

  // No lease, pin, pending attempt or in-flight launch is held, and no
  // snapshot or acknowledgement folder is left.
  void expect_nothing_reserved() {
    auto locked = state->lock();
    EXPECT_TRUE(locked->profile_leases().empty());
    EXPECT_TRUE(locked->runtime_pins().empty());
    EXPECT_TRUE(locked->pending_attempts().empty());
    EXPECT_TRUE(locked->launching_instances.empty());
    const fs::path snapshots = root / "snapshots";
    EXPECT_TRUE(!fs::exists(snapshots) || fs::is_empty(snapshots));
    if (fs::exists(root / "instances")) {
      for (const auto& entry : fs::directory_iterator(root / "instances")) {
        EXPECT_NE(entry.path().extension(), ".ack") << entry.path();
      }
    }
  }

  install::ActivationRecord activation(const std::string& game = "tamsel") {
    auto record =
        install::activation_record_read_json(tamctl_test::read_text(installs + "/" + game + "/live/activation.json"));
    EXPECT_TRUE(record);
    return record.value_or(install::ActivationRecord{});
  }
};

std::string message_of(const CoreError& error) { return error.display(); }

TEST(LaunchTest, AnAcknowledgedClientRunsWithTheContractsLineAndEnvironment) {
  tamctl_test::TempDir seen;
  const std::string client =
      fmt::format("printf '%s\\n' \"$@\" > {0}/args\nenv > {0}/env\npwd > {0}/cwd\n{1}", seen.path(), kAcknowledges);
  LaunchOwner owner(client);
  auto launched = owner.launch("tamsel", "main", {"--a"});
  ASSERT_TRUE(launched) << message_of(launched.error());
  EXPECT_TRUE(launched->instance_id.starts_with("inst-"));
  EXPECT_EQ(launched->game, "tamsel");
  EXPECT_EQ(launched->profile, "main");
  EXPECT_EQ(launched->version, owner.active.digest);
  EXPECT_GT(launched->pid, 1u);

  const std::string home = owner.root / "profiles/tamsel/main/home";
  const std::string id = launched->instance_id;
  std::string expected_args;
  for (const char* option : {"-XX:+DisableAttachMechanism", "-XX:MaxRAMPercentage=25.0", "-Xss2m",
                             "-XX:CompileThreshold=1500", "-XX:+UseG1GC", "-XX:+UseStringDeduplication",
                             "-XX:+ExitOnOutOfMemoryError", "--add-opens=java.base/java.lang=ALL-UNNAMED"}) {
    expected_args += std::string(option) + "\n";
  }
  expected_args += "-Dopenplay.channel=live\n-Duser.home=" + home + "\n-cp\n" + owner.root / "snapshots/" + id +
                   "/gen\nnet.openplay.client.OpenPlay\n--a\n--sessionfile=" + home + "/supervisor.session\n";
  EXPECT_EQ(tamctl_test::read_text(seen / "args"), expected_args);
  EXPECT_EQ(tamctl_test::read_text(seen / "cwd"), home + "\n");

  // Only the allowlisted variables of the owner pass; the launch's own
  // replace any of the same name.
  std::vector<std::string> env;
  std::string nonce;
  std::istringstream lines(tamctl_test::read_text(seen / "env"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("PWD=") || line.starts_with("SHLVL=") || line.starts_with("_=")) continue;
    if (line.starts_with("TAMSEL_LAUNCH_NONCE=")) nonce = line.substr(20);
    env.push_back(line);
  }
  std::sort(env.begin(), env.end());
  EXPECT_EQ(nonce.size(), 36u);
  EXPECT_EQ(env, (std::vector<std::string>{
                     "LC_ALL=C",
                     "PATH=" + owner.bin.path() + ":/usr/bin:/bin",
                     "TAMSEL_LAUNCH_ACK_DIR=" + owner.root / "instances/" + id + ".ack",
                     "TAMSEL_LAUNCH_CHANNEL=live",
                     "TAMSEL_LAUNCH_GAME=tamsel",
                     "TAMSEL_LAUNCH_NONCE=" + nonce,
                     "TAMSEL_LAUNCH_PROFILE_HOME=" + home,
                     "TAMSEL_LAUNCH_VERSION=" + owner.active.digest,
                 }));

  // Running in the registry and on disk, announced, its claims held and
  // its attempt confirmed.
  auto record = instances::instance_record_read_json(tamctl_test::read_text(owner.root / "instances/" + id + ".json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "running");
  EXPECT_EQ(record->runtime_digest, "system-java");
  EXPECT_EQ(record->profile, "main");
  {
    auto locked = owner.state->lock();
    EXPECT_EQ(locked->live_instances.at(id).status, "running");
    EXPECT_TRUE(locked->launching_instances.empty());
    EXPECT_EQ(locked->runtime_pins().at(id).digest, "system-java");
    EXPECT_EQ(locked->profile_leases().at(id).profile, "main");
    ASSERT_EQ(locked->events().retained().size(), 1u);
    EXPECT_EQ(locked->events().retained()[0]->record.event,
              protocol::CoreEvent(protocol::CoreEvent::InstanceStarted{id, "tamsel", "live", "main", launched->pid}));
  }
  const auto activation = owner.activation();
  EXPECT_TRUE(activation.pending_attempts.empty());
  EXPECT_EQ(activation.known_good, owner.active);
}

// A client that stays alive and unchanged past the implicit delay counts as
// ready without an acknowledgement.
TEST(LaunchTest, AQuietClientIsReadyAfterTheImplicitDelay) {
  LaunchOwner owner(kSilent);
  owner.supervisor->implicit_ready_delay = 50ms;
  owner.supervisor->implicit_ready_hold = 50ms;
  auto launched = owner.launch();
  ASSERT_TRUE(launched) << message_of(launched.error());
  EXPECT_EQ(owner.state->lock()->live_instances.at(launched->instance_id).status, "running");
}

// Without the opt-in the verified runtime runs: the reconcile's answer is
// pinned by digest, and the client starts from the snapshot's copy of it.
TEST(LaunchTest, ACachedRuntimeIsPinnedAndRunsFromTheSnapshot) {
  tamctl_test::TempDir runtime;
  const std::string java = std::string("#!/bin/sh\n") + std::string(kAcknowledges);
  fs::create_directories(runtime / "bin");
  std::ofstream(runtime / "bin/java") << java;
  fs::permissions(runtime / "bin/java", fs::perms::owner_all);
  std::ofstream(runtime / "release") << "JAVA_VERSION=\"17.0.9\"\n";

  LaunchOwner owner(kAcknowledges);
  tamctl_test::LaunchableBundle bundle;
  bundle.files = {{"game.dat", "game data"}};
  bundle.runtime_files = {{"bin/java", java}, {"release", "JAVA_VERSION=\"17.0.9\"\n"}};
  owner.active = tamctl_test::place_launchable_generation(owner.installs, "tamsel", "live", bundle);
  owner.environment.assign({{"PATH", "/usr/bin:/bin"}, {"TAMSEL_DEV_SYSTEM_JAVA", "true"}});
  supervisor_set_runtime_store(*owner.supervisor,
                               runtime::RuntimeStore::create(owner.services, owner.root / "runtimes"));
  std::vector<std::string> reconciled;
  owner.supervisor->reconcile_runtime =
      [&](const runtime::RuntimeStore&, const runtime::RuntimeRequest& request, const network::ArtifactSource&,
          const runtime::RuntimeOperation& operation,
          owner_state::SharedOwnerState&) -> std::expected<runtime::ResolvedRuntime, CoreError> {
    reconciled.push_back(request.game + " " + request.descriptor.version + " " + operation.operation_id.substr(0, 15));
    return runtime::ResolvedRuntime{"rt-digest", runtime / "bin/java", "17.0.9", 2};
  };
  auto launched = owner.launch();
  ASSERT_TRUE(launched) << message_of(launched.error());
  EXPECT_EQ(reconciled, std::vector<std::string>{"tamsel 17.0.9 launch-runtime-"});
  const std::string id = launched->instance_id;
  EXPECT_EQ(owner.state->lock()->runtime_pins().at(id).digest, "rt-digest");
  EXPECT_EQ(owner.state->lock()->live_instances.at(id).runtime_digest, "rt-digest");
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(launched->pid) + "/cwd"),
            fs::path(owner.root / "profiles/tamsel/main/home"));

  // A runtime whose executable is not the one the manifest lists is
  // refused before anything runs, and nothing stays reserved.
  std::ofstream(runtime / "bin/java", std::ios::app) << "# changed\n";
  auto refused = owner.launch("tamsel", "other");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<CoreError::VerificationMismatch>()) << message_of(refused.error());
  auto locked = owner.state->lock();
  EXPECT_EQ(locked->runtime_pins().size(), 1u);
  EXPECT_EQ(locked->profile_leases().size(), 1u);
}

// A client that acknowledges and ends at once has launched, whichever sees
// the end first: the readiness wait reading the acknowledgement, or the
// reaper settling the end before the wait's next look. Its attempt is
// confirmed, the instance ends as its exit says (never "running"), and its
// acknowledgement folder goes with it.
TEST(LaunchTest, AClientThatAcknowledgesAndEndsAtOnceHasLaunched) {
  const struct {
    const char* name;
    std::chrono::milliseconds poll;
    int code;
    std::string status;
  } cases[] = {
      {"the wait reads first", 1ms, 0, "stopped"},
      {"the reaper settles first", 300ms, 0, "stopped"},
      {"it crashes right after", 300ms, 3, "crashed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string client(kAcknowledges);
    client.replace(client.find("exec sleep 60"), 13, fmt::format("exit {}", c.code));
    LaunchOwner owner("sleep 0.1\n" + client);
    owner.supervisor->readiness_poll = c.poll;
    auto launched = owner.launch();
    ASSERT_TRUE(launched) << message_of(launched.error());
    const std::string id = launched->instance_id;
    ASSERT_TRUE(tamctl_test::eventually(
        [&] { return owner.supervisor->tables->live_instances.with([](auto& live) { return live.empty(); }); }));
    owner.expect_nothing_reserved();
    const auto activation = owner.activation();
    EXPECT_TRUE(activation.pending_attempts.empty());
    EXPECT_EQ(activation.known_good, owner.active);
    EXPECT_EQ(owner.state->lock()->live_instances.at(id).status, c.status);
    auto record =
        instances::instance_record_read_json(tamctl_test::read_text(owner.root / "instances/" + id + ".json"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, c.status);
    EXPECT_FALSE(fs::exists(owner.root / "instances/" + id + ".ack"));
  }
}

// Only dev mode with the opt-in set to exactly "1" takes the system Java.
TEST(LaunchTest, TheSystemJavaOnlyByTheExactDevOptIn) {
  const struct {
    SupervisorMode mode;
    std::optional<std::string> value;
    bool chosen;
  } cases[] = {
      {SupervisorMode::dev, "1", true},         {SupervisorMode::dev, "true", false},
      {SupervisorMode::dev, "1 ", false},       {SupervisorMode::dev, std::nullopt, false},
      {SupervisorMode::production, "1", false},
  };
  for (const auto& c : cases) {
    platform::FixedEnvironment environment(std::vector<platform::EnvironmentVariable>{{"PATH", "/usr/bin"}});
    if (c.value) environment.set("TAMSEL_DEV_SYSTEM_JAVA", *c.value);
    auto supervisor = supervisor_new(tamctl_test::real_services_with(environment), "/root", nullptr, c.mode);
    EXPECT_EQ(system_java_chosen(*supervisor), c.chosen) << c.value.value_or("(unset)");
  }
}

// A profile leased to another live instance sends the launch to the first
// free isolated slot.
TEST(LaunchTest, ATakenProfileRunsInTheNextFreeSlot) {
  const struct {
    std::vector<std::string> leased;
    std::string expected;
  } cases[] = {
      {{}, "main"},
      {{"main"}, "main-2"},
      {{"main", "main-2"}, "main-3"},
  };
  for (const auto& c : cases) {
    LaunchOwner owner(kAcknowledges);
    int n = 0;
    for (const auto& profile : c.leased) {
      ASSERT_TRUE(
          owner.state->lock()->acquire_profile_writer_lease({"tamsel", profile, fmt::format("inst-other-{}", ++n)}));
    }
    auto launched = owner.launch();
    ASSERT_TRUE(launched) << message_of(launched.error());
    EXPECT_EQ(launched->profile, c.expected);
    EXPECT_TRUE(fs::is_directory(owner.root / ("profiles/tamsel/" + c.expected + "/home")));
  }
}

// Clients that end before they acknowledge: the end says how, the attempt
// is abandoned and nothing the launch reserved is left behind. Each lives a
// moment first: a process gone before its identity was taken is refused
// for that instead.
TEST(LaunchTest, AClientThatEndsBeforeReadinessSaysHow) {
  const struct {
    std::string client;
    std::string message;
  } cases[] = {
      {"echo 'first line'; printf '  second\tline\n\n'; sleep 0.1; exit 3\n",
       "io error: client exited before readiness (code Some(3)): first line second line"},
      {"sleep 0.1; exit 1\n", "io error: client exited before readiness (code Some(1)): "},
      {"sleep 0.1; exit 0\n", "io error: client exited before readiness (code Some(0)) without reporting readiness"},
  };
  for (const auto& c : cases) {
    LaunchOwner owner(c.client);
    auto launched = owner.launch();
    ASSERT_FALSE(launched);
    EXPECT_EQ(message_of(launched.error()), c.message);
    owner.expect_nothing_reserved();
    EXPECT_TRUE(owner.activation().pending_attempts.empty());
  }
}

// A client stopped while the launch still waits for it: the launch fails as
// stopped (never as a crash or a timeout), the stop answers the end the
// reaper recorded, and nothing the launch reserved is left behind.
TEST(LaunchTest, AClientStoppedBeforeReadinessEndsTheLaunchAsStopped) {
  const instances::StopMode modes[] = {instances::StopMode::graceful, instances::StopMode::force};
  for (const auto mode : modes) {
    SCOPED_TRACE(mode == instances::StopMode::force ? "force" : "graceful");
    LaunchOwner owner("echo 'loading assets'\nexec sleep 60\n");
    owner.supervisor->stop_grace = 2s;
    std::expected<protocol::LaunchResponse, CoreError> launched = std::unexpected(CoreError::Io{"not run"});
    std::thread launching([&] { launched = owner.launch(); });
    std::string id;
    for (int i = 0; i < 1000 && id.empty(); ++i) {
      id = owner.supervisor->tables->live_instances.with(
          [](auto& live) { return live.empty() ? std::string() : live.begin()->first; });
      if (id.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(id.empty());
    auto stopped = owner.supervisor->stop_instance(id, mode);
    launching.join();

    ASSERT_TRUE(stopped) << message_of(stopped.error());
    EXPECT_EQ(*stopped, (protocol::StopInstanceResponse{id, true, 1}));
    ASSERT_FALSE(launched);
    EXPECT_EQ(message_of(launched.error()), "io error: client stopped before reporting readiness");
    owner.expect_nothing_reserved();
    EXPECT_TRUE(owner.activation().pending_attempts.empty());
    auto locked = owner.state->lock();
    EXPECT_EQ(locked->live_instances.at(id).status, "stopped");
    EXPECT_EQ(locked->events().retained().back()->record.event,
              protocol::CoreEvent(protocol::CoreEvent::InstanceStopped{id, 1}));
  }
}

// A client that never answers is ended at the deadline; the excerpt of its
// output comes with the failure. The owner's own deadline of 30 s passes on
// the manual clock, which first waits for the client's line to reach its
// log, and after the kill for the reaper to record the end.
TEST(LaunchTest, TheReadinessDeadlineEndsASilentClient) {
  LaunchOwner owner("echo 'loading assets'\nexec sleep 60\n", "", Time::manual);
  owner.supervisor->readiness_timeout = 30s;
  std::atomic<int> kills{0};
  ProcessOps ops = system_process_ops(owner.services.processes);
  ops.terminate = [&kills, terminate = ops.terminate](const ProcessHandle& handle, bool force) {
    if (force) ++kills;
    terminate(handle, force);
  };
  supervisor_set_process_ops(*owner.supervisor, ops);
  const fs::path log = owner.root / "tamsel-live/logs/client.log";
  owner.after_probe = [&] {
    const auto ready_for_time = [&] {
      if (kills == 0) return tamctl_test::read_text(log).find("loading assets") != std::string::npos;
      return owner.supervisor->tables->live_instances.with([](auto& live) { return live.empty(); });
    };
    EXPECT_TRUE(tamctl_test::eventually(ready_for_time, 20s));
  };
  const auto start = owner.manual_clock.now_steady();
  auto launched = owner.launch();
  ASSERT_FALSE(launched);
  EXPECT_EQ(message_of(launched.error()),
            "io error: readiness timeout after 30s waiting for the nonce ack: loading assets");
  EXPECT_GE(owner.manual_clock.now_steady() - start, 30s);
  owner.expect_nothing_reserved();
  EXPECT_TRUE(owner.supervisor->tables->live_instances.with([](auto& live) { return live.empty(); }));
}

// When the end of a client cannot be confirmed, the launch says so and
// keeps every claim: the client may still run. The owner's deadline and
// confirmation wait pass on the manual clock.
TEST(LaunchTest, AnUnconfirmedTeardownKeepsTheClaims) {
  LaunchOwner owner(kSilent, "", Time::manual);
  ProcessOps ops = system_process_ops(owner.services.processes);
  ops.terminate = [](const ProcessHandle&, bool) {};
  supervisor_set_process_ops(*owner.supervisor, ops);
  auto launched = owner.launch();
  ASSERT_FALSE(launched);
  const auto* unresolved = launched.error().get_if<CoreError::UnresolvedTermination>();
  ASSERT_NE(unresolved, nullptr) << message_of(launched.error());
  EXPECT_EQ(unresolved->message, "readiness timeout after 10s waiting for the nonce ack; child teardown unconfirmed");
  auto locked = owner.state->lock();
  EXPECT_EQ(locked->profile_leases().size(), 1u);
  EXPECT_EQ(locked->runtime_pins().at(unresolved->instance_id).digest, "system-java");
  EXPECT_EQ(locked->live_instances.at(unresolved->instance_id).status, "starting");
}

// Refusals of admission, each with its message and nothing reserved.
TEST(LaunchTest, AdmissionRefusals) {
  const struct {
    std::string name;
    std::function<void(LaunchOwner&, protocol::LaunchRequest&)> setup;
    std::string message;
  } cases[] = {
      {"game in another case", [](LaunchOwner&, protocol::LaunchRequest& r) { r.game = "Tamsel"; },
       "invalid argument for 'launch': unknown game 'Tamsel': expected 'tamsel' or 'quon'"},
      {"expected version", [](LaunchOwner&, protocol::LaunchRequest& r) { r.expected_version = std::string(64, 'e'); },
       "conflict: expected_version '" + std::string(64, 'e') + "' does not match installed {digest} for tamsel/live"},
      {"expected generation", [](LaunchOwner&, protocol::LaunchRequest& r) { r.expected_generation = 9; },
       "conflict: expected_generation 9 does not match installed generation 1 for tamsel/live"},
      {"one quon running",
       [](LaunchOwner& o, protocol::LaunchRequest& r) {
         r.game = "quon";
         instances::InstanceRecord running;
         running.game = "quon";
         running.status = "running";
         o.state->lock()->live_instances.emplace("inst-running", running);
       },
       "conflict: game 'quon' allows 1 concurrent instance(s); 1 already live"},
      {"one quon being admitted",
       [](LaunchOwner& o, protocol::LaunchRequest& r) {
         r.game = "quon";
         o.state->lock()->launching_instances.emplace("inst-admitting", "quon");
       },
       "conflict: game 'quon' allows 1 concurrent instance(s); 1 already live"},
      {"no install store",
       [](LaunchOwner& o, protocol::LaunchRequest&) {
         std::lock_guard lock(o.supervisor->install_store_mutex);
         o.supervisor->install_store.reset();
       },
       "io error: install root not configured"},
      {"recovery barrier",
       [](LaunchOwner& o, protocol::LaunchRequest&) { o.state->lock()->add_recovery_barrier("journal-corrupt"); },
       "conflict: profile acquisition refused: recovery-required (journal-corrupt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchOwner owner(kAcknowledges);
    protocol::LaunchRequest request{"tamsel", "live", "main", {}, std::nullopt, std::nullopt, std::nullopt};
    c.setup(owner, request);
    auto launched = owner.supervisor->launch(request, {});
    ASSERT_FALSE(launched);
    std::string expected = c.message;
    if (auto at = expected.find("{digest}"); at != std::string::npos) expected.replace(at, 8, owner.active.digest);
    EXPECT_EQ(message_of(launched.error()), expected);
    {
      auto locked = owner.state->lock();
      locked->launching_instances.erase("inst-admitting");
    }
    owner.expect_nothing_reserved();
  }
}

// An install that moves the channel to another generation after admission
// bound the launch: refused under the channel lock, snapshot removed, no
// attempt recorded. The stand-in Java moves it while it is being probed.
TEST(LaunchTest, AGenerationChangedAfterAdmissionRefusesTheLaunch) {
  const struct {
    std::string activation;  // written over the channel's record by the probe
    std::string found;
  } cases[] = {
      {R"({"active":{"digest":"NEXT","generation":2},"generation":2})", "NEXT#2"},
      {R"({"generation":2})", "none"},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir scratch;
    const std::string next_record = scratch / "next.json";
    LaunchOwner owner(kAcknowledges, fmt::format("cp {} $INSTALLS/tamsel/live/activation.json\n", next_record));
    tamctl_test::LaunchableBundle bundle;
    bundle.files = {{"game.dat", "other data"}};
    bundle.generation = 2;
    bundle.release_sequence = 2;
    const std::string next_digest =
        tamctl_test::place_manifest_generation(owner.installs, "tamsel", "live",
                                               tamctl_test::launchable_manifest("tamsel", "live", bundle), 2,
                                               bundle.files, 2, tamctl_test::FixtureArea::dev)
            .digest;
    std::string activation = c.activation;
    if (auto at = activation.find("NEXT"); at != std::string::npos) activation.replace(at, 4, next_digest);
    std::ofstream(next_record) << activation;
    auto launched = owner.launch();
    ASSERT_FALSE(launched);
    std::string found = c.found;
    if (auto at = found.find("NEXT"); at != std::string::npos) found.replace(at, 4, next_digest);
    EXPECT_EQ(message_of(launched.error()),
              fmt::format("conflict: active generation changed during launch of tamsel/live: expected {}#1, found {}",
                          owner.active.digest, found));
    owner.expect_nothing_reserved();
    EXPECT_TRUE(owner.activation().pending_attempts.empty());
  }
}

// A relative data root is made absolute once, from the owner's working
// directory: the client runs elsewhere and is refused a relative session
// file.
TEST(LaunchTest, TheOwnersSupervisorHoldsAnAbsoluteDataRoot) {
  tamctl_test::TempDir dir;
  const auto state = std::make_shared<owner_state::SharedOwnerState>(owner_state::OwnerState("epoch-1"));
  auto relative = supervisor_for_owner(tamctl_test::real_services(), fs::relative(dir.path()).string(), state,
                                       SupervisorMode::dev, std::nullopt);
  ASSERT_TRUE(relative);
  EXPECT_EQ((*relative)->data_root, fs::current_path().string() + "/" + fs::relative(dir.path()).string());
  auto absolute =
      supervisor_for_owner(tamctl_test::real_services(), dir.path(), state, SupervisorMode::dev, std::nullopt);
  ASSERT_TRUE(absolute);
  EXPECT_EQ((*absolute)->data_root, dir.path());
}

}  // namespace
}  // namespace launcher_core::supervision
