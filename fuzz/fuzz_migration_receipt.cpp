// The migration receipt as a file of any content in a scratch data root:
// loading never fails on a plain file; what loads is exactly the receipt
// its bytes describe when they describe one of schema 1 and otherwise the
// empty receipt (the file then stays as it was, for the next commit to
// replace); a loaded receipt commits, leaves no temporary file, and loads
// again as itself; the provenance the staging takes from it names only the
// entry's own staged copies.
//
// One reader, "receipt": the input is `migration-receipt.json`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "migrate/legacy_adoption.hpp"
#include "migrate/migration_receipt.hpp"
#include "scratch_dir.hpp"
#include "seed_report.hpp"

namespace migrate = launcher_core::migrate;
namespace fs = std::filesystem;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const std::string& root() {
  static const std::string dir = (fuzz_scratch::directory() / "root").string();
  return dir;
}

platform::FileSystem& files() { return platform::posix_file_system(); }

std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string file = root() + "/" + std::string(migrate::kMigrationReceiptName);
  fs::remove_all(root());
  fs::create_directories(root());
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  auto loaded = migrate::migration_receipt_load(files(), root());
  require(loaded.has_value());
  auto described = migrate::migration_receipt_file_read_json(bytes);
  if (!described || described->schema != 1) {
    require(*loaded == migrate::MigrationReceiptFile{});
    require(get(file) == bytes);
    return 0;
  }
  require(*loaded == *described);
  if (loaded->entries.empty()) return 0;
  fuzz_seed::accepted("receipt");

  for (const auto& [key, entry] : loaded->entries) {
    const auto slash = key.find('/');
    if (slash == std::string::npos) continue;
    const auto sources = migrate::receipt_staged_sources(files(), root(), key.substr(0, slash), key.substr(slash + 1),
                                                         entry.manifest_digest);
    for (const auto& [artifact, source_rel] : sources) {
      bool named = false;
      for (const auto& copy : entry.staged) named |= copy.artifact == artifact;
      require(named);
    }
  }

  require(migrate::migration_receipt_commit(files(), root(), *loaded).has_value());
  for (const auto& e : fs::directory_iterator(root())) {
    require(e.path().filename() == migrate::kMigrationReceiptName);
  }
  require(get(file) == migrate::migration_receipt_file_write_json(*loaded));
  auto again = migrate::migration_receipt_load(files(), root());
  require(again && *again == *loaded);
  return 0;
}
