// The client road of the real binary: a client command finds the owner, or
// starts it as a detached daemon, and prints its answer.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "json/json.hpp"
#include "owner_client/fake_owner.hpp"
#include "owner_client/owner_on_thread.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "protocol/envelopes.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using launcher_core::json::to_text;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::IpcRequest;
using tamctl_test::failed_start;
using tamctl_test::FakeOwner;
using tamctl_test::owner_daemons_of;
using tamctl_test::OwnerOnThread;
using tamctl_test::run_tamctl;
using tamctl_test::stop_owner_daemons;
using tamctl_test::TempDir;
using tamctl_test::without_times_and_pids;

// Ends the daemons a test's clients started, whatever the test's outcome.
struct DaemonsOf {
  const std::string root;
  ~DaemonsOf() { stop_owner_daemons(root); }
};

TEST(ClientRoad, AClientStartsOneOwnerDaemonAndLaterClientsUseIt) {
  TempDir root;
  DaemonsOf daemons{root.path()};
  auto first = run_tamctl({"--root", root.path(), "list_games"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(first.out.starts_with("{\"games\":[") && first.out.ends_with("]}\n")) << first.out;
  EXPECT_EQ(owner_daemons_of(root.path()).size(), 1u);

  auto second = run_tamctl({"--root", root.path(), "list_games"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(owner_daemons_of(root.path()).size(), 1u);
}

// Clients started together on a fresh root each start an owner; one wins
// the lock, the others refuse because another process holds it. That
// refusal is no failed start: every client waits on and is served by the
// winner.
TEST(ClientRoad, ClientsStartedTogetherAreAllServedByTheOwnerThatWins) {
  TempDir root;
  DaemonsOf daemons{root.path()};
  std::vector<tamctl_test::RunResult> results(4);
  std::vector<std::thread> clients;
  for (auto& result : results) {
    clients.emplace_back([&root, &result] { result = run_tamctl({"--root", root.path(), "list_games"}); });
  }
  for (auto& client : clients) client.join();
  for (const auto& result : results) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, results[0].out);
  }
  EXPECT_TRUE(tamctl_test::eventually([&] { return owner_daemons_of(root.path()).size() == 1; }));
}

// A discovery record the client refuses (here a link, which the owner it
// starts refuses to publish over as well) ends the wait with a diagnostic
// that says so, not with one that claims nothing was ever published.
TEST(ClientRoad, ARefusedDiscoveryRecordIsReportedAsRefused) {
  TempDir dir;
  const std::string root = dir / "root";
  std::filesystem::create_directory(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  std::ofstream(dir / "planted.json") << "{}";
  std::filesystem::create_symlink(dir / "planted.json", root + "/owner-ipc.json");
  DaemonsOf daemons{root};
  auto r = run_tamctl({"--root", root, "list_games"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The owner the client starts refuses the link as well, and the client
  // says so at once.
  EXPECT_EQ(without_times_and_pids(r.err),
            "{\"error\":\"IpcError\",\"details\":{\"message\":\"the owner started for this command (pid <pid>) "
            "exited with status 1 before it was ready at " +
                root +
                "; a discovery record is there but this client refuses it; owner-ipc.json refused (is a symbolic "
                "link); owner.lock present (ipc error: owner discovery at " +
                root +
                "/owner-ipc.json refused: is a symbolic link)\"}}\nit wrote:\n{\"error\":\"Io\",\"details\":\"symlink "
                "rejected for security at " +
                root + "/owner-ipc.json\"}\n");
  EXPECT_EQ(tamctl_test::read_text(dir / "planted.json"), "{}");
}

// An owner that cannot start says why, at once: the client that started it
// reads its standard error and its exit, and says that this owner ended
// before it was ready (nothing timed out), then what it wrote.
TEST(ClientRoad, AnOwnerThatCannotStartSaysWhyAtOnce) {
  TempDir dir;
  const std::string file_root = dir / "a-file";
  std::ofstream(file_root) << "not a directory";
  const std::string broken_pointer = dir / "broken-pointer";
  std::filesystem::create_directory(broken_pointer);
  std::filesystem::permissions(broken_pointer, std::filesystem::perms::owner_all);
  std::ofstream(broken_pointer + "/current-generation.json") << "{\"schema\":1,";
  const struct {
    const char* label;
    std::string root;
    const char* lock_file;
    std::string owner_wrote;
  } cases[] = {
      {"the root is a file", file_root, "missing",
       R"({"error":"Io","details":"failed to secure owner directory: Not a directory"})"},
      {"a corrupt generation pointer", broken_pointer, "present",
       R"({"error":"InvalidArgument","details":{"command":"self_update_check","message":"generation pointer is )"
       R"(malformed; installer repair is required"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DaemonsOf daemons{c.root};
    auto r = run_tamctl({"--root", c.root, "list_games"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_times_and_pids(r.err), failed_start(c.root, c.lock_file, c.owner_wrote + "\n"));
    EXPECT_TRUE(owner_daemons_of(c.root).empty());
  }
}

// A root nobody may write, root included: a read-only file system mounted
// there, in a mount namespace of the client's own that the owner it starts
// shares. Where this test may not mount, it cannot run.
TEST(ClientRoad, AnOwnerOnAReadOnlyRootSaysWhyAtOnce) {
  TempDir dir;
  const std::string root = dir / "read-only";
  std::filesystem::create_directory(root);
  tamctl_test::RunOptions options;
  options.program = "/usr/bin/unshare";
  auto r = run_tamctl(
      {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
       "mount -t tmpfs -o ro,mode=0700 tmpfs \"$1\" && exec \"$0\" --root \"$1\" list_games", TAMCTL_BINARY, root},
      options);
  if (r.err.starts_with("unshare:") || r.err.starts_with("mount:")) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(without_times_and_pids(r.err), failed_start(root, "missing",
                                                        R"({"error":"Io","details":"Read-only file system"})"
                                                        "\n"));
}

// A client in dev mode whose owner was started earlier in production mode:
// the owner's refusal is followed by a line that says so and how to stop
// that owner.
TEST(ClientRoad, ADevClientAnsweredByAProductionOwnerIsToldWhy) {
  TempDir root;
  DaemonsOf daemons{root.path()};
  ASSERT_EQ(run_tamctl({"--root", root.path(), "get_settings"}).exit_code, 0);
  const auto owners = owner_daemons_of(root.path());
  ASSERT_EQ(owners.size(), 1u);
  const std::string note =
      "this client runs in dev mode, but the owner that answered (pid " + std::to_string(owners[0]) +
      ") runs in production mode: it was started earlier without --dev; stop it (kill " + std::to_string(owners[0]) +
      ") and run the command again, which starts an owner in dev mode\n";
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{"dev.validate_catalog", "catalog.json"},
       R"({"error":"DevCommandRefused","details":{"command":"dev.validate_catalog","reason":"dev diagnostics )"
       R"(disabled in production mode; require explicit --dev mode"}})"},
      {{"install_update", "--game", "tamsel", "--channel", "live", "--manifest", "manifest.json"},
       R"({"error":"InvalidArgument","details":{"command":"install_update","message":"fixture manifest input is )"
       R"(dev-only; refused in production mode"}})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--dev", "--root", root.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_tamctl(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.refusal + "\n" + note);
  }
  // Without --dev the same refusal stands alone.
  auto production = run_tamctl({"--root", root.path(), "dev.validate_catalog", "catalog.json"});
  EXPECT_EQ(production.err, cases[0].refusal + "\n");
}

