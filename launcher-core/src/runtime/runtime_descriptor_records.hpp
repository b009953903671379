#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

// The Java runtime descriptor and its file inventory, as far as the runtime
// records need them: the structure only. The release document checks
// (version grammar, URL rules, size bounds) belong to the signed documents.
namespace launcher_core::runtime {

// One file of a runtime's inventory.
struct RuntimeFile {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const RuntimeFile&, const RuntimeFile&) = default;
};

// Undeclared keys are refused: an inventory entry carries exactly these.
// clang-format off
constexpr auto json_record(json::Tag<RuntimeFile>) {
  namespace j = json;
  using R = RuntimeFile;
  return j::record<R>("RuntimeFile", j::field("name", &R::name), j::field("sha256", &R::sha256),
                      j::field("size", &R::size))
      .refuse_unknown();
}
// clang-format on

// The Java runtime of one platform.
struct RuntimeDescriptor {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::vector<RuntimeFile> files;
  friend bool operator==(const RuntimeDescriptor&, const RuntimeDescriptor&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<RuntimeDescriptor>) {
  namespace j = json;
  using R = RuntimeDescriptor;
  return j::record<R>("RuntimeDescriptor", j::field("version", &R::version), j::field("url", &R::url),
                      j::field("sha256", &R::sha256), j::field("size", &R::size), j::field("files", &R::files))
      .refuse_unknown();
}
// clang-format on

// Reads one descriptor at the reader's place (inside a larger document),
// leaving the reader just behind it. No value checks.
[[nodiscard]] json::Result<RuntimeDescriptor> runtime_descriptor_read_json_dev(json::TextReader& reader);

}  // namespace launcher_core::runtime
