#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

// What an install knows of the files it staged itself: the identity each
// one had (device, inode, size, modification time) once its bytes were
// written, flushed and found to be the artifact's. The moves that place it
// keep that identity; anything else that writes to it changes it. A placed
// file that still shows the identity recorded for its artifact holds the
// bytes that were hashed as they streamed in, so the commit's proofs of the
// placed tree take that hash instead of reading the file again; a file
// whose identity moved, or that was never recorded (a reused copy, a
// patched file), is read and hashed as before.
namespace launcher_core::install {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_unix_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;

  [[nodiscard]] static FileIdentity of(const platform::EntryInfo& info) {
    return {info.device, info.inode, info.size, info.modified_unix_seconds, info.modified_nanoseconds};
  }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Thread-safe: the download workers record at once.
class StagedIdentities {
 public:
  // The artifact `name` was staged with `sha256` and showed `identity`.
  void record(std::string name, const FileIdentity& identity, std::string sha256);
  // Whether `name` was recorded with this identity and this digest.
  [[nodiscard]] bool holds(std::string_view name, const FileIdentity& identity, std::string_view sha256) const;

 private:
  struct Staged {
    FileIdentity identity;
    std::string sha256;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Staged, std::less<>> staged_;  // behind `mutex_`
};

}  // namespace launcher_core::install
