/*
 * Finds the processes serving a data root by scanning /proc, since they are not the test's
 * children. Each numeric entry is matched first on its NUL-separated command line and then on its
 * environment, and zombies are dropped. stop_owner_daemons kills each match and polls /proc until
 * it ends, because waitpid cannot reap another process's child.
 */
#include "integration/owner_daemons.hpp"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/run_binary.hpp"
#include "support/spawned_child.hpp"

namespace tamctl_test {

namespace {

// A missing or unreadable file, such as the entry of a process that has just exited, yields an
// empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each argument ends in a NUL, so "a\0b\0" gives two elements; an empty command line, as kernel
// threads have, gives none.
std::vector<std::string> arguments_of(const std::string& pid) {
  std::vector<std::string> args;
  std::string raw = read_file("/proc/" + pid + "/cmdline");
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\0') continue;
    args.push_back(raw.substr(start, i - start));
    start = i + 1;
  }
  return args;
}

// Gone, or a zombie waiting for whoever adopted it.
bool ended(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The state letter sits two characters past the last ')', because the name in parentheses may
  // itself hold ')': in "7 (a) b) Z 1" the letter is 'Z'.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// A launcher generation a hand-off started for `root`: it has no
// arguments, only the hand-off's environment.
bool upgrade_child_of(const std::string& pid, const std::string& root) {
  const std::string environ = read_file("/proc/" + pid + "/environ");
  const auto has = [&](const std::string& entry) {
    // Requiring a NUL after the entry, and either the start of the buffer or a NUL before it,
    // accepts only whole entries, so a value such as "=10" does not count.
    const std::string wanted = entry + '\0';
    return environ.starts_with(wanted) || environ.find('\0' + wanted) != std::string::npos;
  };
  return has("TAMSEL_UPGRADE=1") && has("TAMSEL_UPGRADE_DATA_ROOT=" + root);
}

}  // namespace

std::vector<int> owner_daemons_of(const std::string& root) {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().native();
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    auto args = arguments_of(name);
    // args[0] is the program; the mode flag, "--root" and the root must be at positions 1 to 3,
    // and the root must match as an exact string.
    const bool daemon = args.size() >= 4 && (args[1] == "--daemon" || args[1] == "--owner-daemon") &&
                        args[2] == "--root" && args[3] == root;
    if (!daemon && !upgrade_child_of(name, root)) continue;
    if (ended(std::stoi(name))) continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

void stop_owner_daemons(const std::string& root) {
  for (int pid : owner_daemons_of(root)) {
    ::kill(pid, SIGKILL);
    // SIGKILL takes effect asynchronously; waiting for it keeps later tests from finding a dying
    // daemon.
    eventually([pid] { return ended(pid); });
  }
}

}  // namespace tamctl_test
