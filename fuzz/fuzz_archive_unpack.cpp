// Runtime archives fed arbitrary bytes. The first byte selects the reader:
//   'a' tar      an uncompressed tar stream, member by member, data included
//   'b' zip      a ZIP archive's central directory and every entry's data
//   'c' archive  the bytes as "archive.bin" in a scratch staging directory:
//                unpacked, admitted and hashed as the reconcile does
//   'd' tgz      the bytes gzip-compressed first, then as 'c'
// Whatever the input: no reader reads out of bounds or past a member's
// declared size plus one byte; nothing is created outside the staging
// directory; and a tree that unpacked holds only regular files and
// directories, so hashing it never finds anything else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "archives/tar_reader.hpp"
#include "archives/zip_reader.hpp"
#include "cap_dir/cap_bind.hpp"
#include "deflate_bytes.hpp"
#include "runtime/archive_unpack.hpp"
#include "seed_report.hpp"
#include "support/temp_dir.hpp"

namespace archives = launcher_core::archives;
namespace rt = launcher_core::runtime;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMemberReadBound = 1 << 20;
const rt::UnpackOptions kOptions{
    .limits = {.max_members = 64, .max_member_size = 1 << 20, .max_output = 4 << 20, .max_zip_archive = 1 << 20}};

void require(bool ok) {
  if (!ok) std::abort();
}

void tar(std::string_view bytes) {
  archives::MemorySource source(bytes);
  archives::TarReader reader(source);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto member = reader.next();
    if (!member) return;
    if (!*member) break;
    std::uint64_t got = 0;
    for (;;) {
      auto step = reader.read(buffer);
      if (!step) return;
      if (*step == 0) break;
      got += *step;
    }
    require(got <= (*member)->size);
  }
  fuzz_seed::accepted("tar");
}

void zip(std::string_view bytes) {
  auto directory = archives::ZipCentralDirectory::read(bytes);
  if (!directory) return;
  std::vector<char> buffer(64 * 1024);
  bool whole = true;
  while (auto entry = directory->next()) {
    auto reader = archives::ZipEntryReader::open(bytes, *entry);
    if (!reader) {
      whole = false;
      continue;
    }
    const std::uint64_t bound = std::min(entry->uncompressed_size, kMemberReadBound) + 1;
    std::uint64_t got = 0;
    while (got < bound) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bound - got));
      auto step = (*reader)->read(std::span<char>(buffer).first(want));
      if (!step) {
        whole = false;
        break;
      }
      if (*step == 0) break;
      got += *step;
    }
    whole = whole && got == entry->uncompressed_size;
  }
  if (whole) fuzz_seed::accepted("zip");
}

// A scratch directory holding the staging directory and, beside it, a
// directory that must stay empty.
struct Scratch {
  tamctl_test::TempDir root;
  std::string staging = root / "staging";
  std::string outside = root / "outside";
};

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void archive(std::string_view bytes) {
  static Scratch scratch;
  std::error_code ignored;
  fs::remove_all(scratch.staging, ignored);
  fs::create_directories(scratch.staging);
  fs::create_directories(scratch.outside);
  std::ofstream(scratch.staging + "/archive.bin", std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto staging = launcher_core::cap_dir::cap_bind_path(platform::posix_file_system(), scratch.staging);
  require(staging.has_value());
  const rt::RuntimeOperation operation{"fuzz"};
  auto unpacked = rt::unpack_runtime_archive(*staging, operation, kOptions);
  require(names_in(scratch.root.path()) == std::vector<std::string>{"outside", "staging"});
  require(names_in(scratch.outside).empty());
  if (!unpacked) {
    using E = launcher_core::protocol::CoreError;
    require(unpacked.error().is<E::Io>() || unpacked.error().is<E::InvalidArgument>());
    return;
  }
  fuzz_seed::accepted("archive");
  // A top directory holding an entry of its own name cannot be lifted;
  // that is the only way an unpacked tree fails its admission.
  auto stripped = rt::strip_runtime_top_dir(*staging);
  require(stripped || stripped.error().display().starts_with("io error: top dir strip failed: "));
  auto inventory = rt::hash_staged_runtime(*staging, "fuzz");
  require(inventory.has_value());
  require(std::is_sorted(inventory->begin(), inventory->end(),
                         [](const rt::RuntimeFile& a, const rt::RuntimeFile& b) { return a.name < b.name; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'a':
      tar(rest);
      break;
    case 'b':
      zip(rest);
      break;
    case 'c':
      archive(rest);
      break;
    case 'd':
      archive(fuzz_deflate::gzipped(rest));
      break;
    default:
      break;
  }
  return 0;
}
