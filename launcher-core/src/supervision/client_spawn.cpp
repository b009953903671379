/*
 * Starts a game client for a launch. prepare verifies the bundle and the Java binary, makes the
 * client's directories, renders and checks the arguments, and creates the private snapshot the
 * client runs from. Under the channel's install lock, start_locked then re-checks the active
 * generation, records an attempt, makes the log directory, spawns the snapshot's java and
 * publishes a "starting" record. Each failing step undoes earlier work through Undo, and
 * supervisor_spawn_client hands the running child to instance supervision and waits for readiness.
 */
#include "supervision/client_spawn.hpp"

#include <fmt/format.h>

#include <mutex>
#include <variant>

#include "command_table/games_commands.hpp"
#include "game_client/session_file.hpp"
#include "install/launch_attempts.hpp"
#include "instances/launch_dirs.hpp"
#include "launch/java_snapshot.hpp"
#include "launch/launch_bundle.hpp"
#include "platform/child_process.hpp"
#include "supervision/client_environment.hpp"
#include "supervision/client_log.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/instance_registration.hpp"
#include "supervision/readiness_wait.hpp"
#include "text/utf8.hpp"

namespace launcher_core::supervision {

namespace {

using protocol::CoreError;

template <class T>
using Result = std::expected<T, CoreError>;

// What a step of the spawn leaves behind for the clean-up of a later one.
struct Undo {
  // Holds references to the supervisor and the spawn inputs, so it must not outlive either.
  Supervisor& supervisor;
  // Null until begin_bound_attempt records an attempt, so an earlier failure removes only the
  // snapshot.
  const install::InstallStore* store = nullptr;  // set once an attempt was recorded
  const SpawnInputs& in;