// A scripted owner of `root`, serving on a thread of its own until the
// object goes: like a real owner it holds the owner lock, then publishes
// its record. It answers list_games with an empty game list, anything else
// with NotFound, a request with another token with AuthenticationFailed,
// and records each request before it answers.
class ScriptedOwner {
 public:
  explicit ScriptedOwner(const std::string& root)
      : lock_(launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), root)),
        owner_(root, [this](const IpcRequest& request, const std::string&) -> FakeOwner::Answer {
          return {{answer(request)}, FakeOwner::Answer::Then::stay_open};
        }) {
    EXPECT_TRUE(lock_) << lock_.error().display();
  }

  // Stops serving, and gives each request it read other than list_games
  // (the readiness probe, which a client sends again after a first wait
  // that ran out) as its command and its params
  // ("dev.validate_catalog {\"catalog_path\":\"c.json\"}"), in order; then
  // "list_games" if the last request it read was one.
  std::vector<std::string> requests() {
    owner_.finish();
    const auto& read = owner_.owner().requests;
    std::vector<std::string> lines;
    for (const auto& request : read) {
      if (request.command != "list_games") lines.push_back(request.command + " " + to_text(request.params));
    }
    if (!read.empty() && read.back().command == "list_games") lines.emplace_back("list_games");
    return lines;
  }

 private:
  std::string answer(const IpcRequest& request) {
    if (request.auth_token != owner_.record().auth_token) {
      return tamctl_test::failure_line(CoreError::AuthenticationFailed{"bad token"});
    }
    if (request.command == "list_games") return R"({"success":true,"data":{"games":[]}})";
    return tamctl_test::failure_line(CoreError::NotFound{"command", request.command});
  }

  std::expected<launcher_core::owner_state::OwnerLock, CoreError> lock_;
  OwnerOnThread owner_;
};

