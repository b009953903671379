#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "runtime/runtime_descriptor_records.hpp"

// The records of the Java runtime cache: the completion record that seals
// one cached runtime ("<digest>.completion.json"), and the envelope that the
// `dev.resolve_runtime` diagnostic receives as its descriptor text.
namespace launcher_core::runtime {

struct RuntimeCompletion {
  std::uint32_t schema = 2;  // 2 is written; the completion check takes 1 or 2
  std::string archive_digest;
  std::uint64_t archive_size = 0;
  std::string version;
  std::vector<RuntimeFile> files;
  bool smoke_passed = false;  // `java -version` passed
  friend bool operator==(const RuntimeCompletion&, const RuntimeCompletion&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<RuntimeCompletion>) {
  namespace j = json;
  using R = RuntimeCompletion;
  return j::record<R>("RuntimeCompletion", j::field("schema", &R::schema),
                      j::field("archive_digest", &R::archive_digest), j::field("archive_size", &R::archive_size),
                      j::field("version", &R::version), j::field("files", &R::files),
                      j::field("smoke_passed", &R::smoke_passed).defaulted());
}
// clang-format on

// What `dev.resolve_runtime` is asked to resolve. Read only. Every key may
// be missing; that `system` and `runtime` exclude each other is the
// handler's check, made after reading.
struct Envelope {
  std::optional<std::string> game;
  std::optional<std::string> os;
  std::optional<std::string> arch;
  std::optional<RuntimeDescriptor> runtime;
  std::optional<bool> system;

  // True selects the system Java; absent counts as false.
  [[nodiscard]] bool wants_system_java() const { return system.value_or(false); }
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<Envelope>) {
  namespace j = json;
  using R = Envelope;
  return j::record<R>("Envelope", j::field("game", &R::game).defaulted(), j::field("os", &R::os).defaulted(),
                      j::field("arch", &R::arch).defaulted(), j::field("runtime", &R::runtime).defaulted(),
                      j::field("system", &R::system).defaulted())
      .refuse_unknown();
}
// clang-format on

[[nodiscard]] std::string runtime_completion_write_json(const RuntimeCompletion& completion);
[[nodiscard]] json::Result<RuntimeCompletion> runtime_completion_read_json(std::string_view text);
[[nodiscard]] json::Result<Envelope> envelope_read_json(std::string_view descriptor);

}  // namespace launcher_core::runtime
