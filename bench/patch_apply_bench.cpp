// Applies one file-by-file patch the way the install staging does: the
// base and the blob read into memory, patch_apply_releasing_base (the base
// handed over, as it was read only to be patched) with default caps, the
// output written out. patch_apply_bench.py
// runs it beside `bspatch` and measures both from outside (time and peak
// memory), so this program only does the work and reports the patch's own
// share of the time.
//   patch_apply_bench <base> <blob> <output> <blob sha256> <base sha256> <output size> <output sha256>
// prints one line "bytes=<output size> seconds=<time inside the patch engine>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "patch/patch_apply.hpp"

namespace lp = launcher_core::patch;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::optional<std::string> read_whole(const char* path) {
  File file(std::fopen(path, "rb"));
  if (!file) return std::nullopt;
  // Read at the file's size in one piece, as the install pipeline knows the
  // base's size: the memory measured is then the engine's, not a growing
  // string's.
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return std::nullopt;
  return bytes;
}

bool write_whole(const char* path, std::string_view bytes) {
  File file(std::fopen(path, "wb"));
  if (!file) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: patch_apply_bench <base> <blob> <output> <blob sha256> <base sha256> <output size> "
                 "<output sha256>\n");
    return 2;
  }
  auto base = read_whole(argv[1]);
  const auto blob = read_whole(argv[2]);
  if (!base || !blob) {
    std::fprintf(stderr, "cannot read %s\n", base ? argv[2] : argv[1]);
    return 1;
  }
  const lp::PatchExpectation expected{argv[4], argv[5], std::strtoull(argv[6], nullptr, 10), argv[7]};
  const auto start = std::chrono::steady_clock::now();
  auto output = lp::patch_apply_releasing_base(std::move(*base), *blob, expected, lp::PatchLimits{});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!output) {
    std::fprintf(stderr, "%s: %s\n", std::string(lp::patch_error_kind_name(output.error().kind)).c_str(),
                 output.error().message.c_str());
    return 1;
  }
  if (!write_whole(argv[3], output->view())) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf("bytes=%zu seconds=%.6f\n", output->size(), elapsed.count());
  return 0;
}
