// The ZIP road of the launcher payload archives: the format of a Windows
// generation, kept as library code beside the host's tar road.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "archives/zip_reader.hpp"
#include "launcher_generations/internal/payload_body.hpp"
#include "launcher_generations/payload_archive.hpp"

namespace launcher_core::launcher_generations {
namespace {

constexpr std::uint32_t kFileTypeMask = 0xF000;
constexpr std::uint32_t kSymbolicLinkType = 0xA000;

}  // namespace

std::expected<void, protocol::CoreError> extract_zip_payload(std::string_view archive, PayloadSink& sink,
                                                             const PayloadLimits& limits) {
  // The central directory is read first. Each of its entries is then taken in turn and is refused
  // or skipped before its body is opened.
  auto directory = archives::ZipCentralDirectory::read(archive);
  if (!directory) return internal::rejected(fmt::format("zip open failed: {}", directory.error()));
  PayloadAdmission admission(limits);
  // One body buffer is reused for every entry.
  std::vector<char> buffer(internal::kEntryBodyBuffer);
  while (auto entry = directory->next()) {
    // A name ending in either separator is a directory and is skipped without admission.
    if (entry->name.ends_with('/') || entry->name.ends_with('\\')) continue;
    if (auto mode = entry->unix_mode(); mode && (*mode & kFileTypeMask) == kSymbolicLinkType) {
      return internal::rejected(fmt::format("link entry '{}'", entry->name));
    }
    std::string name = entry->name;
    std::replace(name.begin(), name.end(), '\\', '/');
    // The declared size is both checked against the caps and handed to the copy as the expected
    // body length.
    auto admitted = admission.admit(name, entry->uncompressed_size);
    if (!admitted) return internal::rejected(admitted.error());
    auto body = archives::ZipEntryReader::open(archive, *entry);
    if (!body) return internal::rejected(fmt::format("zip entry read failed: {}", body.error()));
    if (auto copied = internal::copy_entry_body(*admitted, entry->uncompressed_size, **body, sink, buffer,
                                                "zip entry body failed: ");
        !copied) {
      // A sink or body failure is returned as it came.
      return copied;
    }
  }
  // Only directories, or no entries at all, leave nothing admitted and are refused.
  if (admission.admitted() == 0) return internal::rejected("archive holds no files");
  return {};
}

}  // namespace launcher_core::launcher_generations
