// The pieces of the readiness wait that need no client: the log excerpt,
// the acknowledgement file reader, the running mark and the client's
// environment.
#include "supervision/readiness_wait.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "instances/instance_records.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "supervision/client_environment.hpp"
#include "supervision/execution_protection.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/reaper.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::supervision {
namespace {

namespace fs = std::filesystem;

// log_excerpt joins words with single spaces, puts ": " in front and cuts the text at a byte
// budget, marking a cut with an ellipsis.
TEST(LogExcerpt, WordsJoinedAndCutAtTheBudget) {
  // "é" is two bytes in UTF-8, so ten of them make twenty bytes.
  const std::string two_bytes = "\u00e9";
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += two_bytes;
  const struct {
    std::string tail;
    std::size_t budget;
    std::string expected;
  } cases[] = {
      {"a\n\n  b", 500, ": a b"}, {ten, 5, ": " + two_bytes + two_bytes + "\u2026"}, {"", 500, ""},
      {" \n\t\u3000", 500, ""},   {"one\u00a0two\r\nthree", 500, ": one two three"}, {"abc def", 3, ": abc\u2026"},
      {"abc", 3, ": abc"},
  };
  // Ten "é" at budget 5 keep two whole characters (4 bytes), since a third would make 6 bytes. The
  // cut falls on a character boundary, and the ellipsis is not counted in the budget. "abc def" at
  // budget 3 keeps "abc" and marks the cut, while "abc" fits exactly and gets no mark. Empty input
  // gives an empty string without the prefix, and so does input that is only whitespace,
  // ideographic space included. A no-break space and CRLF each separate words.
  for (const auto& c : cases) EXPECT_EQ(log_excerpt(c.tail, c.budget), c.expected) << c.tail;
}

TEST(AckRead, OnlyABoundedRegularFileNamedByAUsableNonce) {
  tamctl_test::TempDir dir;
  // The unknown member "extra" is accepted and dropped: the payload keeps only game, channel,
  // version and nonce.
  const std::string ack = R"({"game":"tamsel","channel":"live","version":"v","nonce":"n-1_A","extra":1})";
  // The file name is the nonce followed by ".ack.json", inside the given folder.
  std::ofstream(dir / "n-1_A.ack.json") << ack;
  auto read = ack_read(platform::posix_file_system(), dir.path(), "n-1_A");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (instances::AckPayload{"tamsel", "live", "v", "n-1_A"}));

  // A link to a good acknowledgement, a FIFO that nobody writes, a file
  // past 4 KiB, a member given twice, a missing member.
  fs::create_symlink(dir / "n-1_A.ack.json", dir / "linked.ack.json");
  // A FIFO that nobody writes would block a plain open for reading. The test only finishes if
  // ack_read refuses it.
  ASSERT_EQ(::mkfifo((dir / "fifo.ack.json").c_str(), 0600), 0);
  // Drops the closing brace and adds a 4096-byte "pad" member. The file is still valid JSON but
  // larger than 4 KiB, so only the size limit can refuse it.
  std::ofstream(dir / "big.ack.json") << ack.substr(0, ack.size() - 1) << ",\"pad\":\"" << std::string(4096, 'x')
                                      << "\"}";
  // "game" appears twice with the same value and is still refused.
  std::ofstream(dir / "twice.ack.json")
      << R"({"game":"tamsel","game":"tamsel","channel":"live","version":"v","nonce":"twice"})";
  // This file has no nonce member.
  std::ofstream(dir / "short.ack.json") << R"({"game":"tamsel","channel":"live","version":"v"})";
  // Each of these nonces is a usable file name, so every refusal comes from the file itself;
  // "missing" names no file at all.
  for (const char* nonce : {"linked", "fifo", "big", "twice", "short", "missing"}) {
    EXPECT_FALSE(ack_read(platform::posix_file_system(), dir.path(), nonce)) << nonce;
  }
}

TEST(AckRead, ANonceThatCannotNameAFileIsNeverRead) {
  const struct {
    std::string nonce;
    bool usable;
  } cases[] = {
      {"0a1b-C_d", true}, {"", false},    {"a.b", false},    {"../x", false},
      {"a/b", false},     {"a b", false}, {"\u00e9", false},
  };
  // The accepted case uses letters, digits, '-' and '_'. A dot, slash, space, empty name or
  // non-ASCII character is refused, so "../x" cannot name a file outside the folder.
  for (const auto& c : cases) EXPECT_EQ(nonce_is_file_name(c.nonce), c.usable) << c.nonce;
}

