// The real binary: streams, exit codes and the roads that need no owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using tamctl_test::run_tamctl;
using tamctl_test::RunOptions;
using tamctl_test::TamctlProcess;

// The exact text printed for a missing subcommand; later tests reuse it to check stderr output.
const std::string kNoCommand = "No command specified. Use --help for usage.\n";

TEST(Process, NoSubcommandAsksForOne) {
  // The first element is spelled out as a vector so the other braced lists deduce to the same
  // type; global options alone still count as no command.
  for (auto args : {std::vector<std::string>{}, {"--json"}, {"--dev", "--root", "some/root"}}) {
    auto r = run_tamctl(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNoCommand);
  }
}

// Each case is a parse failure: an unknown flag at top level or after a subcommand, an unknown
// subcommand, and a value one past the range that the message itself states (4294967296 against
// 0..=4294967295).
TEST(Process, ParserTextGoesToStandardErrorWithExitTwo) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus"},
       "error: unexpected argument '--bogus' found\n\nUsage: tamctl [OPTIONS] [COMMAND]\n\n"
       "For more information, try '--help'.\n"},
      {{"bogus", "--tamsel-instance"},
       "error: the subcommand 'bogus' wasn't recognized\n\nUsage: tamctl [OPTIONS] [COMMAND]\n\n"
       "For more information, try '--help'.\n"},
      {{"list_games", "--daemon"},
       "error: unexpected argument '--daemon' found\n\nUsage: tamctl list_games [OPTIONS]\n\n"
       "For more information, try '--help'.\n"},
      {{"install_update", "--public_key", "K"},
       "error: unexpected argument '--public_key' found\n\nUsage: tamctl install_update [OPTIONS] --game <GAME> "
       "--channel <CHANNEL>\n\nFor more information, try '--help'.\n"},
      {{"set_settings", "--poll-minutes", "4294967296"},
       "error: invalid value '4294967296' for '--poll-minutes <POLL_MINUTES>': 4294967296 is not in 0..=4294967295\n\n"
       "Usage: tamctl set_settings [OPTIONS] [SETTINGS_JSON_POSITIONAL]\n\nFor more information, try '--help'.\n"},
  };
  for (const auto& c : cases) {
    auto r = run_tamctl(c.args);
    // Streaming the first argument names the failing case in the assertion output.
    EXPECT_EQ(r.exit_code, 2) << c.args.front();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Help counts as a parse exit: it goes to stderr with exit 2, for the top level, for a subcommand
// and after a global flag.
TEST(Process, HelpIsPrintedOnStandardErrorWithExitTwo) {
  for (auto args : {std::vector<std::string>{"--help"}, {"list_games", "--help"}, {"--dev", "watch", "--help"}}) {
    auto r = run_tamctl(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("  Print help\n")) << r.err;
    // Combined with the check above, this shows the help ends in exactly one newline, with no
    // blank line after it.
    EXPECT_FALSE(r.err.ends_with("\n\n"));
  }
  auto top = run_tamctl({"--help"});
  EXPECT_TRUE(
      top.err.starts_with("Headless CLI harness for Tamsel Games Launcher\n\nUsage: tamctl [OPTIONS] [COMMAND]\n"));
  // The top-level help must not list the hyphenated spelling "list-games".
  EXPECT_EQ(top.err.find("list-games"), std::string::npos);
}

// Arguments for one operator tool, paired with the exact JSON refusal it must print on stderr.
struct OperatorTool {
  std::vector<std::string> args;
  std::string refusal;
};

// The keygen case is invoked as "dev-keygen", yet the refusal names "dev.keygen", so the refusal
// reports the dotted command name.
const OperatorTool kOperatorTools[] = {
    {{"dev.kms_sign", "f.json", "--role", "catalog", "--key-id", "k"},
     "{\"error\":\"DevCommandRefused\",\"details\":{\"command\":\"dev.kms_sign\",\"reason\":\"signing is an "
     "operator/CI procedure; it never runs in production mode\"}}\n"},
    {{"dev-keygen"},
     "{\"error\":\"DevCommandRefused\",\"details\":{\"command\":\"dev.keygen\",\"reason\":\"key generation is a "
     "dev-only fixture tool; production keys come from the human ceremony (docs/key-ceremony.md)\"}}\n"},
    {{"dev.embed_seed", "--staged", "d"},
     "{\"error\":\"DevCommandRefused\",\"details\":{\"command\":\"dev.embed_seed\",\"reason\":\"seed embedding is "
     "an operator procedure; it never runs in production mode (docs/release-signing.md)\"}}\n"},
    {{"dev.sign_release", "--artifacts", "d", "--platform", "windows"},
     "{\"error\":\"DevCommandRefused\",\"details\":{\"command\":\"dev.sign_release\",\"reason\":\"credentialed "
     "signing is an operator procedure; it never runs in production mode (docs/release-signing.md)\"}}\n"},
    {{"dev.publish_production", "--catalog", "a:b", "--key-id", "k"},
     "{\"error\":\"DevCommandRefused\",\"details\":{\"command\":\"dev.publish_production\",\"reason\":"
     "\"credentialed publishing is an operator procedure; it never runs in production mode "
     "(docs/publish-runbook.md)\"}}\n"},
};

// The child environment carries no dev-mode variable unless a test sets one, so without --dev each
// tool runs in production mode: exit 1, nothing on stdout.
TEST(Process, EveryOperatorToolRefusesInProductionMode) {
  for (const auto& tool : kOperatorTools) {
    auto r = run_tamctl(tool.args);
    EXPECT_EQ(r.exit_code, 1) << tool.args.front();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tool.refusal);
  }
}

