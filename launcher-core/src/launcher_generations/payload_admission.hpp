#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

#include "catalog/platform_words.hpp"
#include "protocol/core_error.hpp"

// Which entries of a launcher payload archive become files of a
// generation: clean relative names, each once, within the caps. The
// readers (payload_archive.hpp) ask before any byte of an entry's body is
// read, with the size the archive declares for it.
namespace launcher_core::launcher_generations {

// The body bytes of all admitted entries may reach this total, not pass it.
inline constexpr std::uint64_t kPayloadTotalCap = std::uint64_t{1} << 30;
inline constexpr std::size_t kPayloadEntryCap = 50'000;

struct PayloadLimits {
  std::uint64_t total_bytes = kPayloadTotalCap;
  std::size_t entries = kPayloadEntryCap;
};

// The state of one extraction: the names admitted so far and their total.
class PayloadAdmission {
 public:
  explicit PayloadAdmission(PayloadLimits limits = {}) : limits_(limits) {}

  // The normalised name of an entry named `name` (as the archive gives it,
  // "\" already turned into "/") whose body is `size` bytes, or the reason
  // it is refused: "absolute entry '{name}'", "parent traversal in
  // '{name}'", "empty normalized entry '{name}'", "duplicate entry
  // '{normalised}'", "extraction cap exceeded". Empty and "." components
  // are dropped: "./a//b" is "a/b".
  [[nodiscard]] std::expected<std::string, std::string> admit(std::string_view name, std::uint64_t size);

  [[nodiscard]] std::size_t admitted() const { return names_.size(); }
  // What the total cap leaves after the bodies admitted so far.
  [[nodiscard]] std::uint64_t bytes_left() const {
    return total_ < limits_.total_bytes ? limits_.total_bytes - total_ : 0;
  }

 private:
  PayloadLimits limits_;
  std::unordered_set<std::string> names_;
  std::uint64_t total_ = 0;  // saturates rather than wraps
};

// `InvalidArgument` {"apply_self_update", "payload archive rejected:
// {reason}"}, the seed install's extraction included.
[[nodiscard]] protocol::CoreError payload_archive_rejected(std::string_view reason);

// "<directory>/initial-generation-<arch>.app.tar.gz".
[[nodiscard]] std::string seed_archive_path(std::string_view directory, catalog::ArchName arch);

}  // namespace launcher_core::launcher_generations
