// The client road of the real binary: a client command finds the owner, or
// starts it as a detached daemon, and prints its answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using tamctl_test::owner_daemons_of;
using tamctl_test::run_tamctl;
using tamctl_test::stop_owner_daemons;
using tamctl_test::TempDir;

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
  const std::string expected_start =
      "{\"error\":\"IpcError\",\"details\":{\"message\":\"timed out after 5s waiting for "
      "active core owner at " +
      root +
      "; a discovery record is there but this client refuses it; owner-ipc.json "
      "refused (is a symbolic link); ";
  EXPECT_TRUE(r.err.starts_with(expected_start)) << r.err;
  EXPECT_EQ(r.err.find("never published"), std::string::npos) << r.err;
  EXPECT_EQ(tamctl_test::read_text(dir / "planted.json"), "{}");
}

// A scripted owner (fake_owner.py) publishing in `root`, running until the
// object goes.
tamctl_test::SpawnedChild start_scripted_owner(const std::string& root) {
  auto owner = tamctl_test::SpawnedChild::start({"/usr/bin/python3", TAMCTL_FAKE_OWNER, root, "public"});
  EXPECT_TRUE(tamctl_test::eventually([&] { return std::filesystem::exists(root + "/owner-ipc.json"); }));
  return owner;
}

// An owner that answers within the first wait is used as it is: the client
// proves it, asks it, prints the answer and starts nothing.
TEST(ClientRoad, ARunningOwnerIsUsedWithoutStartingAnother) {
  TempDir root;
  DaemonsOf daemons{root.path()};
  auto owner = start_scripted_owner(root.path());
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
  // Each client probes readiness once (before it would start an owner; its
  // session holds the owner that answered) and then sends its command.
  EXPECT_EQ(tamctl_test::read_text(root / "requests.log"), "list_games\nlist_games\nlist_games\nsnapshot\n");
  EXPECT_TRUE(owner_daemons_of(root.path()).empty());
}

// A path reaches the owner exactly as typed, a relative one unresolved. A
// refused dev-only option sends nothing after the readiness probe.
TEST(ClientRoad, PathsReachTheOwnerAsTypedAndRefusalsSendNothing) {
  TempDir root;
  DaemonsOf daemons{root.path()};
  auto owner = start_scripted_owner(root.path());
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
  EXPECT_EQ(tamctl_test::read_text(root / "params.log"),
            "list_games {}\ndev.validate_catalog {\"catalog_path\":\"catalogs/cat.json\"}\nlist_games {}\n");
  EXPECT_TRUE(owner_daemons_of(root.path()).empty());
}

}  // namespace