// Dev mode is observable through an operator tool: refused outside it,
// run inside it (a test key bundle on standard output).
TEST(Process, DevModeVariableCountsOnlyWhenExactlyOne) {
  // Only the exact value "1" turns dev mode on through the variable; "true", "01", padded values,
  // an empty value and an unset variable do not. The --dev flag turns it on even with "0".
  const struct {
    std::optional<std::string> value;
    bool dev_flag;
    bool dev_mode;
  } cases[] = {
      {"1", false, true},           {"true", false, false}, {"01", false, false},
      {" 1", false, false},         {"1 ", false, false},   {"", false, false},
      {std::nullopt, false, false}, {"0", true, true},      {std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    RunOptions options;
    // A nullopt value makes child_environment remove the variable, so "unset" really means absent
    // rather than empty.
    options.env["TAMSEL_DEV_MODE"] = c.value;
    std::vector<std::string> args{"dev.keygen"};
    if (c.dev_flag) args.push_back("--dev");
    auto r = run_tamctl(args, options);
    EXPECT_EQ(r.exit_code, c.dev_mode ? 0 : 1);
    EXPECT_EQ(r.out.starts_with("{\"test_only\":true,"), c.dev_mode) << r.out;
    bool refused = r.err.starts_with("{\"error\":\"DevCommandRefused\"");
    EXPECT_EQ(refused, !c.dev_mode) << "TAMSEL_DEV_MODE=" << c.value.value_or("<unset>") << " " << r.err;
  }
}

// The monitor argument is honoured wherever it appears, even after an unknown flag or --help. The
// exit code is 1 and the output is the monitor's, not the parser's exit 2.
TEST(Process, InstanceMonitorArgumentWinsBeforeParsing) {
  const std::string kNotSupported =
      "instance log monitor failed: Io(\"instance log monitor is not supported on this platform\")\n";
  const std::string kSpec =
      R"({"instance_id":"a","log_dir":"/l","tail_path":"/l/t","exit_path":"/l/e","monitor_path":"/l/m"})";
  const struct {
    std::vector<std::string> args;
    std::string err_prefix;
    bool exact;
  } cases[] = {
      {{"--tamsel-instance-monitor", kSpec}, kNotSupported, true},
      {{"list_games", "--bogus", "--tamsel-instance-monitor", kSpec}, kNotSupported, true},
      {{"--help", "--tamsel-instance-monitor", kSpec}, kNotSupported, true},
      {{"--tamsel-instance-monitor", R"({"instance_id":"a"})"},
       "instance log monitor failed: Io(\"monitor spec decode failed: missing field `log_dir` at line 1 column 19\")\n",
       true},
      {{"dev.keygen", "--tamsel-instance-monitor"},
       "instance log monitor failed: Io(\"monitor spec decode failed: EOF while parsing a value",
       false},
  };
  // When the flag has no value, the decode error's full wording is not pinned; only its prefix and
  // its closing `")` plus a newline are checked.
  for (const auto& c : cases) {
    auto r = run_tamctl(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    if (c.exact) {
      EXPECT_EQ(r.err, c.err_prefix);
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
      EXPECT_TRUE(r.err.ends_with("\")\n")) << r.err;
    }
  }
}

// Writes to /dev/full fail, and each of these runs writes to stderr. The process must exit with
// 101 rather than die from a signal.
TEST(Process, AFailedWriteEndsWithExitCode101) {
  RunOptions full;
  full.stderr_path = "/dev/full";
  for (auto args : {std::vector<std::string>{}, {"--help"}, {"dev.keygen"}, {"--tamsel-instance-monitor", "{}"}}) {
    auto r = run_tamctl(args, full);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.signal, 0);
  }
  // Output that never touches standard output is unaffected by it being full.
  RunOptions full_out;
  // The no-command message goes only to stderr, so a full stdout leaves its exit 2 and its text
  // intact.
  full_out.stdout_path = "/dev/full";
  auto r = run_tamctl({}, full_out);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, kNoCommand);
}

