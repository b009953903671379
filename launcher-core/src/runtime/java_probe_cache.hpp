#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "runtime/java_probe.hpp"

// What a Java executable said of itself, kept while the file its path names
// stays the same one: same device and inode, same size, same modification
// time. A Java replaced, upgraded, or reached through a link that now points
// elsewhere is another file and is asked again. Thread-safe.
namespace launcher_core::runtime {

class JavaProbeCache {
 public:
  // The kept answer of `java` while its file is `file`.
  [[nodiscard]] std::optional<JavaProbeOutput> find(const std::string& java, const platform::EntryInfo& file) const;
  // Keeps `output` as the answer of `java` while its file is `file`.
  void keep(const std::string& java, const platform::EntryInfo& file, JavaProbeOutput output);
  // Whether two looks at a path saw the same file, unchanged.
  [[nodiscard]] static bool same_file(const platform::EntryInfo& a, const platform::EntryInfo& b);

 private:
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_unix_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct Kept {
    Identity identity;
    JavaProbeOutput output;
  };
  static Identity identity_of(const platform::EntryInfo& file);

  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;  // by path, behind `mutex_`
};

}  // namespace launcher_core::runtime
