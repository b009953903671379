// The owner daemon as a person runs it: `tamctl --root R --daemon` on a
// fresh root, stopped with SIGINT or SIGTERM, contended by a second
// daemon, robbed of its lock file, and crowded by more connections than it
// serves at once.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "discovery/discovery_record.hpp"
#include "integration/run_binary.hpp"
#include "json/json.hpp"
#include "owner_server/raw_client.hpp"
#include "owner_state/owner_lock.hpp"
#include "support/another_user.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::discovery::IpcInfo;
using tamctl_test::RunOptions;
using tamctl_test::TamctlProcess;

// Polls `condition` every millisecond for up to `limit`.
template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
  // The deadline is fixed once, and the condition is checked before the deadline, so a condition
  // that becomes true at the last moment still counts; a slow condition can run past `limit` by
  // one call.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Gives false only when the deadline has passed and the most recent check of the condition was
    // false.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return true;
}

std::optional<IpcInfo> read_record(const std::string& root) {
  // Turns the library's result into a `std::optional` so callers can reassign it and compare its
  // pid; an empty read becomes nullopt.
  auto info = launcher_core::discovery::read_discovery(platform::posix_file_system(), root);
  if (!info) return std::nullopt;
  return *info;
}

std::uint16_t port_of(const IpcInfo& info) {
  return static_cast<std::uint16_t>(std::stoi(info.endpoint.substr(info.endpoint.rfind(':') + 1)));
}