  // Removes the instance's snapshot together with whatever prepare put there.
  void snapshot() const { launch::snapshot_remove(supervisor.services.files, supervisor.data_root, in.instance_id); }
  // Under the held channel lock.
  void attempt_and_snapshot() const {
    // The attempt is abandoned only if one was recorded; the results of both the abandonment and
    // the snapshot removal are ignored.
    if (store) (void)install::abandon_attempt(*store, in.request.game, in.request.channel, in.instance_id);
    snapshot();
  }
};

// Ends a child that will never be supervised and collects it.
void terminate_and_wait(platform::Child& child) {
  (void)child.signal_group(platform::ChildSignal::kill);
  (void)child.wait_exit(std::nullopt);
  (void)child.reap();
}

Result<void> pin(Supervisor& supervisor, const std::optional<std::string>& sha256, const std::string& java,
                 std::string_view operation_id) {
  // No digest, as with the system Java, skips pinning and succeeds.
  if (!sha256) return {};
  return launch::java_binary_pin(supervisor.services.files, java, *sha256, operation_id);
}

Result<void> verify_bundle(Supervisor& supervisor, const SpawnInputs& in, std::string_view operation_id) {
  return launch::launch_bundle_verify(supervisor.services.files, in.manifest.main_class, in.manifest.artifacts,
                                      in.contract.main_class, in.bound.path, operation_id);
}

// The six launch variables, in their order.
std::vector<platform::EnvironmentVariable> launch_variables(const SpawnInputs& in, const std::string& nonce,
                                                            const instances::LaunchDirs& dirs) {
  // These reach the client through client_environment, where they replace any inherited variable
  // of the same name; the nonce is the one begin_bound_attempt returned.
  return {{"TAMSEL_LAUNCH_NONCE", nonce},
          {"TAMSEL_LAUNCH_ACK_DIR", dirs.ack_dir},
          {"TAMSEL_LAUNCH_GAME", in.request.game},
          {"TAMSEL_LAUNCH_CHANNEL", in.request.channel},
          {"TAMSEL_LAUNCH_VERSION", in.bound.digest},
          {"TAMSEL_LAUNCH_PROFILE_HOME", dirs.client_home}};
}

// Formats a generation for the conflict message: digest "abc" with generation 4 gives "abc#4", and
// no active generation gives "none".
std::string generation_text(const std::optional<install::GenerationRef>& found) {
  return found ? fmt::format("{}#{}", found->digest, found->generation) : std::string("none");
}

// The proven installed files, the client's directories and arguments, and
// the private snapshot they run from.
struct Prepared {
  instances::LaunchDirs dirs;
  launch::SnapshotPaths snapshot;
  std::vector<std::string> args;
  // The expected SHA-256 of the bundled runtime's Java binary; empty when the system Java is used.
  std::optional<std::string> pin;
};

// Returns early on each failure. The bundle and binary are verified once before the directory and
// argument work and again immediately before the snapshot copies from them; the snapshot's own
// java is then checked and pinned too.
Result<Prepared> prepare(Supervisor& supervisor, const SpawnInputs& in, const std::string& operation_id) {
  Prepared out;
  if (auto verified = verify_bundle(supervisor, in, operation_id); !verified) {
    return std::unexpected(verified.error());
  }
  // A bundled runtime must list the Java binary in its inventory so that its digest can be pinned.
  if (!in.system_java) {
    for (const auto& file : in.manifest.runtime.files) {
      if (file.name == launch::kJavaInventoryName) {
        out.pin = file.sha256;
        break;
      }
    }
    if (!out.pin) {
      return std::unexpected(CoreError::Io{
          fmt::format("runtime inventory names no '{}'; cannot pin the executed binary", launch::kJavaInventoryName)});
    }
  }
  if (auto java = launch::java_file_check(supervisor.services.files, in.java_path); !java) {
    return std::unexpected(java.error());
  }
  if (auto pinned = pin(supervisor, out.pin, in.java_path, operation_id); !pinned) {
    return std::unexpected(pinned.error());
  }
  // Makes the instance's launch directories; the client home, working directory, session file path
  // and ack directory used below all come from here.
  auto dirs = instances::launch_dirs_prepare({supervisor.services.files, supervisor.data_root, supervisor.client_home},
                                             in.instance_id, in.request.game, in.profile, in.contract.data_dir_name);
  if (!dirs) return std::unexpected(dirs.error());
  out.dirs = std::move(*dirs);
  // A session file path that breaks the host path rules is refused as an invalid argument of the
  // launch command.
  if (auto refusal =
          game_client::session_file_check(out.dirs.session_file, out.dirs.client_home, game_client::kHostPathRules)) {
    return std::unexpected(CoreError::InvalidArgument{std::string(command_table::Launch::name), *refusal});
  }
  auto rendered = game_client::launch_argv_render(in.contract, game_client::ClientPlatform::other, out.dirs.client_home,
                                                  in.request.channel, in.request.extra_args);
  // The renderer returns either an argument vector or a refusal, and a refusal becomes
  // InvalidArgument carrying its message.
  if (auto* refusal = std::get_if<game_client::ArgvRefusal>(&rendered)) {
    return std::unexpected(CoreError::InvalidArgument{std::string(command_table::Launch::name), refusal->message});
  }
  const auto& argv = std::get<std::vector<std::string>>(rendered);
  const std::string session_file = text::utf8_lossy(out.dirs.session_file);
  // This first pass, with an empty classpath, only checks that the main class sits where
  // client_arguments expects it, before any snapshot exists.
  if (auto checked = client_arguments(argv, in.request.extra_args.size(), in.contract.main_class, "", session_file);
      !checked) {
    return std::unexpected(checked.error());
  }
  if (auto verified = verify_bundle(supervisor, in, operation_id); !verified) {
    return std::unexpected(verified.error());
  }
  if (auto pinned = pin(supervisor, out.pin, in.java_path, operation_id); !pinned) {
    return std::unexpected(pinned.error());
  }
  auto snapshot = launch::java_snapshot_create(launch::SnapshotInputs{supervisor.services.files, supervisor.data_root,
                                                                      in.manifest, in.bound.path, in.java_path,
                                                                      in.system_java, in.instance_id, operation_id});
  if (!snapshot) return std::unexpected(snapshot.error());
  out.snapshot = std::move(*snapshot);
  // From here a failure leaves the snapshot to the start-up prune.
  if (auto java = launch::java_file_check(supervisor.services.files, out.snapshot.java_path); !java) {
    return std::unexpected(java.error());
  }
  // The snapshot's copy of java is checked and pinned in turn, because that copy is the one the
  // child runs.
  if (auto pinned = pin(supervisor, out.pin, out.snapshot.java_path, operation_id); !pinned) {
    return std::unexpected(pinned.error());
  }
  // The classpath points into the snapshot's game directory, not the installed bundle; the
  // supervisor's dev mode is passed through.
  auto classpath =
      launch::launch_classpath(in.manifest.artifacts, out.snapshot.game_dir,
                               supervisor.mode == SupervisorMode::dev ? launch::DevMode::on : launch::DevMode::off);
  if (!classpath) return std::unexpected(classpath.error());
  auto args = client_arguments(argv, in.request.extra_args.size(), in.contract.main_class, *classpath, session_file);
  if (!args) return std::unexpected(args.error());
  out.args = std::move(*args);
  return out;
}

// What the held channel lock covers: the generation still the bound one,
// the attempt, the client log directory, the process, its identity and its
// "starting" record.
struct Started {
  platform::Child child;
  std::uint32_t pid = 0;
  ProcessIdentity identity;
  InstanceRecord record;
  std::string nonce;
  std::shared_ptr<LockedClientLog> log;
};

// The attempt's nonce, once the bound generation is seen to be still the
// active one and the attempt is recorded against it.
Result<std::string> begin_bound_attempt(Supervisor& supervisor, const SpawnInputs& in,
                                        const install::InstallStore& store, Undo& undo) {
  const auto& game = in.request.game;
  const auto& channel = in.request.channel;
  // Read while the caller holds the channel lock, so the comparison below and the attempt recorded
  // after it see the same channel state the lock protects.
  auto active = install::install_active_generation(store, game, channel);
  if (!active) {
    undo.snapshot();
    return std::unexpected(active.error());
  }
  // Refused when there is no active generation, or when its digest or generation differs from the
  // bound one; e.g. bound abc#4 against active abc#5 is a Conflict.
  if (!*active || (*active)->digest != in.bound.digest || (*active)->generation != in.bound.generation) {
    undo.snapshot();
    return std::unexpected(CoreError::Conflict{
        fmt::format("active generation changed during launch of {}/{}: expected {}#{}, found {}", game, channel,
                    in.bound.digest, in.bound.generation, generation_text(*active))});
  }
  auto nonce = install::begin_attempt_exact(store, game, channel, in.bound.digest, in.bound.generation, 0,
                                            in.instance_id, supervisor.services.random);
  if (!nonce) {
    undo.snapshot();
    return std::unexpected(nonce.error());
  }
  // From here, every later undo also abandons this attempt.
  undo.store = &store;
  return std::move(*nonce);
}

// The client log of the game's channel, its directory made.
Result<std::shared_ptr<LockedClientLog>> open_client_log(Supervisor& supervisor, const SpawnInputs& in,
                                                         const Undo& undo) {
  // A fresh log object for this instance, in the game-and-channel directory that every instance of
  // that channel writes to.
  auto log = std::make_shared<LockedClientLog>(client_log_config(
      supervisor.services, client_log_dir(supervisor.data_root, in.request.game, in.request.channel), "client"));
  std::lock_guard log_lock(log->lock);
  // A failure here abandons the attempt just begun and removes the snapshot.
  if (auto made = supervisor.services.files.create_directories(log->config.dir, platform::kPrivateDirMode); !made) {
    undo.attempt_and_snapshot();
    return std::unexpected(CoreError::Io{fmt::format("client log dir create failed: {}", made.error().message())});
  }
  return log;
}

// The snapshot's java with the prepared arguments, in the client's
// directory, with the filtered environment and the launch variables; no
// standard input, output and error piped.
platform::ChildSpec client_child_spec(const Supervisor& supervisor, const SpawnInputs& in, const Prepared& prepared,
                                      const std::string& nonce) {
  platform::ChildSpec spec;
  // The snapshot's java runs, not the one at in.java_path that was checked first.
  spec.program = prepared.snapshot.java_path;
  spec.args = prepared.args;
  // Only allow-listed owner variables pass, and the six launch variables override them.
  spec.environment =
      client_environment(supervisor.services.environment.variables(), launch_variables(in, nonce, prepared.dirs));
  spec.working_directory = prepared.dirs.working_dir;
  spec.stdin_stream = platform::ChildStream::null_device();
  // Output and error are pipes so that the client's lines can be read; input is the null device.
  spec.stdout_stream = platform::ChildStream::pipe();
  spec.stderr_stream = platform::ChildStream::pipe();
  return spec;
}

// A started client and the identity it was started with.
struct Spawned {
  platform::Child child;
  ProcessIdentity identity;
};

// Runs the client once its executable passed a last look; a child whose
// identity cannot be taken is ended again.
Result<Spawned> spawn_identified(Supervisor& supervisor, const SpawnInputs& in, const Prepared& prepared,
                                 const platform::ChildSpec& spec, const Undo& undo) {
  // The last look at the executable, right before it runs.
  if (auto pinned =
          pin(supervisor, prepared.pin, prepared.snapshot.java_path, in.request.operation_id.value_or(in.instance_id));
      !pinned) {
    undo.attempt_and_snapshot();
    return std::unexpected(pinned.error());
  }
  auto child = supervisor.services.spawner.spawn(spec);
  if (!child) {
    undo.attempt_and_snapshot();
    return std::unexpected(CoreError::Io{fmt::format("client spawn failed: {}", child.error().message())});
  }
  // A probe without identity_of counts the same as an identity that cannot be taken.
  const IdentityProbe probe = supervisor_identity_probe(supervisor);
  auto identity = probe.identity_of ? probe.identity_of(child->pid()) : std::nullopt;
  if (!identity) {
    // The child is killed by process group and reaped before the attempt is abandoned, so no
    // unsupervised client keeps running.
    terminate_and_wait(*child);
    undo.attempt_and_snapshot();
    return std::unexpected(CoreError::Io{"cannot establish child process identity; launch refused"});
  }
  return Spawned{std::move(*child), *identity};
}

// The instance's "starting" record, published; the child is ended again
// when it cannot be.
Result<InstanceRecord> publish_starting_record(Supervisor& supervisor, const SpawnInputs& in, Spawned& spawned,
                                               const Undo& undo) {
  const std::uint32_t pid = spawned.child.pid();
  InstanceRecord record;
  record.instance_id = in.instance_id;
  record.pid = pid;
  record.game = in.request.game;
  record.channel = in.request.channel;
  record.profile = in.profile;
  record.version_digest = in.bound.digest;
  record.version_generation = in.bound.generation;
  record.runtime_digest = in.runtime_identity;
  record.started_at = in.started_at;
  // The pid's start time as the process table reports it, stored beside the probed identity.
  record.process_start_time = supervisor.services.processes.start_time_secs(pid);
  record.set_identity(spawned.identity);
  record.status = "starting";
  if (auto published = instance_record_publish(supervisor.services.files, supervisor.data_root, record); !published) {
    // A failed publish ends the child and undoes the attempt and snapshot, just as a failed spawn
    // does.
    terminate_and_wait(spawned.child);
    undo.attempt_and_snapshot();
    return std::unexpected(published.error());
  }
  return record;
}

// Runs the four locked steps in order; each one undoes earlier work itself on failure, so this
// function only passes errors on.
Result<Started> start_locked(Supervisor& supervisor, const SpawnInputs& in, const Prepared& prepared,
                             const install::InstallStore& store, Undo& undo) {
  auto nonce = begin_bound_attempt(supervisor, in, store, undo);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto log = open_client_log(supervisor, in, undo);
  if (!log) return std::unexpected(std::move(log.error()));
  auto spawned = spawn_identified(supervisor, in, prepared, client_child_spec(supervisor, in, prepared, *nonce), undo);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  auto record = publish_starting_record(supervisor, in, *spawned, undo);
  if (!record) return std::unexpected(std::move(record.error()));
  // The pid is read before the child is moved into Started.
  const std::uint32_t pid = spawned->child.pid();
  return Started{
      std::move(spawned->child), pid, spawned->identity, std::move(*record), std::move(*nonce), std::move(*log)};
}

}  // namespace

// Inserts -cp and the classpath just before the main class and appends the session-file option.
// The main class must sit just before the extra arguments: rendered ["-Xmx2G", "Main", "--x"] with
// one extra argument gives split 1 and ["-Xmx2G", "-cp", cp, "Main", "--x", "--sessionfile=…"].
std::expected<std::vector<std::string>, CoreError> client_arguments(const std::vector<std::string>& rendered,
                                                                    std::size_t extra_args,
                                                                    const std::string& main_class,
                                                                    const std::string& classpath,
                                                                    const std::string& session_file) {
  const std::size_t tail = extra_args + 1;
  // When the vector is no longer than the main class plus the extra arguments, split falls to 0
  // and the first element must be the main class; an empty vector fails.
  const std::size_t split = rendered.size() > tail ? rendered.size() - tail : 0;
  if (split >= rendered.size() || rendered[split] != main_class) {
    return std::unexpected(CoreError::Io{"launch argv render diverged from the contract entry point"});
  }
  std::vector<std::string> args(rendered.begin(), rendered.begin() + static_cast<std::ptrdiff_t>(split));
  args.push_back("-cp");
  args.push_back(classpath);
  args.insert(args.end(), rendered.begin() + static_cast<std::ptrdiff_t>(split), rendered.end());
  args.push_back(fmt::format("--sessionfile={}", session_file));
  return args;
}

std::expected<protocol::LaunchResponse, CoreError> supervisor_spawn_client(Supervisor& supervisor,
                                                                           const SpawnInputs& in) {
  // Until the client runs under its reaper, a failure leaves no client that
  // could acknowledge into the launch's folder.
  auto failed = [&](CoreError error) -> std::expected<protocol::LaunchResponse, CoreError> {
    // Runs for every failure below, including a failed supervision start.
    instances::ack_dir_remove(supervisor.services.files, supervisor.data_root, in.instance_id);
    return std::unexpected(std::move(error));
  };
  const std::string operation_id = in.request.operation_id.value_or(in.instance_id);
  auto prepared = prepare(supervisor, in, operation_id);
  if (!prepared) return failed(prepared.error());

  auto store = supervisor_install_store(supervisor);
  if (!store) return failed(store.error());
  // Checked before any lock is taken or attempt recorded.
  if (!supervisor.owner_state) return failed(CoreError::Io{"owner state not configured"});

  Undo undo{supervisor, nullptr, in};
  std::optional<Started> started;
  {
    // The channel lock covers everything from the generation check through the published starting
    // record, and is released before supervision starts.
    auto channel_lock = install::install_channel_lock(*store, in.request.game, in.request.channel);
    std::lock_guard held(*channel_lock);
    auto outcome = start_locked(supervisor, in, *prepared, *store, undo);
    // failed runs before the lock guard is destroyed, so the ack directory is removed while the
    // channel lock is still held.
    if (!outcome) return failed(outcome.error());
    started.emplace(std::move(*outcome));
  }

  // Copied out first because the record and the child are moved into StartedInstance in the same
  // call.
  const std::uint32_t pid = started->pid;
  const ProcessIdentity identity = started->identity;
  // Hands the child, its record, its log and the nonce to instance supervision, which returns the
  // flags the readiness wait is given.
  auto flags = instance_supervision_start(
      supervisor,
      StartedInstance{in.request.game, in.request.channel, in.bound.digest, in.bound.generation, in.instance_id,
                      in.profile, std::move(started->record), std::move(started->child), pid, identity,
                      prepared->dirs.launch_dirs, started->log, *store, prepared->dirs.ack_dir, started->nonce});
  if (!flags) return failed(flags.error());
  // The launch's response is whatever the readiness wait returns for this pid, identity, nonce and
  // ack directory.
  return supervisor_wait_ready(
      supervisor, ReadinessTarget{in.request, in.bound.digest, in.instance_id, in.started_at, pid, identity,
                                  started->nonce, prepared->dirs.ack_dir, *flags});
}

}  // namespace launcher_core::supervision
