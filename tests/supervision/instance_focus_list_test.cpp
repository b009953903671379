// Focus and list over the owner's registry and the live table: what a
// finished, replaced or unidentifiable client answers, and the order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "supervised_owner.hpp"
#include "supervision/process_presence.hpp"
#include "support/spawned_child.hpp"

namespace launcher_core::supervision {
namespace {

using namespace test_owner;
using protocol::CoreError;
using protocol::FocusInstanceResponse;
using protocol::InstanceSummary;

// Windows that each client pid may have: focusable, with a title.
struct FakeWindows {
  // A pid with no entry here has no window, so focusing it fails and reading its title gives
  // nothing.
  std::map<std::uint32_t, std::string> titles;
  // Every pid that focus was tried on, in call order, whether or not it had a window, so a test
  // can see which clients reached the window call.
  std::vector<std::uint32_t> focused;
  // Starts from the system's ops and replaces only focus and title; the lambdas capture this, so
  // the FakeWindows must outlive any use of the returned ops.
  WindowOps ops() {
    WindowOps windows = system_window_ops();
    windows.focus_by_pid = [this](std::uint32_t pid) {
      focused.push_back(pid);
      return titles.contains(pid);
    };
    windows.title_by_pid = [this](std::uint32_t pid) -> std::optional<std::string> {
      if (auto it = titles.find(pid); it != titles.end()) return it->second;
      return std::nullopt;
    };
    return windows;
  }
};

// Channel, profile and digest are fixed or built from the id ("digest-" + id), so a summary made
// the same way in a test compares field by field.
InstanceRecord record_of(const std::string& id, const std::string& game, std::uint32_t pid, const std::string& status,
                         std::optional<ProcessIdentity> identity) {
  InstanceRecord record;
  record.instance_id = id;
  record.pid = pid;
  record.game = game;
  record.channel = "live";
  record.profile = "main";
  record.version_digest = "digest-" + id;
  record.status = status;
  record.set_identity(identity);
  return record;
}

// Keeps the pid and every other field but moves the start time by one nanosecond, giving an
// identity the running process no longer matches, as a reused pid would.
ProcessIdentity shifted(ProcessIdentity identity) {
  identity.process_start_time_nanos += 1;
  return identity;
}

// Members start in declaration order, so a and b are running before their identities are read;
// value() throws if the probe finds no identity.
struct Clients {
  tamctl_test::SpawnedChild a = tamctl_test::SpawnedChild::start({"sleep", "30"});
  tamctl_test::SpawnedChild b = tamctl_test::SpawnedChild::start({"sleep", "30"});
  ProcessIdentity a_id = current_identity(platform::system_process_probe(), a.pid()).value();
  ProcessIdentity b_id = current_identity(platform::system_process_probe(), b.pid()).value();
};

TEST(Focus, OnlyAClientStillItsOwnProcessIsFocused) {
  Owner owner;
  Clients clients;
  FakeWindows windows;
  // Both clients have windows, so any case that is not focused was refused on its identity, not
  // for lack of a window.
  windows.titles = {{clients.a.pid(), "A"}, {clients.b.pid(), "B"}};
  supervisor_set_window_ops(*owner.supervisor, windows.ops());
  owner.record_instance(record_of("inst-same", "tamsel", clients.a.pid(), "running", clients.a_id));
  owner.record_instance(record_of("inst-replaced", "tamsel", clients.b.pid(), "running", shifted(clients.b_id)));
  // Same live pid as inst-replaced's client, but with no identity there is nothing to check it
  // against.
  owner.record_instance(record_of("inst-unidentified", "tamsel", clients.b.pid(), "running", std::nullopt));
  // A live entry speaks for its client over the record.
  owner.record_instance(record_of("inst-live", "tamsel", 1, "starting", std::nullopt));
  // The record for inst-live says pid 1 with no identity; this live entry supplies b's pid and
  // matching identity.
  owner.supervisor->tables->live_instances.with([&](auto& live) {
    live.emplace("inst-live", LiveInstance{clients.b_id, "main", {}, new_flag(), clients.b.pid()});
  });
  owner.supervisor->tables->exited_instances.with([](auto& exited) {
    // inst-ended has an exit entry but no record, and still answers "not focused" rather than
    // NotFound.
    exited.emplace("inst-ended", InstanceExit{"", 0, ExitOutcome::stopped});
  });

  const struct {
    std::string id;
    bool focused;
  } cases[] = {{"inst-same", true},
               {"inst-replaced", false},
               {"inst-unidentified", false},
               {"inst-live", true},
               {"inst-ended", false}};
  for (const auto& c : cases) {
    auto answer = owner.supervisor->focus_instance(c.id);
    ASSERT_TRUE(answer) << c.id << ": " << answer.error().display();
    EXPECT_EQ(*answer, (FocusInstanceResponse{c.id, c.focused})) << c.id;
  }
  // Only a, then b through inst-live, reach the focus call, so the refused cases were turned away
  // before any window was asked.
  EXPECT_EQ(windows.focused, (std::vector<std::uint32_t>{clients.a.pid(), clients.b.pid()}));
  // An id found in neither the registry nor the tables is an error, not an unfocused answer.
  EXPECT_EQ(owner.supervisor->focus_instance("inst-unknown").error(),
            CoreError(CoreError::NotFound{"instance", "inst-unknown"}));
}

TEST(List, SortedByIdWithTheStatusTheProcessStillBearsOut) {
  Owner owner;
  Clients clients;
  FakeWindows windows;
  windows.titles = {{clients.a.pid(), "A"}, {clients.b.pid(), "B"}};
  supervisor_set_window_ops(*owner.supervisor, windows.ops());
  // Identified while alive, then killed, so inst-e carries an identity whose process is gone.
  auto gone = tamctl_test::SpawnedChild::start({"sleep", "30"});
  const auto gone_id = owner.identity_now(gone.pid()).value();
  gone.kill();

  owner.record_instance(record_of("inst-d", "tamsel", clients.a.pid(), "running", std::nullopt));
  owner.record_instance(record_of("inst-b", "tamsel", clients.a.pid(), "running", clients.a_id));
  owner.record_instance(record_of("inst-a", "tamsel", clients.b.pid(), "crashed", clients.b_id));
  owner.record_instance(record_of("inst-c", "tamsel", clients.b.pid(), "running", shifted(clients.b_id)));
  owner.record_instance(record_of("inst-e", "quon", gone.pid(), "starting", gone_id));
  // Records at pid 1; the live entries below decide for them: inst-b2 with b's identity, inst-b3
  // with a shifted one.
  owner.record_instance(record_of("inst-b2", "tamsel", 1, "starting", std::nullopt));
  owner.record_instance(record_of("inst-b3", "tamsel", 1, "running", std::nullopt));
  owner.supervisor->tables->live_instances.with([&](auto& live) {
    live.emplace("inst-b2", LiveInstance{clients.b_id, "main", {}, new_flag(), clients.b.pid()});
    live.emplace("inst-b3", LiveInstance{shifted(clients.b_id), "main", {}, new_flag(), clients.b.pid()});
  });

  auto summary = [](std::string id, std::string game, std::uint32_t pid, std::string status,
                    std::optional<std::string> title) {
    return InstanceSummary{id, game, "live", "main", pid, status, "digest-" + id, title};
  };
  auto all = owner.supervisor->list_instances(std::nullopt);
  ASSERT_TRUE(all) << all.error().display();
  // Ordered by id, not by insertion, so "inst-b2" follows "inst-b". "crashed" stays as recorded, a
  // matching identity keeps its status and reads a title, and a shifted identity or a dead process
  // gives "unknown". The summary pid stays the record's, even where the live entry's process
  // supplied the title.
  EXPECT_EQ(all->instances, (std::vector<InstanceSummary>{
                                summary("inst-a", "tamsel", clients.b.pid(), "crashed", std::nullopt),
                                summary("inst-b", "tamsel", clients.a.pid(), "running", "A"),
                                summary("inst-b2", "tamsel", 1, "starting", "B"),
                                summary("inst-b3", "tamsel", 1, "unknown", std::nullopt),
                                summary("inst-c", "tamsel", clients.b.pid(), "unknown", std::nullopt),
                                // Without an identity nothing can be checked, and no title read.
                                summary("inst-d", "tamsel", clients.a.pid(), "running", std::nullopt),
                                summary("inst-e", "quon", gone.pid(), "unknown", std::nullopt),
                            }));
  EXPECT_EQ(owner.supervisor->list_instances(std::string("quon"))->instances,
            (std::vector<InstanceSummary>{summary("inst-e", "quon", gone.pid(), "unknown", std::nullopt)}));
  // The game filter compares exactly, so "Quon" matches nothing.
  EXPECT_TRUE(owner.supervisor->list_instances(std::string("Quon"))->instances.empty());
}

}  // namespace
}  // namespace launcher_core::supervision
