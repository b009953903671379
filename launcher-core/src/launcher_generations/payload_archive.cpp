#include "launcher_generations/payload_archive.hpp"

#include <fmt/format.h>

namespace launcher_core::launcher_generations {

std::expected<void, protocol::CoreError> payload_archive_extract(platform::OpenFile& payload, catalog::OsName os,
                                                                 PayloadSink& sink, const PayloadLimits& limits) {
  if (os != catalog::OsName::windows) {
    archives::FileSource compressed(payload);
    return extract_tar_gz_payload(compressed, sink, limits);
  }
  auto archive = platform::read_all(payload, static_cast<std::size_t>(limits.total_bytes));
  if (!archive) {
    return std::unexpected(payload_archive_rejected(fmt::format("zip open failed: {}", archive.error().message())));
  }
  return extract_zip_payload(*archive, sink, limits);
}

}  // namespace launcher_core::launcher_generations
