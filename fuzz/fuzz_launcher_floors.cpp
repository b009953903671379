// The launcher release floors as a file of any content in a scratch data
// root: reading never crashes, hangs or leaks; what reads is exactly the
// record of schema 1 its bytes describe, and anything else is refused with
// the file left as it was; floors that read are written back durably (no
// temporary file stays) and read again as themselves, and each channel's
// floor is the one the record holds.
//
// One reader, "floors": the input is `launcher-release-floors.json`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "scratch_dir.hpp"
#include "seed_report.hpp"
#include "selfupdate_records/launcher_release_floors.hpp"

namespace sr = launcher_core::selfupdate_records;
namespace fs = std::filesystem;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const fs::path& root() {
  static const fs::path dir = fuzz_scratch::directory() / "root";
  return dir;
}

std::string get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path file = root() / std::string(sr::kReleaseFloorsFile);
  fs::remove_all(root());
  fs::create_directories(root());
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  platform::FileSystem& files = platform::posix_file_system();
  const sr::SelfUpdateLayout layout = sr::SelfUpdateLayout::of_root(root());
  auto read = sr::launcher_release_floors_read(files, layout);
  require(get(file) == bytes);
  auto described = sr::launcher_release_floors_read_json(bytes);
  const bool legal = size <= sr::kReleaseFloorsReadLimit && described && described->schema == 1;
  require(read.has_value() == legal);
  if (!legal) return 0;
  require(read->has_value() && **read == *described);
  fuzz_seed::accepted("floors");
  for (const auto& [channel, floor] : (*read)->floors) require(sr::launcher_release_floor(*read, channel) == floor);

  require(sr::launcher_release_floors_write(files, layout, **read).has_value());
  for (const auto& e : fs::directory_iterator(root())) require(e.path().filename() == sr::kReleaseFloorsFile);
  require(get(file) == sr::launcher_release_floors_write_json(**read));
  auto again = sr::launcher_release_floors_read(files, layout);
  require(again && *again && **again == **read);
  return 0;
}