// The running mark and the client's end, each let in at the moment the
// other's record is about to replace the file: however they cross, the
// file keeps the end, as the registry does.
TEST(InstanceMarkRunning, AnEndThatCrossesTheRunningRecordIsWhatTheFileKeeps) {
  const std::string id = "inst-0a1b2c3d-1111-4111-8111-111111111111";
  const struct {
    const char* label;
    bool mark_outside;  // the mark's write is the one interrupted
    RunningMark mark;
  } cases[] = {
      {"the end comes while the running record is written", true, RunningMark::running},
      {"the mark comes while the ended record is written", false, RunningMark::ended},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir root;
    // Wraps the real file system so that a hook can run just before a chosen rename.
    platform::FaultFileSystem files(platform::posix_file_system());
    const platform::Services services = tamctl_test::real_services_with({.files = &files});
    auto state = std::make_shared<owner_state::SharedOwnerState>(owner_state::OwnerState("epoch-1"));
    auto supervisor = supervisor_new(services, root.path(), state, SupervisorMode::production);
    InstanceRecord record;
    record.instance_id = id;
    record.pid = 4242;
    record.game = "tamsel";
    record.channel = "live";
    record.status = "starting";
    // The record enters the registry and is published as "starting" before either side runs.
    state->lock()->live_instances.emplace(id, record);
    ASSERT_TRUE(instance_record_publish(files, root.path(), record));

    ReaperContext reaper{.services = services};
    reaper.data_root = root.path();
    reaper.instance_id = id;
    reaper.owner_state = state;
    reaper.tables = supervisor->tables;
    reaper.ready = new_flag();
    reaper.ready->store(true);  // confirmed just before the mark: a clean end is "stopped"
    std::optional<RunningMark> mark;
    // Asserts that the mark succeeded and keeps the mark it reported.
    auto run_mark = [&] {
      auto marked = instance_mark_running(*supervisor, id);
      ASSERT_TRUE(marked) << c.label;
      mark = *marked;
    };
    // Exit code 0 with ready set is a clean end. The reaper context is moved out, so run_end can
    // run only once per case.
    auto run_end = [&] { child_exit_finalize(0, std::move(reaper)); };
    // The hook runs the other side to completion just before the outer side renames its temporary
    // file of this id into place. mark_outside picks which side is the outer one.
    files.before(fmt::format("rename {}/instances/{}.json.tmp.", root.path(), id),
                 c.mark_outside ? std::function<void()>(run_end) : std::function<void()>(run_mark));
    if (c.mark_outside) {
      run_mark();
    } else {
      run_end();
    }

    // An end that lands inside the mark's write still lets the mark report running. A mark that
    // lands inside the end's write reports ended.
    EXPECT_EQ(mark, c.mark) << c.label;
    std::ifstream in(fmt::format("{}/instances/{}.json", root.path(), id), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto saved = instances::instance_record_read_json(text.str());
    ASSERT_TRUE(saved) << c.label;
    // Either way, both the file and the registry hold "stopped".
    EXPECT_EQ(saved->status, "stopped") << c.label;
    EXPECT_EQ(state->lock()->live_instances.at(id).status, "stopped") << c.label;
  }
}

// client_environment keeps only allowlisted owner variables, in the owner's order, and then
// appends the launch variables.
TEST(ClientEnvironment, TheOwnersAllowlistThenTheLaunchVariables) {
  const std::vector<platform::EnvironmentVariable> owner = {
      {"PATH", "/usr/bin"},
      {"LD_PRELOAD", "x.so"},
      {"HOME", "/home/u"},
      {"JAVA_TOOL_OPTIONS", "-X"},
      {"JDK_JAVA_OPTIONS", "-X"},
      {"_JAVA_OPTIONS", "-X"},
      {"CLASSPATH", "/cp"},
      {"LD_LIBRARY_PATH", "/lib"},
      {"LC_CTYPE", "C.UTF-8"},
      {"LANG", "C"},
      {"TZ", "UTC"},
      {"USER", "u"},
      {"DISPLAY", ":0"},
      {"WAYLAND_DISPLAY", "w"},
      {"XDG_RUNTIME_DIR", "/run/u"},
      {"TMPDIR", "/tmp"},
      {"SSH_AUTH_SOCK", "/s"},
      {"TAMSEL_LAUNCH_NONCE", "forged"},
      {"LCX", "no"},
  };
  const std::vector<platform::EnvironmentVariable> launch = {{"TAMSEL_LAUNCH_NONCE", "n"},
                                                             {"TAMSEL_LAUNCH_GAME", "tamsel"}};
  // Loader, Java option, classpath and SSH agent variables are dropped. So is the owner's forged
  // TAMSEL_LAUNCH_NONCE, which leaves the launch's value as the only one. "LCX" is dropped
  // although LC_CTYPE is kept.
  EXPECT_EQ(client_environment(owner, launch), (std::vector<platform::EnvironmentVariable>{
                                                   {"PATH", "/usr/bin"},
                                                   {"HOME", "/home/u"},
                                                   {"LC_CTYPE", "C.UTF-8"},
                                                   {"LANG", "C"},
                                                   {"TZ", "UTC"},
                                                   {"USER", "u"},
                                                   {"DISPLAY", ":0"},
                                                   {"WAYLAND_DISPLAY", "w"},
                                                   {"XDG_RUNTIME_DIR", "/run/u"},
                                                   {"TMPDIR", "/tmp"},
                                                   {"TAMSEL_LAUNCH_NONCE", "n"},
                                                   {"TAMSEL_LAUNCH_GAME", "tamsel"},
                                               }));
}

TEST(ExecutionProtection, TheLineOfThisHost) {
  // The id is cut to its first eight characters: "inst-0a1b2c3d-1111" becomes "inst-0a1". Then
  // come the platform, three flags, and the residuals as a quoted list.
  EXPECT_EQ(execution_protection_line("inst-0a1b2c3d-1111", "linux", execution_protection_report("linux")),
            "launch inst-0a1 execution protection on linux: sealed_jar_inputs=true sealed_runtime=false "
            "owner_independent_transport=true residuals=[\"runtime executable and libraries are not sealed: same-user "
            "chmod+modify between the final re-verification and exec (or a library swap before the JVM loads it) is "
            "not covered\"]");
  // A platform name with no report gets exactly one residual, which says it has no guarantees.
  EXPECT_EQ(execution_protection_report("plan9").residuals,
            std::vector<std::string>{"unsupported platform 'plan9': no execution guarantees"});
}

}  // namespace
}  // namespace launcher_core::supervision
