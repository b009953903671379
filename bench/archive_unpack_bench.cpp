// Unpacks the runtime archive of one staging directory the way the runtime
// reconcile does: unpack_runtime_archive over the directory's
// "archive.bin", with the owner's limits, every file created new, copied
// and flushed. archive_unpack_bench.py runs it beside `bsdtar -xf` and
// measures both from outside.
//   archive_unpack_bench <staging directory>
// prints one line "seconds=<time inside unpack_runtime_archive>".
#include <chrono>
#include <cstdio>

#include "cap_dir/cap_bind.hpp"
#include "runtime/archive_unpack.hpp"

namespace cd = launcher_core::cap_dir;
namespace rt = launcher_core::runtime;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: archive_unpack_bench <staging directory>\n");
    return 2;
  }
  auto staging = cd::cap_bind_path(platform::posix_file_system(), argv[1]);
  if (!staging) {
    std::fprintf(stderr, "%s\n", staging.error().message().c_str());
    return 1;
  }
  const rt::RuntimeOperation operation{"bench"};
  const auto start = std::chrono::steady_clock::now();
  auto unpacked = rt::unpack_runtime_archive(*staging, operation);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!unpacked) {
    std::fprintf(stderr, "%s\n", unpacked.error().display().c_str());
    return 1;
  }
  std::printf("seconds=%.6f\n", elapsed.count());
  return 0;
}
