#pragma once
#include <cstdint>
#include <optional>

#include "instances/process_identity_record.hpp"
#include "platform/process_identity.hpp"

// The processes of a hand-off as the self-update sees them: who a pid is
// and whether it still runs. The hand-off, the recovery and the
// arbitration never ask the system themselves, so a test puts a made-up
// process table behind them.
namespace launcher_core::selfupdate {

// How a process stands: `exited` (with its exit code) only for a child the
// table started and has reaped; `gone` when no process has the pid;
// `running` otherwise.
struct ChildStatus {
  enum class Kind : std::uint8_t { exited, gone, running };
  Kind kind = Kind::gone;
  int exit_code = 0;  // exited
  friend bool operator==(const ChildStatus&, const ChildStatus&) = default;
};

class HandoffProcessOps {
 public:
  virtual ~HandoffProcessOps() = default;
  // The identity of the live process `pid`, or none.
  [[nodiscard]] virtual std::optional<instances::ProcessIdentity> identity(std::uint32_t pid) const = 0;
  [[nodiscard]] virtual ChildStatus status(std::uint32_t pid) = 0;
};

// The owner's table over the process probe. It has started no child, so a
// status is `gone` only on evidence (no such pid, or a process that has
// ended) and `running` otherwise: a process the probe cannot read may well
// be a live hand-off, and the windows that wait for it stay open.
class OwnerProcessOps final : public HandoffProcessOps {
 public:
  explicit OwnerProcessOps(const platform::ProcessProbe& probe) : probe_(probe) {}

  [[nodiscard]] std::optional<instances::ProcessIdentity> identity(std::uint32_t pid) const override {
    return probe_.capture(pid);
  }
  [[nodiscard]] ChildStatus status(std::uint32_t pid) override {
    const bool gone = probe_.liveness(pid) == platform::ProcessLiveness::dead;
    return {gone ? ChildStatus::Kind::gone : ChildStatus::Kind::running, 0};
  }

 private:
  const platform::ProcessProbe& probe_;
};

}  // namespace launcher_core::selfupdate
