/*
 * Builds the runtime store handle and derives its names beneath the cache root. The constructor
 * copies the services once into a shared const object and wraps the smoke runner and the digest
 * lock table in shared pointers, so every copy of the store reaches the same ones. The path
 * helpers only format strings around the root as given and never touch the disk.
 */
#include "runtime/runtime_store.hpp"

#include <fmt/format.h>

#include <utility>

#include "runtime/java_probe.hpp"

namespace launcher_core::runtime {

// Creates the digest's flag, false, on its first request and returns that same shared flag on
// every later request. The mutex guards only the map; the flag itself is atomic and is handed out
// to be used without the mutex.
std::shared_ptr<std::atomic<bool>> DigestLockTable::entry(const std::string& digest) {
  std::lock_guard lock(mutex_);
  auto [at, inserted] = entries_.try_emplace(digest);
  // try_emplace leaves an existing entry alone, so two callers for one digest share one flag
  // instead of each getting a fresh one.
  if (inserted) at->second = std::make_shared<std::atomic<bool>>(false);
  return at->second;
}

// The install file system is built from the services' files and clock, so the store reads its
// temporary names from that same clock.
RuntimeStore::RuntimeStore(platform::Services services, std::string root, SmokeRunner smoke,
                           RuntimeArchiveLimits limits, RuntimeStoreTimings timings)
    : services_(std::make_shared<const platform::Services>(services)),
      root_(std::move(root)),
      fs_(stored_files::real_install_fs(services.files, services.clock)),
      smoke_(std::make_shared<const SmokeRunner>(std::move(smoke))),
      locks_(std::make_shared<DigestLockTable>()),
      limits_(limits),
      timings_(timings) {}

RuntimeStore RuntimeStore::create(platform::Services services, std::string root) {
  // The default runner captures its own copy of the services, so it stays valid after this call
  // returns.
  return RuntimeStore(services, std::move(root),
                      [services](const std::string& java) { return runtime_smoke(services, java); }, {}, {});
}

RuntimeStore RuntimeStore::create(platform::Services services, std::string root, SmokeRunner smoke,
                                  RuntimeArchiveLimits limits, RuntimeStoreTimings timings) {
  return RuntimeStore(services, std::move(root), std::move(smoke), limits, timings);
}

std::string RuntimeStore::java_path(std::string_view digest, catalog::OsName os) const {
  // The digest is joined to the root with plain slashes. For example, root "/c", digest "ab" and
  // linux give "/c/ab/bin/java".
  return fmt::format("{}/{}/{}", root_, digest, os == catalog::OsName::windows ? "bin/java.exe" : "bin/java");
}

ResolvedRuntime RuntimeStore::resolved(const RuntimeRequest& request) const {
  const auto& d = request.descriptor;
  // file_count is the length of the descriptor's inventory, not a count taken from disk.
  return ResolvedRuntime{d.sha256, java_path(d.sha256, request.os), d.version, d.files.size()};
}

std::string runtime_completion_name(std::string_view digest) { return fmt::format("{}.completion.json", digest); }

std::string runtime_lock_name(std::string_view digest) { return fmt::format("{}.lock", digest); }

}  // namespace launcher_core::runtime
