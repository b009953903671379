/*
 * Compiles the test client's Java source with javac, packs it with jar, and places the resulting
 * JAR as a launchable tamsel/live generation; a pid counts as the client only while its /proc
 * command line names the client's main class.
 */
#include "integration/launch_client_jar.hpp"

#include <filesystem>

#include "support/launchable_channel.hpp"
#include "support/spawned_child.hpp"

namespace tamctl_test {

namespace {

// The JAR's bytes; "" when javac or jar failed.
std::string launch_client_jar(const TempDir& dir) {
  // Classes go in their own subfolder so that jar -C packs only them, never the client.jar written
  // beside them.
  const std::string classes = dir / "classes";
  std::filesystem::create_directories(classes);
  const std::string source = std::string(TAMCTL_LAUNCH_CLIENT) + "/net/openplay/client/OpenPlay.java";
  // A nonzero exit from either tool yields an empty string, which place_launch_client treats as
  // failure.
  if (run_to_exit({"javac", "-d", classes, source}) != 0) return {};
  if (run_to_exit({"jar", "cf", dir / "client.jar", "-C", classes, "."}) != 0) return {};
  return read_text(dir / "client.jar");
}

}  // namespace

std::optional<launcher_core::install::GenerationRef> place_launch_client(const TempDir& build,
                                                                         const std::string& installs) {
  const std::string jar = launch_client_jar(build);
  if (jar.empty()) return std::nullopt;
  LaunchableBundle bundle;
  bundle.files = {{"client.jar", jar}};
  return place_launchable_generation(installs, "tamsel", "live", bundle);
}

bool is_launch_client(int pid) {
  // Pids of 1 or below are never accepted.
  return pid > 1 && read_text("/proc/" + std::to_string(pid) + "/cmdline").find("net.openplay.client.OpenPlay") !=
                        std::string::npos;
}

}  // namespace tamctl_test
