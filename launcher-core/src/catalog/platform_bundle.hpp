#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/platform_words.hpp"
#include "catalog/runtime_descriptor.hpp"
#include "json/json.hpp"

// What a game manifest offers one platform: the Java main class and JVM
// arguments of the game client, its files (`Artifact`), the patches that
// turn an older installed file into a new one (`ArtifactDiff`) and the Java
// runtime that runs it. Read-only data: manifests are kept as the signed
// bytes they arrived in and never written again. The readers establish the
// shape (required fields present with their JSON types, defaults in place);
// the rules on values are the game manifest checks'.
namespace launcher_core::catalog {

// A patch: applied to the installed file `from` (whose SHA-256 is
// `from_hash`), it yields the artifact.
struct ArtifactDiff {
  std::string name;
  std::string format = "file-by-file-v1";
  std::string from;
  std::string from_hash;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const ArtifactDiff&, const ArtifactDiff&) = default;
};

// The array form needs all seven values: `format` may not be skipped
// before the required `from`.
// clang-format off
constexpr auto json_record(json::Tag<ArtifactDiff>) {
  namespace j = json;
  using R = ArtifactDiff;
  return j::record<R>("ArtifactDiff",
                      j::field("name", &R::name),
                      j::field("format", &R::format).defaulted(),
                      j::field("from", &R::from),
                      j::field("from_hash", &R::from_hash),
                      j::field("url", &R::url),
                      j::field("sha256", &R::sha256),
                      j::field("size", &R::size))
      .refuse_unknown();
}
// clang-format on

// One file of the game client, relative to an installed generation.
struct Artifact {
  std::string name;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool executable = false;
  // Read so that the checks can refuse it: no link is ever installed.
  // null reads as absent.
  std::optional<std::string> symlink_target;
  std::vector<ArtifactDiff> diffs;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

// The array form may end after `size`.
// clang-format off
constexpr auto json_record(json::Tag<Artifact>) {
  namespace j = json;
  using R = Artifact;
  return j::record<R>("Artifact",
                      j::field("name", &R::name),
                      j::field("url", &R::url),
                      j::field("sha256", &R::sha256),
                      j::field("size", &R::size),
                      j::field("executable", &R::executable).defaulted(),
                      j::field("symlink_target", &R::symlink_target).defaulted(),
                      j::field("diffs", &R::diffs).defaulted())
      .refuse_unknown();
}
// clang-format on

struct PlatformBundle {
  OsName os = OsName::windows;
  ArchName arch = ArchName::x86_64;
  std::string main_class;
  std::vector<std::string> jvm_args;
  std::vector<Artifact> artifacts;
  RuntimeDescriptor runtime;
  friend bool operator==(const PlatformBundle&, const PlatformBundle&) = default;
};

// The array form needs all six values (`runtime` is last and required).
// clang-format off
constexpr auto json_record(json::Tag<PlatformBundle>) {
  namespace j = json;
  using R = PlatformBundle;
  return j::record<R>("PlatformBundle",
                      j::field("os", &R::os),
                      j::field("arch", &R::arch),
                      j::field("main_class", &R::main_class),
                      j::field("jvm_args", &R::jvm_args).defaulted(),
                      j::field("artifacts", &R::artifacts).defaulted(),
                      j::field("runtime", &R::runtime))
      .refuse_unknown();
}
// clang-format on

// Value readers consume a parsed value (the verification path: a repeated
// key has already kept its last value); text readers read at the reader's
// place and leave it behind the record (a repeated key fails with
// "duplicate field"). Failures are the reader's message.
[[nodiscard]] json::Result<PlatformBundle> deserialize_platform_bundle_value(json::Value value);
[[nodiscard]] json::Result<PlatformBundle> deserialize_platform_bundle_json(json::TextReader& reader);
[[nodiscard]] json::Result<Artifact> deserialize_artifact_value(json::Value value);
[[nodiscard]] json::Result<Artifact> deserialize_artifact_json(json::TextReader& reader);
[[nodiscard]] json::Result<ArtifactDiff> deserialize_artifact_diff_value(json::Value value);
[[nodiscard]] json::Result<ArtifactDiff> deserialize_artifact_diff_json(json::TextReader& reader);

// The field index of a key in declaration order (counted from 0), or
// "unknown field `k`, expected one of ..." with the record's names.
[[nodiscard]] json::Result<std::size_t> platform_bundle_field_id(std::string_view key);
[[nodiscard]] json::Result<std::size_t> artifact_field_id(std::string_view key);
[[nodiscard]] json::Result<std::size_t> artifact_diff_field_id(std::string_view key);

}  // namespace launcher_core::catalog
