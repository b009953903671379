#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace launcher_core::discovery {

inline constexpr std::uint32_t kIpcProtocolVersion = 1;

// The discovery record in "owner-ipc.json": where the running owner listens
// and the token every request must carry (the key of the hs1 proof).
struct IpcInfo {
  std::string endpoint;    // "tcp://127.0.0.1:<port>"
  std::string auth_token;  // 64 lowercase hex digits, fresh at each start
  std::uint32_t pid = 0;
  std::int64_t started_at = 0;  // Unix seconds when the record was built
  std::string flavor;           // "public" or "staff"
  std::string version;          // the build's version
  std::string epoch;            // the owner state's epoch (hyphenated UUID)
  std::uint32_t protocol_version = kIpcProtocolVersion;

  friend bool operator==(const IpcInfo&, const IpcInfo&) = default;
};

// Every key is required but `protocol_version`, which reads as 1 when
// missing; a repeated key fails; undeclared keys are skipped.
// clang-format off
constexpr auto json_record(json::Tag<IpcInfo>) {
  namespace j = json;
  return j::record<IpcInfo>("IpcInfo",
                            j::field("endpoint", &IpcInfo::endpoint),
                            j::field("auth_token", &IpcInfo::auth_token),
                            j::field("pid", &IpcInfo::pid),
                            j::field("started_at", &IpcInfo::started_at),
                            j::field("flavor", &IpcInfo::flavor),
                            j::field("version", &IpcInfo::version),
                            j::field("epoch", &IpcInfo::epoch),
                            j::field("protocol_version", &IpcInfo::protocol_version).defaulted());
}
// clang-format on

// The written form: pretty JSON, two-space indent, no newline at the end.
[[nodiscard]] inline std::string encode_ipc_info(const IpcInfo& info) {
  return json::to_text(info, json::Style::pretty);
}

// Reads one IpcInfo document; only whitespace may follow it. The error is
// the JSON reader's.
[[nodiscard]] inline json::Result<IpcInfo> decode_ipc_info(std::string_view text) {
  return json::from_text<IpcInfo>(text);
}

}  // namespace launcher_core::discovery
