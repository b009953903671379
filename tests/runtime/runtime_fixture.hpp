#pragma once
// A Java runtime made at test time: a tree whose bin/java is a shell script
// printing a banner, packed by the real `tar` into a gzip archive under a
// top directory, the descriptor that names it (digest, size, inventory),
// and a loopback server that serves the archive and counts its downloads.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "crypto/sha256.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/network_policy.hpp"
#include "runtime/runtime_store.hpp"
#include "support/http_test_server.hpp"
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
    tamctl_test::run_for_output(
        {"tar", "--sort=name", "--owner=0", "--group=0", "-C", tmp_ / "tree", "-czf", archive_, "jdk-17"});
    bytes_ = tamctl_test::read_text(archive_);
  }

  // The descriptor of this archive served at `url`.
  [[nodiscard]] rt::RuntimeDescriptor descriptor(const std::string& url, const std::string& version = "17.0.10") const {
    rt::RuntimeDescriptor d{version, url, launcher_core::crypto::sha256_hex(bytes_), bytes_.size(), {}};
    for (const auto& [name, text] : files_) {
      d.files.push_back({name, launcher_core::crypto::sha256_hex(text), text.size()});
    }
    return d;
  }

  [[nodiscard]] rt::RuntimeRequest request(const std::string& url, const std::string& version = "17.0.10") const {
    return rt::RuntimeRequest{"tamsel", descriptor(url, version), launcher_core::catalog::ArchName::x86_64,
                              launcher_core::catalog::OsName::linux};
  }

  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  tamctl_test::TempDir tmp_;
  std::map<std::string, std::string> files_;
  std::string archive_;
  std::string bytes_;
};

// Serves bytes as "/runtime.tar.gz" on the loopback test server and
// fetches them through the guarded client, admitting only that origin.
class ArchiveServer {
 public:
  explicit ArchiveServer(std::string body) {
    server_.route("/runtime.tar.gz", {.body = std::move(body)});
    launcher_core::network::HttpClientSettings direct;
    direct.proxy = "";
    auto client = launcher_core::network::guarded_http_client_new(
        launcher_core::network::network_policy_for_url(server_.origin()), direct);
    if (!client) throw std::runtime_error(client.error().display());
    fetcher_.emplace(std::move(*client));
  }

  [[nodiscard]] std::string url() const { return server_.origin() + "/runtime.tar.gz"; }
  [[nodiscard]] const launcher_core::network::GuardedFetcher& source() const { return *fetcher_; }
  [[nodiscard]] std::size_t downloads() const { return server_.requests("/runtime.tar.gz"); }

 private:
  test_support::HttpTestServer server_;
  std::optional<launcher_core::network::GuardedFetcher> fetcher_;
};

}  // namespace runtime_test
