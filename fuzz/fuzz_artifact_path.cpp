// Relative artifact paths from manifests and runtime descriptors, split by
// the Windows rules the documents are written with. Whatever the input:
// a path that parses gives plain names (not empty, no separator, not "."
// or "..", well-formed UTF-8) that parse again to themselves however they
// are joined; a path that does not is refused with one of the five texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cap_dir/artifact_path.hpp"
#include "seed_report.hpp"
#include "text/utf8.hpp"

namespace cd = launcher_core::cap_dir;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

std::string joined(const std::vector<std::string>& names, char separator) {
  std::string path;
  for (const auto& name : names) {
    if (!path.empty()) path += separator;
    path += name;
  }
  return path;
}

bool refused_with_a_known_text(std::string_view message, std::string_view text) {
  if (message == "empty artifact path") return text.empty();
  for (std::string_view prefix : {"absolute artifact path rejected: ", "artifact path escapes its root: ",
                                  "empty artifact path component: ", "artifact path has no components: "}) {
    if (message.starts_with(prefix) && message.substr(prefix.size()) == text) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto names = cd::artifact_rel_path_parse(text);
  if (!names) {
    require(refused_with_a_known_text(names.error().message(), text));
    return 0;
  }
  require(!names->empty());
  for (const auto& name : *names) {
    require(!name.empty() && name != "." && name != "..");
    require(name.find_first_of("/\\") == std::string::npos);
    require(launcher_core::text::is_valid_utf8(name));
  }
  for (const char separator : {'/', '\\'}) {
    auto again = cd::artifact_rel_path_parse(joined(*names, separator));
    require(again && *again == *names);
  }
  fuzz_seed::accepted("ArtifactPath");
  return 0;
}
