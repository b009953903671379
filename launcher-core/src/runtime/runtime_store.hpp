#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "platform/services.hpp"
#include "protocol/core_error.hpp"
#include "runtime/runtime_descriptor_records.hpp"
#include "runtime/runtime_member_limits.hpp"
#include "stored_files/install_fs.hpp"

// The runtime store: the handle through which the owner keeps its cache of
// verified Java runtimes, one directory per archive digest beneath one
// cache root:
//   <digest>/                   the runtime tree, exactly the inventory
//   <digest>.completion.json    the record that seals it (runtime_completion.hpp)
//   <digest>.lock               the digest's lock file, never removed or written
//   staging/acquire.tmp.<...>/  one private directory per acquisition
// A runtime directory without its record is not committed: a reconcile
// that finds one removes it and acquires the runtime again.
namespace launcher_core::runtime {

using protocol::CoreError;
template <class T>
using RuntimeResult = std::expected<T, CoreError>;

// Runs a java executable's `java -version` and returns its banner.
using SmokeRunner = std::function<RuntimeResult<std::string>(const std::string& java)>;

// What a caller asks the store for. The digest is the descriptor's sha256.
struct RuntimeRequest {
  std::string game;  // only `tamsel` and `quon` have a runtime
  RuntimeDescriptor descriptor;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  catalog::OsName os = catalog::OsName::linux;  // selects the java executable's name
};

// What a successful reconcile hands back.
struct ResolvedRuntime {
  std::string digest;
  std::string java;     // <store root>/<digest>/bin/java (bin/java.exe for windows)
  std::string version;  // the descriptor's, with any +BUILD suffix
  std::uint64_t file_count = 0;
  friend bool operator==(const ResolvedRuntime&, const ResolvedRuntime&) = default;
};

// The in-process half of the digest locks: one flag per digest, created
// on its first use and never removed, shared by every clone of a store.
class DigestLockTable {
 public:
  // The digest's flag; true while a reconcile of it holds the lock.
  [[nodiscard]] std::shared_ptr<std::atomic<bool>> entry(const std::string& digest);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> entries_;
};

// How long the store's waits and probes take; the defaults are the
// owner's, tests pass short ones.
struct RuntimeStoreTimings {
  std::chrono::milliseconds lock_poll{50};  // both digest-lock waits re-check the cancel flag this often
};

// A cheaply copied handle: copies share the services, the file table, the
// smoke runner and the digest lock table, so every copy of one store locks
// digests in the same table. Nothing is created on disk until a reconcile
// admits the cache root.
class RuntimeStore {
 public:
  // The store for `root` (kept as given) over `services` (its files, the
  // clock its temporary names read) with the default smoke runner
  // (`runtime_smoke` through the same services).
  [[nodiscard]] static RuntimeStore create(platform::Services services, std::string root);
  // The same with another smoke runner, limits and timings (tests).
  [[nodiscard]] static RuntimeStore create(platform::Services services, std::string root, SmokeRunner smoke,
                                           RuntimeArchiveLimits limits = {}, RuntimeStoreTimings timings = {});

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const platform::Services& services() const { return *services_; }
  [[nodiscard]] const stored_files::InstallFs& file_system() const { return *fs_; }
  [[nodiscard]] const SmokeRunner& smoke_runner() const { return *smoke_; }
  [[nodiscard]] DigestLockTable& digest_locks() const { return *locks_; }
  [[nodiscard]] const RuntimeArchiveLimits& limits() const { return limits_; }
  [[nodiscard]] const RuntimeStoreTimings& timings() const { return timings_; }

  // `<root>/<digest>/bin/java`, or `bin/java.exe` for a windows runtime.
  [[nodiscard]] std::string java_path(std::string_view digest, catalog::OsName os) const;
  // The resolved runtime of `request` in this store.
  [[nodiscard]] ResolvedRuntime resolved(const RuntimeRequest& request) const;

 private:
  RuntimeStore(platform::Services services, std::string root, SmokeRunner smoke, RuntimeArchiveLimits limits,
               RuntimeStoreTimings timings);

  std::shared_ptr<const platform::Services> services_;
  std::string root_;
  std::shared_ptr<const stored_files::InstallFs> fs_;
  std::shared_ptr<const SmokeRunner> smoke_;
  std::shared_ptr<DigestLockTable> locks_;
  RuntimeArchiveLimits limits_;
  RuntimeStoreTimings timings_;
};

// The completion record's and the lock file's names beneath the cache root.
[[nodiscard]] std::string runtime_completion_name(std::string_view digest);
[[nodiscard]] std::string runtime_lock_name(std::string_view digest);

}  // namespace launcher_core::runtime
