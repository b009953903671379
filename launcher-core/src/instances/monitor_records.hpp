#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "instances/process_identity_record.hpp"
#include "json/json.hpp"

// The small records around an instance's process: the argument of the
// instance log monitor mode, the monitor's stored identity and the readiness
// acknowledgement that the game client writes.
namespace launcher_core::instances {

// The JSON value after `--tamsel-instance-monitor`. The paths are kept as
// the text given; nothing here opens them.
struct MonitorSpec {
  std::string instance_id;
  std::string log_dir;
  std::string tail_path;
  std::string exit_path;
  std::string monitor_path;
  friend bool operator==(const MonitorSpec&, const MonitorSpec&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<MonitorSpec>) {
  namespace j = json;
  using R = MonitorSpec;
  return j::record<R>("MonitorSpec", j::field("instance_id", &R::instance_id), j::field("log_dir", &R::log_dir),
                      j::field("tail_path", &R::tail_path), j::field("exit_path", &R::exit_path),
                      j::field("monitor_path", &R::monitor_path));
}
// clang-format on

// `monitors/<instance_id>.json`: who the log monitor of an instance is.
struct MonitorRecord {
  std::uint32_t monitor_pid = 0;
  Nanos128 monitor_start_nanos = 0;
  std::string monitor_boot_id;

  [[nodiscard]] ProcessIdentity identity() const { return ProcessIdentity{monitor_start_nanos, monitor_boot_id}; }
  friend bool operator==(const MonitorRecord&, const MonitorRecord&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<MonitorRecord>) {
  namespace j = json;
  using R = MonitorRecord;
  return j::record<R>("MonitorRecord", j::field("monitor_pid", &R::monitor_pid),
                      j::field("monitor_start_nanos", &R::monitor_start_nanos),
                      j::field("monitor_boot_id", &R::monitor_boot_id));
}
// clang-format on

// `<nonce>.ack.json`: the client's word that it is ready. The supervisor
// accepts it only when all four values equal those of the launch it awaits.
struct AckPayload {
  std::string game;
  std::string channel;
  std::string version;
  std::string nonce;
  friend bool operator==(const AckPayload&, const AckPayload&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<AckPayload>) {
  namespace j = json;
  using R = AckPayload;
  return j::record<R>("AckPayload", j::field("game", &R::game), j::field("channel", &R::channel),
                      j::field("version", &R::version), j::field("nonce", &R::nonce));
}
// clang-format on

// Readers take the whole text (a file's bytes, or the argument's text).
[[nodiscard]] json::Result<MonitorSpec> monitor_spec_read_json(std::string_view text);
[[nodiscard]] json::Result<MonitorRecord> monitor_record_read_json(std::string_view text);
[[nodiscard]] json::Result<AckPayload> ack_payload_read_json(std::string_view text);

// Compact writers, in table order: the system itself writes none of these
// files, but tests and tools stand in for the programs that do.
[[nodiscard]] std::string monitor_spec_write_json(const MonitorSpec& spec);
[[nodiscard]] std::string monitor_record_write_json(const MonitorRecord& record);
[[nodiscard]] std::string ack_payload_write_json(const AckPayload& ack);

}  // namespace launcher_core::instances
