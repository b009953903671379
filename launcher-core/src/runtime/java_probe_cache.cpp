/*
 * Keeps each Java's probe answer by path, stamped with the file's identity. A lookup returns it
 * only while device, inode, size and modification time all still match, and every access goes
 * through the one mutex.
 */
#include "runtime/java_probe_cache.hpp"

namespace launcher_core::runtime {

JavaProbeCache::Identity JavaProbeCache::identity_of(const platform::EntryInfo& file) {
  return {file.device, file.inode, file.size, file.modified_unix_seconds, file.modified_nanoseconds};
}

bool JavaProbeCache::same_file(const platform::EntryInfo& a, const platform::EntryInfo& b) {
  return identity_of(a) == identity_of(b);
}

std::optional<JavaProbeOutput> JavaProbeCache::find(const std::string& java, const platform::EntryInfo& file) const {
  std::lock_guard lock(mutex_);
  const auto found = kept_.find(java);
  // A path whose file changed misses here; its stale entry stays until `keep` overwrites it.
  if (found == kept_.end() || found->second.identity != identity_of(file)) return std::nullopt;
  return found->second.output;
}

void JavaProbeCache::keep(const std::string& java, const platform::EntryInfo& file, JavaProbeOutput output) {
  std::lock_guard lock(mutex_);
  kept_.insert_or_assign(java, Kept{identity_of(file), std::move(output)});
}

}  // namespace launcher_core::runtime
