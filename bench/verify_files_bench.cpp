// Runs `verify_files` (run_verify_files) over an installed channel and
// reports how long it took; verify_files_bench.py builds the channel and
// runs this beside `openssl dgst -sha256` over the same files.
//   verify_files_bench <install root> <game> <channel>
// prints one line "files=<n> corrupt=<n> seconds=<s>".
#include <chrono>
#include <cstdio>
#include <string>

#include "install/generation_resolution.hpp"

namespace inst = launcher_core::install;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: verify_files_bench <install root> <game> <channel>\n");
    return 2;
  }
  const auto store = inst::install_store_open(argv[1], platform::posix_file_system(), platform::system_clock());
  const auto start = std::chrono::steady_clock::now();
  auto answer = inst::run_verify_files(store, argv[2], argv[3]);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().display().c_str());
    return 1;
  }
  std::printf("files=%llu corrupt=%zu seconds=%.6f\n", static_cast<unsigned long long>(answer->checked_files),
              answer->corrupt_files.size(), elapsed.count());
  return 0;
}
