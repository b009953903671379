/*
 * Turns a version string into a selector (latest, a release sequence, or an exact digest), and
 * matches a selector against one release's digest and sequence.
 */
#include "install/version_selector.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "install/install_admission.hpp"

namespace launcher_core::install {
namespace {

// "+7" and "0007" are 7; a sign, a space or a value past 64 bits is not a
// sequence.
std::optional<std::uint64_t> sequence_of(std::string_view text) {
  // Only one leading plus is stripped; `from_chars` rejects another plus, a minus or a space, so
  // "++7" and "-7" fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "7a" leaves `end` short of the text, and a value past 64 bits gives `result_out_of_range`;
  // neither is a sequence.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct SelectorMatches {
  std::string_view digest;
  std::uint64_t release_sequence;
  bool operator()(const LatestVersion&) const { return true; }
  bool operator()(std::uint64_t sequence) const { return sequence == release_sequence; }
  bool operator()(const std::string& exact) const { return exact == digest; }
};

}  // namespace

std::expected<RequestedVersion, protocol::CoreError> parse_version_selector(std::string_view version) {
  if (version.empty()) return std::unexpected(install_invalid_argument("version must not be empty"));
  if (version == "latest") return LatestVersion{};
  // "latest" is tested first, then a sequence, so "7" selects sequence 7. Any other text, such as
  // "abc", is kept as an exact digest selector without checking its form.
  if (auto sequence = sequence_of(version)) return *sequence;
  return std::string(version);
}

bool version_selector_matches(const RequestedVersion& selector, std::string_view digest,
                              std::uint64_t release_sequence) {
  // `std::visit` calls the overload for the held alternative; `LatestVersion` matches any release.
  return std::visit(SelectorMatches{digest, release_sequence}, selector);
}

}  // namespace launcher_core::install