// An owner that answers is used as it is: the client proves it, asks it and
// prints the answer, and no other owner comes to run beside it. (Whether it
// answers within the client's first wait is the client's own speed: on a
// machine too busy for that, the owner the client starts finds the lock
// held and yields, as it does beside a real owner.)
TEST(ClientRoad, ARunningOwnerIsUsedWithoutStartingAnother) {
  TempDir root;
  DaemonsOf daemons{root.path()};
  ScriptedOwner owner(root.path());
  const struct {
    std::string command;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {"list_games", 0, "{\"games\":[]}\n", ""},
      {"snapshot", 1, "", "{\"error\":\"NotFound\",\"details\":{\"entity\":\"command\",\"id\":\"snapshot\"}}\n"},
  };
  for (const auto& c : cases) {
    auto r = run_tamctl({"--root", root.path(), c.command});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.command;
    EXPECT_EQ(r.out, c.out) << c.command;
    EXPECT_EQ(r.err, c.err) << c.command;
  }
  EXPECT_EQ(owner.requests(), std::vector<std::string>{"snapshot {}"});
  EXPECT_TRUE(owner_daemons_of(root.path()).empty());
}

// A path reaches the owner exactly as typed, a relative one unresolved. A
// refused dev-only option sends nothing after the readiness probe.
TEST(ClientRoad, PathsReachTheOwnerAsTypedAndRefusalsSendNothing) {
  TempDir root;
  DaemonsOf daemons{root.path()};
  ScriptedOwner owner(root.path());
  auto sent = run_tamctl({"--root", root.path(), "dev.validate_catalog", "catalogs/cat.json"});
  EXPECT_EQ(sent.exit_code, 1);
  EXPECT_EQ(sent.err,
            "{\"error\":\"NotFound\",\"details\":{\"entity\":\"command\",\"id\":\"dev.validate_catalog\"}}\n");
  auto refused = run_tamctl({"--root", root.path(), "fetch_news", "--game", "quon", "--feed", "feed.json"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "{\"error\":\"InvalidArgument\",\"details\":{\"command\":\"fetch_news\",\"message\":\"--feed is "
            "dev-only; refused in production mode\"}}\n");
  EXPECT_EQ(owner.requests(),
            (std::vector<std::string>{"dev.validate_catalog {\"catalog_path\":\"catalogs/cat.json\"}", "list_games"}));
  EXPECT_TRUE(owner_daemons_of(root.path()).empty());
}

}  // namespace