// Runs /usr/bin/python3 with `args` and gives back what it printed.
std::string run_python(const std::vector<std::string>& args) {
  // out[0] is the read end kept by this process, and out[1] is the write end that becomes the
  // child's standard output.
  int out[2];
  if (::pipe(out) != 0) return "<pipe failed>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the write end is duplicated onto descriptor 1. The read end is closed there too,
  // so only the parent holds it.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The interpreter's absolute path is both argv[0] and the program that `posix_spawn` runs,
  // because that call does not search PATH.
  std::vector<std::string> all{"/usr/bin/python3"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // `data()` gives writable pointers into the strings of `all`, which must stay alive until the
  // spawn call returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Reads until end of file or an error. The loop is skipped entirely when the spawn failed.
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  // A failed spawn is reported only after both pipe ends are closed.
  if (rc != 0) return "<spawn failed>";
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// A daemon on `root` whose standard error goes to a file beside it.
class Daemon {
 public:
  // `args` defaults to plain daemon mode, and "--root root" is always put in front of whatever
  // `args` holds.
  Daemon(const std::string& root, const std::string& err_path, std::vector<std::string> args = {"--daemon"})
      : err_path_(err_path) {
    // Creates or truncates the error file, so `err()` reads "" when the daemon writes nothing and
    // never shows output left by an earlier run at the same path.
    std::ofstream(err_path_).flush();
    RunOptions options;
    options.stderr_path = err_path_;
    std::vector<std::string> all{"--root", root};
    all.insert(all.end(), args.begin(), args.end());
    // The child starts here. It is built in the optional once the argument list and options are
    // ready.
    process_.emplace(all, TamctlProcess::Streams{}, options);
  }
  [[nodiscard]] int pid() const { return process_->pid(); }
  // Only sends the signal; the caller must `wait()` to reap the child and get its exit code.
  void signal(int number) { ::kill(process_->pid(), number); }
  int wait() { return process_->wait(); }
  // Rereads the whole file on each call, so it shows whatever the daemon has written so far.
  [[nodiscard]] std::string err() const { return tamctl_test::read_text(err_path_); }

 private:
  std::string err_path_;
  std::optional<TamctlProcess> process_;
};

// The record of the daemon `pid` once it has published it.
std::optional<IpcInfo> published_by(const std::string& root, int pid) {
  std::optional<IpcInfo> info;
  // Polls for up to 20 s until a record exists and names this pid, so a record left by another
  // daemon on the same root is not taken as this one's.
  within(std::chrono::seconds{20}, [&] {
    info = read_record(root);
    return info && info->pid == static_cast<std::uint32_t>(pid);
  });
  // After a timeout, `info` may hold another pid's record, so the pid is checked again instead of
  // trusting `within`'s result, which is ignored.
  if (!info || info->pid != static_cast<std::uint32_t>(pid)) return std::nullopt;
  return info;
}

// True once the child `pid` has exited (a zombie not yet reaped).
bool has_ended(int pid) {
  // /proc/<pid>/stat reads "pid (comm) state ...". Because the command name may hold ')' or
  // spaces, the last ')' is searched, and the state letter sits two characters after it.
  const std::string stat = tamctl_test::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // Text with no ')', as when the file cannot be read, also counts as ended.
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

std::string list_games(const IpcInfo& info) {
  // Each call opens a fresh connection and discards the hello result. The request carries the auth
  // token from the record.
  owner_test::RawClient client(port_of(info));
  (void)client.hello();
  return client.request("list_games", "{}", std::nullopt, info.auth_token);
}

// The owner answers list_games: with its games once the handler exists,
// and with the handler's refusal until then.
bool is_list_games_answer(const std::string& line) {
  // Either prefix is accepted, so the test holds both before and after the list_games handler
  // exists.
  return line.starts_with(R"({"success":true,"data":{"games":)") ||
         line.starts_with(R"({"success":false,"error":{"error":"NotImplemented","details":{"command":"list_games")");
}

TEST(Daemon, PublishesServesAndEndsCleanlyOnEitherSignal) {
  // Each case gives the signal to send, a label for failure messages and the arguments placed
  // after "--root root".
  const struct {
    int signal;
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {SIGINT, "SIGINT", {"--daemon"}},
      {SIGTERM, "SIGTERM", {"--daemon", "list_games"}},
      {SIGTERM, "SIGTERM as another generation starts it", {"--owner-daemon"}},
  };
  for (const auto& c : cases) {
    // Each case gets its own temporary directory, so no root, lock or record is shared between
    // cases.
    tamctl_test::TempDir dir;
    const std::string root = dir / "root";
    Daemon daemon(root, dir / "err", c.args);
    auto info = published_by(root, daemon.pid());
    ASSERT_TRUE(info) << c.name << ": " << daemon.err();

    struct stat st {};
    ASSERT_EQ(::stat((root + "/owner-ipc.json").c_str(), &st), 0);
    // `& 07777` drops the file-type bits but keeps the set-id and sticky bits, so any stray bit
    // fails the check. The record must be 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    // The root, which the daemon creates here, must be 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    auto doc =
        launcher_core::json::from_text<launcher_core::json::Value>(tamctl_test::read_text(root + "/owner-ipc.json"));
    ASSERT_TRUE(doc);
    // Only checks that each key is present in the raw JSON, not what its value is.
    for (const char* key :
         {"endpoint", "auth_token", "pid", "started_at", "flavor", "version", "epoch", "protocol_version"}) {
      EXPECT_NE(doc->find(key), nullptr) << c.name << ": " << key;
    }
    // The endpoint must be on IPv4 loopback, which is also what `port_of` expects to parse.
    EXPECT_TRUE(info->endpoint.starts_with("tcp://127.0.0.1:")) << info->endpoint;

    const std::string answer = list_games(*info);
    EXPECT_TRUE(is_list_games_answer(answer)) << c.name << ": " << answer;

    daemon.signal(c.signal);
    EXPECT_EQ(daemon.wait(), 0) << c.name;
    EXPECT_EQ(daemon.err(), "") << c.name;
    // `symlink_status` makes a dangling link left at the record's path count as still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/owner-ipc.json"))) << c.name;
  }
}

TEST(Daemon, TheAliasOfAnotherGenerationIsNeverShown) {
  // `--help` exits 2 and prints its usage to standard error. That usage must list --daemon but
  // never owner-daemon.
  auto help = tamctl_test::run_tamctl({"--help"});
  EXPECT_EQ(help.exit_code, 2);
  EXPECT_NE(help.err.find("--daemon"), std::string::npos) << help.err;
  EXPECT_EQ(help.err.find("owner-daemon"), std::string::npos) << help.err;
  // Placed after a command, --owner-daemon is rejected as an unexpected argument with exit code 2.
  auto misplaced = tamctl_test::run_tamctl({"list_games", "--owner-daemon"});
  EXPECT_EQ(misplaced.exit_code, 2);
  EXPECT_TRUE(misplaced.err.starts_with("error: unexpected argument '--owner-daemon' found\n")) << misplaced.err;
}

TEST(Daemon, ASecondDaemonOnTheSameRootExitsWithLockError) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  Daemon first(root, dir / "err1");
  auto info = published_by(root, first.pid());
  ASSERT_TRUE(info) << first.err();

  // The second daemon runs to completion: exit 1, nothing on standard output and a single JSON
  // line naming the lock path.
  auto second = tamctl_test::run_tamctl({"--root", root, "--daemon"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "{\"error\":\"LockError\",\"details\":{\"reason\":\"owner lock on " + root +
                            "/owner.lock held by another process: Resource temporarily unavailable\"}}\n");

  // The first owner keeps serving after the refused attempt and still ends with exit code 0.
  EXPECT_TRUE(is_list_games_answer(list_games(*info)));
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0);
}

TEST(Daemon, LosingTheLockFileEndsTheOwnerWithoutTakingASuccessorsRecord) {
  // Two ways of losing the lock file. "removed" unlinks it; "replaced" renames a new file over it,
  // so the path then names a different file from the one the old owner locked.
  const struct {
    const char* name;
    std::function<void(const std::string& lock)> lose;
  } cases[] = {
      {"removed", [](const std::string& lock) { fs::remove(lock); }},
      {"replaced",
       [](const std::string& lock) {
         // The new file is made beside the lock and then renamed over it, so the path is never
         // missing.
         std::ofstream(lock + ".new").flush();
         fs::rename(lock + ".new", lock);
       }},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir dir;
    const std::string root = dir / "root";
    Daemon old_owner(root, dir / "err1");
    ASSERT_TRUE(published_by(root, old_owner.pid())) << old_owner.err();

    c.lose(root + "/owner.lock");
    // A successor takes the lock that is now free and publishes, racing
    // the old owner's exit.
    Daemon successor(root, dir / "err2");
    // `fresh` must name the successor's pid, not the old owner's.
    auto fresh = published_by(root, successor.pid());
    ASSERT_TRUE(fresh) << c.name << ": " << successor.err();

    EXPECT_EQ(old_owner.wait(), 0) << c.name;
    // The old owner notices the loss by itself, with no signal sent, and exits 0 with exactly this
    // line.
    EXPECT_EQ(old_owner.err(), "owner authority lost; daemon exiting\n") << c.name;
    auto kept = read_record(root);
    ASSERT_TRUE(kept) << c.name;
    // The record on disk must still equal the successor's, so the old owner's exit neither removed
    // nor overwrote it.
    EXPECT_EQ(*kept, *fresh) << c.name;
    EXPECT_TRUE(is_list_games_answer(list_games(*kept))) << c.name;
    successor.signal(SIGTERM);
    EXPECT_EQ(successor.wait(), 0) << c.name;
  }
}

// A client that started an owner reads its standard error only while it
// waits for it: later lines meet a pipe nobody reads. They are dropped, and
// the owner goes on as it would have: here its lock is lost, it says so to
// nobody and still ends cleanly.
TEST(Daemon, LinesNobodyReadsAnyMoreEndNothing) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  int err[2];
  // O_CLOEXEC keeps both pipe ends out of other children; only the write end is handed to the
  // owner.
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  TamctlProcess owner({"--root", root, "--daemon"}, TamctlProcess::Streams{-1, err[1]});
  ::close(err[1]);
  ASSERT_TRUE(published_by(root, owner.pid()));
  ::close(err[0]);

  // Removing the lock makes the owner report lost authority into that unread pipe, which it must
  // survive.
  fs::remove(root + "/owner.lock");
  EXPECT_EQ(owner.wait(), 0);
  EXPECT_EQ(owner.signal(), 0);
  EXPECT_FALSE(fs::exists(root + "/owner-ipc.json"));
}

TEST(Daemon, ADevRuntimesLinkIsRemovedAtStartAndItsTargetSurvives) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  // The target directory holds a file whose content must survive the daemon's start.
  fs::create_directories(dir / "target");
  std::ofstream(dir / "target/java") << "kept";
  fs::create_directories(root);
  // The root is made before the daemon runs, with owner-only permissions, so the root checks pass
  // and the link is the only thing out of place.
  fs::permissions(root, fs::perms::owner_all);
  fs::create_directory_symlink(dir / "target", root + "/dev-runtimes");

  Daemon daemon(root, dir / "err");
  ASSERT_TRUE(published_by(root, daemon.pid())) << daemon.err();
  // The link itself is gone, and `symlink_status` would also catch a dangling link. Because the
  // target's file is unchanged, the link was removed without being followed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/dev-runtimes")));
  EXPECT_EQ(tamctl_test::read_text(dir / "target/java"), "kept");
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(), 0);
}

