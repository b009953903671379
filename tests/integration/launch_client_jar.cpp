#include "integration/launch_client_jar.hpp"

#include <filesystem>

#include "support/spawned_child.hpp"

namespace tamctl_test {

std::string launch_client_jar(const TempDir& dir) {
  const std::string classes = dir / "classes";
  std::filesystem::create_directories(classes);
  const std::string source = std::string(TAMCTL_LAUNCH_CLIENT) + "/net/openplay/client/OpenPlay.java";
  if (run_to_exit({"javac", "-d", classes, source}) != 0) return {};
  if (run_to_exit({"jar", "cf", dir / "client.jar", "-C", classes, "."}) != 0) return {};
  return read_text(dir / "client.jar");
}

bool is_launch_client(int pid) {
  return pid > 1 && read_text("/proc/" + std::to_string(pid) + "/cmdline").find("net.openplay.client.OpenPlay") !=
                        std::string::npos;
}

}  // namespace tamctl_test
