// Hashes every file of a tree with verify_file_digest on one thread and
// reports what it read and how long it took; file_digest_bench.py runs it
// beside `openssl dgst -sha256` over the same files and reports the ratio.
//   file_digest_bench <directory> [--digests]
// prints one line "files=<n> bytes=<n> seconds=<s>", and with --digests
// first "<digest>  <relative path>" per file.
#include <chrono>
#include <cstdio>
#include <string>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_walk.hpp"
#include "stored_files/file_digest.hpp"

namespace cd = launcher_core::cap_dir;
namespace sf = launcher_core::stored_files;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: file_digest_bench <directory> [--digests]\n");
    return 2;
  }
  const bool show_digests = argc > 2 && std::string(argv[2]) == "--digests";
  auto root = cd::cap_bind_path(platform::posix_file_system(), argv[1]);
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().message().c_str());
    return 1;
  }
  auto tree = cd::cap_walk_tree(*root);
  if (!tree) {
    std::fprintf(stderr, "%s\n", tree.error().message().c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& relative : tree->files) {
    auto digest = sf::verify_file_digest(*root, relative);
    if (!digest) {
      std::fprintf(stderr, "%s\n", digest.error().display().c_str());
      return 1;
    }
    bytes += digest->size;
    if (show_digests) std::printf("%s  %s\n", digest->digest.c_str(), relative.c_str());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("files=%zu bytes=%llu seconds=%.6f\n", tree->files.size(), static_cast<unsigned long long>(bytes),
              elapsed.count());
  return 0;
}
