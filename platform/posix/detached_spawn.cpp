#include "platform/detached_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "platform/io_error.hpp"

extern char** environ;

namespace platform {

namespace {

// Owns the spawn attributes and file actions, which must be destroyed on
// every path once initialised.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attr_ready = false;
  bool actions_ready = false;
  ~SpawnSetup() {
    if (attr_ready) posix_spawnattr_destroy(&attr);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

std::vector<std::string> environment_with(const std::vector<EnvironmentChange>& changes) {
  std::map<std::string, std::string> merged;
  std::vector<std::string> order;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    auto [it, fresh] = merged.emplace(text.substr(0, eq), text.substr(eq + 1));
    if (fresh) order.push_back(it->first);
  }
  for (const auto& change : changes) {
    if (!change.value) {
      merged.erase(change.name);
      continue;
    }
    auto [it, fresh] = merged.insert_or_assign(change.name, *change.value);
    if (fresh) order.push_back(it->first);
  }
  std::vector<std::string> out;
  for (const auto& name : order) {
    if (auto it = merged.find(name); it != merged.end()) out.push_back(name + "=" + it->second);
  }
  return out;
}

}  // namespace

std::expected<void, std::string> spawn_detached_process(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::vector<EnvironmentChange>& changes) {
  SpawnSetup setup;
  auto failed = [](int code) { return std::unexpected(system_error_text(code)); };
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return failed(rc);
  setup.attr_ready = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return failed(rc);
  setup.actions_ready = true;

  // The child leads a session of its own (no terminal, no process group of
  // ours to be signalled with), starts with no signal blocked, and with
  // SIGPIPE at its default: this process ignores it, and that survives exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults); rc != 0) return failed(rc);
  if (int rc = posix_spawnattr_setsigmask(&setup.attr, &none); rc != 0) return failed(rc);
  const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (int rc = posix_spawnattr_setflags(&setup.attr, flags); rc != 0) return failed(rc);

  // fds 0-2 on the null device; every other descriptor is closed, not only
  // the close-on-exec ones, so nothing of ours outlives us in the child.
  const int std_flags[] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    if (int rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", std_flags[fd], 0); rc != 0) {
      return failed(rc);
    }
  }
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); rc != 0) return failed(rc);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_with(changes);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data()); rc != 0) {
    return failed(rc);
  }
  return {};
}

}  // namespace platform