// A closed pipe fails the write instead of killing the process.
TEST(Process, ABrokenPipeIsAFailedWriteNotASignal) {
  // The read end is closed before the spawn, so the child's first stderr write hits a pipe with no
  // reader.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  TamctlProcess process({}, {.stderr_fd = fds[1]});
  ::close(fds[1]);
  EXPECT_EQ(process.wait(), 101);
  EXPECT_EQ(process.signal(), 0);
}

// The dispatch thread is caught while it blocks writing to a full pipe.
TEST(Process, TheAsyncMainRunsOnTheNamedDispatchThread) {
  // The pipe is filled in non-blocking mode so that the child's first stderr write blocks. That
  // keeps its threads alive long enough to be listed.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, 'x');
  std::size_t filled = 0;
  while (true) {
    ssize_t n = ::write(fds[1], filler.data(), filler.size());
    // A 4096-byte write fails once less than that much room is left, which is why the byte-by-byte
    // top-up follows.
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Only whole bytes fit; top the pipe up byte by byte so no write can pass.
  while (::write(fds[1], "x", 1) == 1) ++filled;
  ::fcntl(fds[1], F_SETFL, 0);

  TamctlProcess process({}, {.stderr_fd = fds[1]});
  ::close(fds[1]);
  std::vector<std::string> names;
  const auto count_of = [&](const char* name) { return std::count(names.begin(), names.end(), name); };
  // A thread the dispatch thread starts bears its name until it names
  // itself.
  EXPECT_TRUE(tamctl_test::eventually([&] {
    names = process.thread_names();
    // Exactly one thread may carry the dispatch name.
    return count_of("tamctl-dispatch") == 1;
  }));
  // One worker starts with the runtime, before the async main can print;
  // only the owner role starts more, as connections arrive.
  EXPECT_TRUE(tamctl_test::eventually([&] {
    names = process.thread_names();
    return count_of("tamctl-worker") >= 1;
  }));
  // Once any worker has appeared, exactly one must exist.
  EXPECT_EQ(count_of("tamctl-worker"), 1);

  // Reading unblocks the child; read returns 0 once the child exits, because the test closed its
  // own write end after spawning.
  std::string drained;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    drained.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  EXPECT_EQ(process.wait(), 2);
  // The first `filled` bytes are the test's filler; everything after them must be exactly the
  // no-command text.
  EXPECT_EQ(drained.substr(filled), kNoCommand);
}

// The daemon road, with and without a subcommand, is daemon_test.cpp. A
// client command is answered by the owner the first client started: the
// refusal of a dev command comes from an owner in production mode.
TEST(Process, ClientCommandsTakeTheClientRoad) {
  tamctl_test::TempDir root;
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out_start;
    std::string err;
  } cases[] = {
      {{"list_games"}, 0, "{\"games\":[", ""},
      {{"resolve-runtime", "--descriptor", "d"},
       1,
       "",
       "{\"error\":\"DevCommandRefused\",\"details\":{\"command\":\"dev.resolve_runtime\",\"reason\":\"dev "
       "diagnostics disabled in production mode; require explicit --dev mode\"}}\n"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // Every command runs against a fresh temporary root, placed before the subcommand as a global
    // option.
    args.insert(args.begin(), {"--root", root.path()});
    auto r = run_tamctl(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out_start)) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
  // Owners started by the client keep running after it exits, so they are killed here while the
  // root path is still known.
  tamctl_test::stop_owner_daemons(root.path());
}

}  // namespace
