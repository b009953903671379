#pragma once
// A Java runtime made at test time: a tree whose bin/java is a shell script
// printing a banner, packed by the real `tar` into a gzip archive under a
// top directory, the descriptor that names it (digest, size, inventory),
// and a source that serves the archive and counts its downloads.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "catalog/sha256.hpp"
#include "runtime/archive_download_stand_in.hpp"
#include "runtime/runtime_store.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace runtime_test {

namespace rt = launcher_core::runtime;

// A `java` that prints `banner` on standard error and exits 0.
inline std::string banner_script(const std::string& version) {
  return "#!/bin/sh\necho 'openjdk version \"" + version + "\" 2024-01-16' >&2\n";
}

inline void write_file(const std::string& path, const std::string& text, std::filesystem::perms mode = {}) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (mode != std::filesystem::perms{}) std::filesystem::permissions(path, mode);
}

class RuntimeArchive {
 public:
  // The runtime's files by name; "bin/java" reports `banner_version`.
  explicit RuntimeArchive(const std::string& banner_version = "17.0.10",
                          std::map<std::string, std::string> extra = {}) {
    files_ = std::move(extra);
    files_["release"] = "JAVA_VERSION=\"17.0.10\"\n";
    files_["bin/java"] = banner_script(banner_version);
    const std::string top = tmp_ / "tree/jdk-17";
    for (const auto& [name, text] : files_) write_file(top + "/" + name, text);
    archive_ = tmp_ / "runtime.tar.gz";
    tamctl_test::run_for_output({"tar", "--sort=name", "--owner=0", "--group=0", "-C", tmp_ / "tree", "-czf",
                                 archive_, "jdk-17"});
    bytes_ = tamctl_test::read_text(archive_);
  }

  // The descriptor of this archive, version "17.0.10".
  [[nodiscard]] rt::RuntimeDescriptor descriptor(const std::string& version = "17.0.10") const {
    rt::RuntimeDescriptor d{version, "http://127.0.0.1:9/runtime.tar.gz", launcher_core::catalog::sha256_hex(bytes_),
                            bytes_.size(), {}};
    for (const auto& [name, text] : files_) {
      d.files.push_back({name, launcher_core::catalog::sha256_hex(text), text.size()});
    }
    return d;
  }

  [[nodiscard]] rt::RuntimeRequest request(const std::string& version = "17.0.10") const {
    return rt::RuntimeRequest{"tamsel", descriptor(version), launcher_core::catalog::ArchName::x86_64,
                              launcher_core::catalog::OsName::linux};
  }

  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  tamctl_test::TempDir tmp_;
  std::map<std::string, std::string> files_;
  std::string archive_;
  std::string bytes_;
};

// Serves fixed bytes for every URL, in two chunks, and counts the streams.
class CountingSource final : public rt::download::ArtifactSource {
 public:
  explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<void, launcher_core::protocol::CoreError> stream_to_sink(
      std::string_view, const rt::download::ChunkSink& sink) const override {
    streams_.fetch_add(1);
    const std::string_view all = bytes_;
    const std::size_t half = all.size() / 2;
    if (auto first = sink(all.substr(0, half)); !first) return first;
    return sink(all.substr(half));
  }
  [[nodiscard]] int streams() const { return streams_.load(); }

 private:
  std::string bytes_;
  mutable std::atomic<int> streams_{0};
};

}  // namespace runtime_test
