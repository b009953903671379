// The pieces of the readiness wait that need no client: the log excerpt,
// the acknowledgement file reader and the client's environment.
#include "supervision/readiness_wait.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "supervision/client_environment.hpp"
#include "supervision/execution_protection.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::supervision {
namespace {

namespace fs = std::filesystem;

TEST(LogExcerpt, WordsJoinedAndCutAtTheBudget) {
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
  for (const auto& c : cases) EXPECT_EQ(log_excerpt(c.tail, c.budget), c.expected) << c.tail;
}

TEST(AckRead, OnlyABoundedRegularFileNamedByAUsableNonce) {
  tamctl_test::TempDir dir;
  const std::string ack = R"({"game":"tamsel","channel":"live","version":"v","nonce":"n-1_A","extra":1})";
  std::ofstream(dir / "n-1_A.ack.json") << ack;
  auto read = ack_read(platform::posix_file_system(), dir.path(), "n-1_A");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (supervise::AckPayload{"tamsel", "live", "v", "n-1_A"}));

  // A link to a good acknowledgement, a FIFO that nobody writes, a file
  // past 4 KiB, a member given twice, a missing member.
  fs::create_symlink(dir / "n-1_A.ack.json", dir / "linked.ack.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.ack.json").c_str(), 0600), 0);
  std::ofstream(dir / "big.ack.json") << ack.substr(0, ack.size() - 1) << ",\"pad\":\"" << std::string(4096, 'x')
                                      << "\"}";
  std::ofstream(dir / "twice.ack.json")
      << R"({"game":"tamsel","game":"tamsel","channel":"live","version":"v","nonce":"twice"})";
  std::ofstream(dir / "short.ack.json") << R"({"game":"tamsel","channel":"live","version":"v"})";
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
  for (const auto& c : cases) EXPECT_EQ(nonce_is_file_name(c.nonce), c.usable) << c.nonce;
}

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
  EXPECT_EQ(execution_protection_line("inst-0a1b2c3d-1111", "linux", execution_protection_report("linux")),
            "launch inst-0a1 execution protection on linux: sealed_jar_inputs=true sealed_runtime=false "
            "owner_independent_transport=true residuals=[\"runtime executable and libraries are not sealed: same-user "
            "chmod+modify between the final re-verification and exec (or a library swap before the JVM loads it) is "
            "not covered\"]");
  EXPECT_EQ(execution_protection_report("plan9").residuals,
            std::vector<std::string>{"unsupported platform 'plan9': no execution guarantees"});
}

}  // namespace
}  // namespace launcher_core::supervision
