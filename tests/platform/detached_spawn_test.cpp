// Starting a program detached: its own session, /dev/null for its standard
// streams, none of our other descriptors, SIGPIPE at its default, the
// environment changes given, and a missing program as an error value.
#include "platform/detached_spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/current_process.hpp"
#include "platform/process_start.hpp"
#include "support/temp_dir.hpp"

namespace {

// The report file once the child has finished writing it ("end" last).
std::string wait_for_report(const std::string& path) {
  for (int i = 0; i < 10000; ++i) {
    std::string text = tamctl_test::read_text(path);
    if (text.ends_with("end\n")) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return "<no report>";
}

TEST(DetachedSpawn, TheChildIsDetachedWithNothingOfOursButTheChangedEnvironment) {
  ASSERT_TRUE(platform::ignore_broken_pipe_signal());
  tamctl_test::TempDir dir;
  const std::string report = dir / "report";
  // A descriptor of ours without close-on-exec: the child must not have it.
  int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ::setenv("TAMCTL_SPAWN_REMOVED", "gone", 1);
  const std::string script =
      "exec 1>\"$0\"; "
      "if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ]; then echo session-leader; fi; "
      "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; "
      "if [ -e /proc/$$/fd/" +
      std::to_string(leaked) +
      " ]; then echo leaked; fi; "
      "mask=$(grep SigIgn /proc/$$/status | cut -f2); "
      "if [ $((0x$mask & 0x1000)) -eq 0 ]; then echo sigpipe-default; fi; "
      "echo \"set=$TAMCTL_SPAWN_SET removed=${TAMCTL_SPAWN_REMOVED-unset} arg=$1\"; echo end";
  auto started =
      platform::spawn_detached_process("/bin/sh", {"-c", script, report, "two words"},
                                       {{"TAMCTL_SPAWN_SET", "yes"}, {"TAMCTL_SPAWN_REMOVED", std::nullopt}});
  ::close(leaked);
  ::unsetenv("TAMCTL_SPAWN_REMOVED");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for_report(report),
            "session-leader\n/dev/null\n/dev/null\nsigpipe-default\n"
            "set=yes removed=unset arg=two words\nend\n");
}

TEST(DetachedSpawn, AMissingProgramIsTheSystemsText) {
  auto started = platform::spawn_detached_process("/nonexistent/tamctl", {"--daemon"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
}

TEST(CurrentProcess, TheExecutablePathIsThisTestProgram) {
  auto exe = platform::current_executable_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->ends_with("/platform_tests")) << *exe;
  EXPECT_EQ(platform::current_process_id(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
