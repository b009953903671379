#include "platform/detached_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

namespace platform {

namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ready = false;
  bool actions_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

// Fills `setup`; the error number of the first step that failed, else 0.
int prepare(SpawnSetup& setup) {
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return rc;
  setup.attr_ready = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return rc;
  setup.actions_ready = true;

  // The client ignores SIGPIPE so that a failed write is an error value;
  // the daemon decides that for itself, from the default.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(&setup.attr, &none); rc != 0) return rc;
  // A session of its own: no controlling terminal, and a Ctrl-C or a hang-up
  // aimed at the client's terminal does not reach the daemon.
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (int rc = posix_spawnattr_setflags(&setup.attr, flags); rc != 0) return rc;

  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", mode, 0); rc != 0) return rc;
  }
  // Every descriptor we open is close-on-exec already; this also closes
  // any a library opened without it.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1); rc != 0) return rc;
  return 0;
}

}  // namespace

IoResult<void> spawn_detached_process(const std::string& program, const std::vector<std::string>& args,
                                      const std::vector<EnvironmentChange>& changes) {
  SpawnSetup setup;
  if (int rc = prepare(setup); rc != 0) return std::unexpected(io_error(rc, "spawn", program));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (auto& variable : environment_with(system_environment().variables(), changes)) {
    env.push_back(variable.name + "=" + variable.value);
  }
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn (not posix_spawnp): the program is a path, never looked up.
  // glibc reports a failed exec here, so a missing program starts nothing.
  if (int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data()); rc != 0) {
    return std::unexpected(io_error(rc, "spawn", program));
  }
  return {};
}

IoResult<std::string> current_executable_path() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) return std::unexpected(io_error(errno, "readlink", "/proc/self/exe"));
  if (static_cast<std::size_t>(length) == path.size()) {
    return std::unexpected(io_refusal(ENAMETOOLONG, "readlink", "/proc/self/exe", "path too long"));
  }
  path.resize(static_cast<std::size_t>(length));
  // A replaced or deleted executable reads " (deleted)" at the end: the path
  // no longer names the program that runs.
  if (path.ends_with(" (deleted)")) {
    return std::unexpected(io_refusal(ENOENT, "readlink", "/proc/self/exe", "the running executable was removed"));
  }
  return path;
}

}  // namespace platform
