// Client log files, the pump that fills them and the in-memory tail.
#include "supervision/client_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/child_process.hpp"
#include "supervision/client_log_pump.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::supervision {
namespace {

namespace fs = std::filesystem;

// Read as binary so the bytes, including replacement characters, compare exactly.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a pump over what `script` writes on its standard output, on this
// thread; the log file's text and the tail's text.
std::pair<std::string, std::string> pump_output(const std::string& script) {
  // The log file lands in dir/logs/client.log; the pump reads the child's piped output until it
  // closes, so both texts are complete before the child is reaped.
  tamctl_test::TempDir dir;
  platform::ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  // PATH is set so the scripts can find head and tr.
  spec.environment = {{"PATH", "/usr/bin:/bin"}};
  spec.stdout_stream = platform::ChildStream::pipe();
  auto child = platform::Child::spawn(spec);
  EXPECT_TRUE(child) << child.error().message();
  const platform::Services services = tamctl_test::real_services();
  auto log = std::make_shared<LockedClientLog>(client_log_config(services, dir / "logs", "client"));
  auto tail = std::make_shared<LogTail>();
  client_log_pump({child->take_stdout(), log, tail, std::make_shared<PumpDrain>(), "inst-0a1b2c3d", services.clock});
  (void)child->reap();
  return {read_file(dir / "logs/client.log"), tail->text()};
}

// Trailing carriage returns are stripped, a last line with no newline still ends with one in the
// file, and the tail joins lines with "\n".
TEST(ClientLogPump, CutsBoundsAndCleansLines) {
  // The 65,536 bytes a cut line keeps, with "[...truncated]" after them.
  const std::string kept(65'536, 'a');
  const struct {
    std::string script;
    std::string file;
    std::string tail;
  } cases[] = {
      {"printf 'abc\\r\\r\\n'", "abc\n", "abc"},
      {"printf '\\r\\n'", "\n", ""},
      {"printf 'one\\ntwo'", "one\ntwo\n", "one\ntwo"},
      {"printf 'token=abc\\n'", "token=***\n", "token=***"},
      // Content of 65,535 bytes fits with its newline; 65,536 does not.
      {"head -c 65535 /dev/zero | tr '\\000' a; echo", std::string(65'535, 'a') + "\n", std::string(65'535, 'a')},
      {"head -c 65536 /dev/zero | tr '\\000' a; echo; echo end", kept + "[...truncated]\nend\n", "end"},
      {"head -c 70000 /dev/zero | tr '\\000' a; echo; echo end", kept + "[...truncated]\nend\n", "end"},
      {"printf 'x\\377y\\n'", "x\xef\xbf\xbdy\n", "x\xef\xbf\xbdy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto [file, tail] = pump_output(c.script);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(tail, c.tail);
  }
}

TEST(LogTail, KeepsTheNewestWithinItsBounds) {
  const struct {
    std::size_t lines;
    std::size_t length;
    std::size_t kept;
  } cases[] = {
      {200, 1, 200},
      {201, 1, 200},
      {20, 4'000, 16},  // 16 × 4,001 ≤ 65,536 < 17 × 4,001
      {1, 65'536, 0},   // a line with its newline over the bound evicts itself
  };
  for (const auto& c : cases) {
    LogTail tail;
    std::string expected;
    for (std::size_t i = 0; i < c.lines; ++i) {
      // Each line gets the next letter, so the result shows both which lines were kept and their
      // order.
      std::string line(c.length, static_cast<char>('a' + i % 26));
      tail.push(line);
      // The expected text is the last `kept` lines joined with "\n"; with kept 0 no line qualifies
      // and it stays empty.
      if (i >= c.lines - c.kept) expected += (expected.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(tail.text(), expected) << c.lines << " x " << c.length;
  }
}

TEST(ClientLogAppend, RotatesAtTheBoundAndPrunesOldRotations) {
  tamctl_test::TempDir dir;
  platform::ManualClock clock;  // 1,700,000,000 s
  ClientLogConfig config = client_log_config(tamctl_test::real_services_with(clock), dir / "logs", "client");
  // A 100-byte bound; each append adds the text plus a newline, so 39 'x' are 40 bytes.
  config.rotate_bytes = 100;
  ASSERT_TRUE(client_log_append(config, std::string(39, 'x')));  // 40 bytes
  // Times as the manual clock tells them: 31 days before its now is old.
  const auto now = fs::file_time_type::clock::from_sys(clock.now_system());
  const auto old = now - std::chrono::hours(24 * 31);
  for (const char* name : {"client.1.log", "client-old.log", "client.2.log"}) {
    std::ofstream(dir / ("logs/" + std::string(name))) << "old";
    fs::last_write_time(dir / ("logs/" + std::string(name)), old);
  }
  // client.2.log is made 29 days old while the others stay at 31, to fall on the kept side of the
  // pruning age.
  fs::last_write_time(dir / "logs/client.2.log", now - std::chrono::hours(24 * 29));

  // 40 + 59 + 1 reaches the bound: the current file is rotated first.
  ASSERT_TRUE(client_log_append(config, std::string(59, 'y')));
  // The rotated file is named after the clock's now in milliseconds: 1,700,000,000 s becomes
  // 1700000000000.
  EXPECT_EQ(read_file(dir / "logs/client.1700000000000.log"), std::string(39, 'x') + "\n");
  EXPECT_EQ(read_file(dir / "logs/client.log"), std::string(59, 'y') + "\n");
  // Pruning removed client.1.log at 31 days but kept client.2.log at 29 days, and kept
  // client-old.log even at 31 days.
  EXPECT_FALSE(fs::exists(dir / "logs/client.1.log"));
  EXPECT_TRUE(fs::exists(dir / "logs/client.2.log"));
  EXPECT_TRUE(fs::exists(dir / "logs/client-old.log"));

  // One byte below the bound: no rotation; the current file stays however
  // old it is.
  fs::last_write_time(dir / "logs/client.log", old);
  // 60 bytes plus 39 is 99, below 100, so the old current file is appended to and not rotated.
  ASSERT_TRUE(client_log_append(config, std::string(38, 'z')));
  EXPECT_EQ(read_file(dir / "logs/client.log"), std::string(59, 'y') + "\n" + std::string(38, 'z') + "\n");
}

TEST(ClientLogAppend, ALinkAsTheCurrentFileIsRefused) {
  tamctl_test::TempDir dir;
  fs::create_directories(dir / "logs");
  std::ofstream(dir / "target") << "keep";
  // The current log name is a symlink to a file outside the log directory.
  fs::create_symlink(dir / "target", dir / "logs/client.log");
  auto appended = client_log_append(client_log_config(tamctl_test::real_services(), dir / "logs", "client"), "line");
  ASSERT_FALSE(appended);
  // The append fails and the link's target keeps its content.
  EXPECT_EQ(read_file(dir / "target"), "keep");
}

}  // namespace
}  // namespace launcher_core::supervision
