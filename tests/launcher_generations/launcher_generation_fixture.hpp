#pragma once
// Launcher generations built by hand in a temporary directory: files, a
// receipt naming the tree's own identity, and the tree packed as a payload
// by the real tar.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "launcher_generations/launcher_generation_inventory.hpp"
#include "platform/file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/spawned_child.hpp"

namespace generation_test {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

inline void write_file(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string receipt_text(const std::string& version, const std::string& identity,
                                const std::string& os = "linux", const std::string& arch = "x86_64",
                                const std::string& target = "tamsel-launcher-v1") {
  return fmt::format(R"({{"version":"{}","target":"{}","os":"{}","arch":"{}","build_identity":"{}"}})", version, target,
                     os, arch, identity);
}

// The identity of the tree at `dir` as the inventory computes it.
inline std::string identity_of(const std::string& dir) {
  auto identity = launcher_core::launcher_generations::generation_inventory_identity(
      platform::posix_file_system(), dir, launcher_core::catalog::OsName::linux);
  if (!identity) throw std::runtime_error(identity.error().display());
  return *identity;
}

// A generation at `dir` holding `files` and a receipt of `version` for
// `os` that names the tree's identity (the Windows and Linux scopes are the
// same), which it returns.
inline std::string make_generation(const std::string& dir, const Files& files, const std::string& version = "1.2.3",
                                   const std::string& os = "linux") {
  for (const auto& [name, content] : files) write_file(dir + "/" + name, content);
  const std::string identity = identity_of(dir);
  write_file(dir + "/build-identity.json", receipt_text(version, identity, os));
  return identity;
}

// The tree at `dir` as a gzip tar payload at `out`, made by the real tar.
inline void pack(const std::string& dir, const std::string& out) {
  tamctl_test::run_for_output({"tar", "--sort=name", "--owner=0", "--group=0", "-C", dir, "-czf", out, "."});
}

// The permission bits of `path` (lstat).
inline unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 01000000;
  return st.st_mode & 07777;
}

// The process's umask, as the kernel reports it.
inline unsigned current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
  }
  throw std::runtime_error("no Umask line in /proc/self/status");
}

// "ok <value>" or the failure's display, the directory `dir` shown as D in
// either.
inline std::string shown(const std::expected<std::string, launcher_core::protocol::CoreError>& result,
                         const std::string& dir) {
  return result ? "ok " + tamctl_test::with_d(*result, dir) : tamctl_test::with_d(result.error().display(), dir);
}

}  // namespace generation_test