TEST(Daemon, APublicationRefusedEndsTheDaemonAndReleasesTheLock) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  fs::create_directories(root);
  // The record path is a dangling symlink to a file outside the root, so publishing through it
  // would create that file.
  fs::create_symlink(dir / "elsewhere.json", root + "/owner-ipc.json");
  auto refused = tamctl_test::run_tamctl({"--root", root, "--daemon"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "{\"error\":\"Io\",\"details\":\"symlink rejected for security at " + root + "/owner-ipc.json\"}\n");
  // The link's target was never created, so the write did not go through the link.
  EXPECT_FALSE(fs::exists(dir / "elsewhere.json"));
  // After the refused daemon has exited, this test can take the owner lock itself, so the daemon
  // released it.
  EXPECT_TRUE(launcher_core::owner::acquire_owner_lock(platform::posix_file_system(), root));
}

TEST(Daemon, AnExistingRootKeepsItsMode) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  fs::create_directories(root);
  ::chmod(root.c_str(), 0750);
  Daemon daemon(root, dir / "err");
  ASSERT_TRUE(published_by(root, daemon.pid())) << daemon.err();
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(Daemon, ARootOthersMayWriteOrAnotherUserOwnsIsRefusedBeforeAnythingIsMadeThere) {
  // `reason` is only the suffix after "refusing data root <root>: ". For the case that gives the
  // root away, it is built at run time.
  const struct {
    const char* name;
    fs::perms mode;
    bool give_away;
    const char* reason;  // after "refusing data root <root>: "
  } cases[] = {
      {"anyone may write", fs::perms(0777), false, "mode 0777 lets group or others write"},
      {"group may write", fs::perms(0770), false, "mode 0770 lets group or others write"},
      {"others may write, sticky", fs::perms(01703), false, "mode 1703 lets group or others write"},
      {"another user's", fs::perms(0700), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamctl_test::TempDir dir;
    const std::string root = dir / "root";
    fs::create_directory(root);
    // `fs::permissions` sets the mode exactly after `create_directory`, whose result depends on
    // the umask.
    fs::permissions(root, c.mode);
    std::string reason = c.reason ? c.reason : "";
    if (c.give_away) {
      // The case is skipped when the helper cannot hand the root to the other user.
      if (!tamctl_test::give_to_another_user(root)) continue;
      reason = fmt::format("owned by user {}, not by user {}", tamctl_test::kAnotherUser, ::geteuid());
    }
    Daemon daemon(root, dir / "err");
    // A daemon that serves after all is stopped, so the failure shows
    // instead of a hang.
    within(std::chrono::seconds{20}, [&] { return has_ended(daemon.pid()) || fs::exists(root + "/owner-ipc.json"); });
    // `has_ended` does not reap, so `wait()` still gets the code. A daemon that did serve is
    // stopped with SIGINT; it would then exit 0 and fail the next check instead of hanging.
    if (!has_ended(daemon.pid())) daemon.signal(SIGINT);
    EXPECT_EQ(daemon.wait(), 1);
    EXPECT_EQ(daemon.err(), "{\"error\":\"Io\",\"details\":\"refusing data root " + root + ": " + reason + "\"}\n");
    // Nothing published, no lock file, nothing else: the root is as it was.
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_EQ(fs::status(root).permissions(), c.mode);
  }
}

// list_games fails on an update-checker state it cannot use; the snapshot
// goes on as if the checker had no entries, and its updates hold every
// update target, the launcher's own generations and an empty channel
// directory included. Asked over a raw connection, the owner's own answers
// (the client's road is in owner_commands_test.cpp).
TEST(Daemon, ACorruptCheckerStateFailsListGamesButNotTheSnapshot) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  // The launcher-generation and demo/dev install directories must show up as update targets even
  // though neither has a catalog. Only the generation directory holds a file.
  fs::create_directories(root + "/installs/launcher-generations/b0a1c2d3");
  fs::create_directories(root + "/installs/demo/dev");
  // owner_all gives the root mode 0700, so the root checks pass.
  fs::permissions(root, fs::perms::owner_all);
  // The checker state is not valid JSON.
  std::ofstream(root + "/update-checker.json") << "{nope";
  std::ofstream(root + "/installs/launcher-generations/b0a1c2d3/build-identity.json") << "{}";
  Daemon daemon(root, dir / "err");
  auto info = published_by(root, daemon.pid());
  ASSERT_TRUE(info) << daemon.err();

  // list_games must fail with an Io error that names the checker file's path.
  const std::string games = list_games(*info);
  EXPECT_TRUE(
      games.starts_with(R"({"success":false,"error":{"error":"Io","details":"update-checker state corrupt at )" + root +
                        "/update-checker.json: "))
      << games;

  // A new connection, separate from the one `list_games` used, asks for the snapshot.
  owner_test::RawClient client(port_of(*info));
  (void)client.hello();
  const std::string snapshot = client.request("snapshot", "{}", std::nullopt, info->auth_token);
  EXPECT_TRUE(snapshot.starts_with(R"({"success":true,)")) << snapshot;
  // The suffix every update entry must carry right after its channel: no current version,
  // candidate "0", no update and an up_to_date verdict.
  const std::string verdict = R"(","current_version":null,"candidate_version":"0","has_update":false,)"
                              R"("rollout_verdict":"up_to_date")";
  // Four targets are checked: tamsel/live and quon/live, which this test never puts on disk, and
  // the two install directories made above.
  for (const char* pair : {R"("game":"tamsel","channel":"live)", R"("game":"quon","channel":"live)",
                           R"("game":"launcher-generations","channel":"b0a1c2d3)", R"("game":"demo","channel":"dev)"}) {
    // Joining the pair and the verdict requires the verdict to follow that channel directly.
    EXPECT_NE(snapshot.find(pair + verdict), std::string::npos) << pair << "\n" << snapshot;
  }
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(), 0);
}

