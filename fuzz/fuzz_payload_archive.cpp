// Launcher payload archives fed arbitrary bytes. The first byte selects
// the road:
//   'a' tgz     the bytes as a gzip-compressed tar stream
//   'b' tar     the bytes gzip-compressed first, then as 'a'
//   'c' zip     the bytes as a ZIP archive
//   'd' staged  the bytes gzip-compressed, then staged as a generation in
//               a scratch directory
// Whatever the input: every file handed to the sink has a clean relative
// name, each once, with exactly its declared bytes, within the caps; every
// failure is the archive's refusal or the staging's `Io`; a refused
// staging leaves nothing behind, and nothing is ever created outside the
// staging directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archives/byte_source.hpp"
#include "deflate_bytes.hpp"
#include "launcher_generations/launcher_generation_staging.hpp"
#include "launcher_generations/payload_archive.hpp"
#include "platform/file_system.hpp"
#include "scratch_dir.hpp"
#include "seed_report.hpp"

namespace lg = launcher_core::launcher_generations;
namespace fs = std::filesystem;
using launcher_core::protocol::CoreError;

namespace {

const lg::PayloadLimits kLimits{.total_bytes = 1 << 20, .entries = 64};

void require(bool ok) {
  if (!ok) std::abort();
}

bool clean_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return name.find('\\') == std::string_view::npos;
}

// Checks the order of the calls and what each file is given.
class CheckingSink final : public lg::PayloadSink {
 public:
  std::expected<void, CoreError> begin_file(std::string_view name, std::uint64_t size) override {
    require(!open_ && clean_name(name) && names_.insert(std::string(name)).second);
    require(names_.size() <= kLimits.entries);
    total_ += size;
    require(total_ <= kLimits.total_bytes);
    open_ = true;
    declared_ = size;
    got_ = 0;
    return {};
  }
  std::expected<void, CoreError> write(std::string_view bytes) override {
    require(open_ && !bytes.empty());
    got_ += bytes.size();
    require(got_ <= declared_);
    return {};
  }
  std::expected<void, CoreError> end_file() override {
    require(open_ && got_ == declared_);
    open_ = false;
    return {};
  }

 private:
  std::set<std::string> names_;
  std::uint64_t total_ = 0;
  std::uint64_t declared_ = 0;
  std::uint64_t got_ = 0;
  bool open_ = false;
};

void refused_as_archive(const std::expected<void, CoreError>& result) {
  if (result) return;
  const auto* refusal = result.error().get_if<CoreError::InvalidArgument>();
  require(refusal != nullptr && refusal->command == "apply_self_update" &&
          refusal->message.starts_with("payload archive rejected: "));
}

void tgz(std::string_view bytes, std::string_view reader) {
  launcher_core::archives::MemorySource source(bytes);
  CheckingSink sink;
  auto result = lg::extract_tar_gz_payload(source, sink, kLimits);
  refused_as_archive(result);
  if (result) fuzz_seed::accepted(reader);
}

void zip(std::string_view bytes) {
  CheckingSink sink;
  auto result = lg::extract_zip_payload(bytes, sink, kLimits);
  refused_as_archive(result);
  if (result) fuzz_seed::accepted("zip");
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch directory holding the payload file and the staging folder, and
// beside them a folder that must stay empty.
void staged(std::string_view bytes) {
  static const fs::path root = fuzz_scratch::directory() / "payload";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root / "staging");
  fs::create_directories(root / "outside");
  std::ofstream(root / "payload.tgz", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto& layer = platform::posix_file_system();
  auto top = layer.open_directory(root.string());
  require(top.has_value());
  auto payload = (*top)->open_file("payload.tgz", platform::FileAccess::read);
  auto staging = layer.open_directory((root / "staging").string());
  require(payload.has_value() && staging.has_value());
  auto result = lg::stage_launcher_generation_payload(**staging, "gen.d", **payload,
                                                      launcher_core::catalog::OsName::linux, kLimits);
  require(names_in(root) == std::vector<std::string>{"outside", "payload.tgz", "staging"});
  require(names_in(root / "outside").empty());
  if (!result) {
    require(result.error().is<CoreError::InvalidArgument>() || result.error().is<CoreError::Io>());
    require(names_in(root / "staging").empty());
    return;
  }
  fuzz_seed::accepted("staged");
  for (const auto& entry : fs::recursive_directory_iterator(root / "staging")) {
    require(!entry.is_symlink() && (entry.is_directory() || entry.is_regular_file()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'a':
      tgz(rest, "tgz");
      break;
    case 'b':
      tgz(fuzz_deflate::gzipped(rest), "tar");
      break;
    case 'c':
      zip(rest);
      break;
    case 'd':
      staged(fuzz_deflate::gzipped(rest));
      break;
    default:
      break;
  }
  return 0;
}
