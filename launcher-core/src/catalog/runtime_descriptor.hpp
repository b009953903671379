#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_error.hpp"
#include "catalog/platform_words.hpp"
#include "json/json.hpp"

// The Java runtime descriptor: the one runtime a platform of a game
// manifest runs on, with the inventory of files its unpacked archive must
// hold. It reaches the program inside signed manifests (read with the rest
// of the platform bundle) and as the dev runtime-resolve descriptor; the
// runtime cache stores its inventory again in each completion record.
namespace launcher_core::catalog {

// One file of a runtime's inventory: a "/"-separated path below the
// runtime root, its SHA-256 (64 lowercase hex) and its size (any value).
struct RuntimeFile {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const RuntimeFile&, const RuntimeFile&) = default;
};

// Every field required; undeclared keys refused; also read from an array
// of the three values.
// clang-format off
constexpr auto json_record(json::Tag<RuntimeFile>) {
  namespace j = json;
  using R = RuntimeFile;
  return j::record<R>("RuntimeFile",
                      j::field("name", &R::name),
                      j::field("sha256", &R::sha256),
                      j::field("size", &R::size))
      .refuse_unknown();
}
// clang-format on

// The runtime of one platform. The readers only give it its shape; the
// version grammar, digest syntax, URL rules, non-zero size and inventory
// rules are applied by whoever admits the descriptor (see the functions
// below and the game manifest checks).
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
  return j::record<R>("RuntimeDescriptor",
                      j::field("version", &R::version),
                      j::field("url", &R::url),
                      j::field("sha256", &R::sha256),
                      j::field("size", &R::size),
                      j::field("files", &R::files))
      .refuse_unknown();
}
// clang-format on

// Reads one descriptor at the reader's place (the dev runtime-resolve
// descriptor), leaving the reader just behind it. Shape only.
[[nodiscard]] json::Result<RuntimeDescriptor> runtime_descriptor_read_json_dev(json::TextReader& reader);
// The descriptor read from a parsed value (the value is consumed).
[[nodiscard]] json::Result<RuntimeDescriptor> runtime_descriptor_read_value(json::Value value);

// The field index of a descriptor key (0 `version` to 4 `files`), or
// "unknown field `k`, expected one of ...".
[[nodiscard]] json::Result<std::size_t> runtime_descriptor_field_id(std::string_view key);

// Writes an inventory as a compact JSON array, one object per file with
// `name`, `sha256` and `size` in that order (the completion record's
// `files` member).
void runtime_file_list_write_json(json::TextWriter& out, const std::vector<RuntimeFile>& files);

// MAJOR.MINOR.PATCH with an optional +BUILD, each field one or more ASCII
// digits (never converted, so leading zeros pass), at most 64 bytes. Gives
// the core, the version without its build: a slice of `version`, which
// two versions compare by to name the same runtime.
[[nodiscard]] CatalogResult<std::string_view> validate_runtime_version(std::string_view version);

// The path grammar of an inventory entry or an archive member: the
// portable grammar of artifact names in its own wording, except that a
// segment may hold any byte but NUL, backslash, "/" and ":" and may end in
// neither a space nor a dot. `unsafe-filename` with the first failing
// test's reason.
[[nodiscard]] CatalogStatus validate_runtime_file_name(std::string_view name);

// A runtime inventory for `os`: not empty; each entry's name valid, its
// digest 64 lowercase hex, its name unique after ASCII lowercasing; no
// entry an ancestor directory of another; the platform's Java executable
// and `release` present (compared lowercased). Sizes are not examined.
[[nodiscard]] CatalogStatus validate_runtime_inventory(const std::vector<RuntimeFile>& files, OsName os);

// Same length and, position by position, equal size, name and digest
// (byte-exact; order matters).
[[nodiscard]] bool runtime_files_equal(const std::vector<RuntimeFile>& a, const std::vector<RuntimeFile>& b);

}  // namespace launcher_core::catalog