TEST(Daemon, TheThirtyThirdConnectionIsClosedAndTheOthersServed) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  Daemon daemon(root, dir / "err");
  auto info = published_by(root, daemon.pid());
  ASSERT_TRUE(info) << daemon.err();

  // 32 connections that say nothing yet hold every slot; the 33rd is
  // closed without a word while the 32 are still served; once they go, a
  // new connection is served.
  const std::string script = R"PY(
import json, socket, sys, time
port = int(sys.argv[1])
held = [socket.create_connection(("127.0.0.1", port)) for _ in range(32)]
time.sleep(0.2)
extra = socket.create_connection(("127.0.0.1", port))
extra.settimeout(4)
try:
    got = extra.recv(1)
    print("closed" if got == b"" else "answered")
except socket.timeout:
    print("waiting")
held[0].settimeout(4)
held[0].sendall(b'{"handshake":"hs1","nonce":"0123456789abcdef0123456789abcdef"}\n')
line = held[0].makefile("rb").readline()
print("held served" if line and json.loads(line).get("handshake") == "hs1" else "held dropped")
for s in held:
    s.close()
for attempt in range(200):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(4)
    s.sendall(b'{"handshake":"hs1","nonce":"0123456789abcdef0123456789abcdef"}\n')
    line = s.makefile("rb").readline()
    s.close()
    if line:
        print("served" if json.loads(line).get("handshake") == "hs1" else "refused")
        break
    time.sleep(0.01)
)PY";
  // The script is written into the temporary directory and runs as a separate process, so its 33
  // sockets are real connections to the daemon.
  std::ofstream(dir / "crowd.py") << script;
  // The daemon's port is passed as the script's first argument.
  auto crowd = run_python({dir / "crowd.py", std::to_string(port_of(*info))});
  // Three lines are expected. The 33rd connection reads end of file; the first held connection
  // still gets its handshake answered; after all are closed, a new connection is served. The
  // script retries up to 200 times at 10 ms, since freed slots need not be ready the moment they
  // close.
  EXPECT_EQ(crowd, "closed\nheld served\nserved\n");

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(), 0);
  // Turning away the extra connection writes nothing to standard error.
  EXPECT_EQ(daemon.err(), "");
}

}  // namespace
