// Feeds arbitrary bytes to every reader of the JSON engine: generic values,
// held content and a record with every field kind, from text and from the
// parsed tree. Whatever parses must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/probe_records.hpp"
#include "seed_report.hpp"

namespace j = launcher_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (j::from_text<probe::Probe>(text)) fuzz_seed::accepted("Probe");
  if (j::from_text<probe::Strict>(text)) fuzz_seed::accepted("Strict");
  if (j::from_text<probe::Holder>(text)) fuzz_seed::accepted("Holder");

  auto content = j::from_text<j::Content>(text);
  auto value = j::from_text<j::Value>(text);
  if (content.has_value() != value.has_value()) std::abort();
  if (!value) return 0;
  fuzz_seed::accepted("Value");

  (void)j::from_value<probe::Probe>(*value);
  (void)j::from_content<probe::Probe>(*content);
  (void)j::from_content<probe::Holder>(*content);

  // Written text reads back as the same value, in both styles.
  for (auto style : {j::Style::compact, j::Style::pretty}) {
    auto again = j::from_text<j::Value>(j::to_text(*value, style));
    if (!again || !(*again == *value)) std::abort();
  }
  return 0;
}
