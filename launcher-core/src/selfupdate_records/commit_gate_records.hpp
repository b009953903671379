#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "instances/process_identity_record.hpp"
#include "json/json.hpp"

// The commit gate `self-update-gate.<op>.<kind>.json` in the data root: whichever
// outcome of a handoff publishes its gate first wins. The publisher reads the
// file back and compares bytes with what it wrote, so equal gates must give
// identical bytes.
namespace launcher_core::selfupdate_records {

using instances::Nanos128;
using instances::ProcessIdentity;

enum class GateWinner { commit, terminate, finalize };

// clang-format off
constexpr auto json_words(json::Tag<GateWinner>) {
  return std::array<std::pair<std::string_view, GateWinner>, 3>{{
      {"commit", GateWinner::commit},
      {"terminate", GateWinner::terminate},
      {"finalize", GateWinner::finalize},
  }};
}
// clang-format on

struct CommitGate {
  // A `GateWinner` word; any text reads, the self-update judges it.
  std::string winner;
  std::string operation_id;
  // The bound triple: the child the outcome applies to, and the nonce.
  std::uint64_t child_pid = 0;
  Nanos128 process_start_time_nanos = 0;  // 64 bits on disk
  std::string boot_identity;
  std::string nonce;
  // The publishing process; 0, 0 and "" when it could not be identified.
  std::uint64_t claimant_pid = 0;
  Nanos128 claimant_start_nanos = 0;  // 64 bits on disk
  std::string claimant_boot_identity;

  [[nodiscard]] ProcessIdentity child_identity() const {
    return ProcessIdentity{process_start_time_nanos, boot_identity};
  }
  // Stamps the publisher. An identity that could not be taken, or whose
  // start time does not fit the gate's 64 bits, is stamped as 0, 0 and "":
  // a gate that names no claimant rather than a wrong one.
  void stamp_claimant(std::uint32_t pid, const std::optional<ProcessIdentity>& identity) {
    if (identity && instances::fits_64_bits(identity->process_start_time_nanos)) {
      claimant_pid = pid;
      claimant_start_nanos = identity->process_start_time_nanos;
      claimant_boot_identity = identity->boot_identity;
    } else {
      claimant_pid = 0;
      claimant_start_nanos = 0;
      claimant_boot_identity.clear();
    }
  }
  friend bool operator==(const CommitGate&, const CommitGate&) = default;
};

// All nine keys are written; the claimant keys default when missing (and
// may be left off the end of the array form) but refuse `null`.
// clang-format off
constexpr auto json_record(json::Tag<CommitGate>) {
  namespace j = json;
  using R = CommitGate;
  using instances::NanosAsU64;
  return j::record<R>("CommitGate", j::field("winner", &R::winner), j::field("operation_id", &R::operation_id),
                      j::field("child_pid", &R::child_pid),
                      j::field<NanosAsU64>("process_start_time_nanos", &R::process_start_time_nanos),
                      j::field("boot_identity", &R::boot_identity), j::field("nonce", &R::nonce),
                      j::field("claimant_pid", &R::claimant_pid).defaulted(),
                      j::field<NanosAsU64>("claimant_start_nanos", &R::claimant_start_nanos).defaulted(),
                      j::field("claimant_boot_identity", &R::claimant_boot_identity).defaulted());
}
// clang-format on

[[nodiscard]] std::string commit_gate_write_json(const CommitGate& gate);
[[nodiscard]] json::Result<CommitGate> commit_gate_read_json(std::string_view text);

}  // namespace launcher_core::selfupdate_records
