#pragma once
#include <cstdint>
#include <mutex>

#include "platform/services.hpp"
#include "selfupdate_handoff/upgrade_child.hpp"
#include "selfupdate_records/gate_arbitration.hpp"

// The winner's finalization as something that can be tried again: the
// journal write that clears its binding (`upgrade_child_finalize`), then
// the channel's floor raised to the sequence of the release it committed
// (the operation's release-floor note). A full disk or any other failed
// write leaves the step to the next attempt; the winner tries while it
// serves and once more before it stops, so a failed write never leaves the
// journal bound to a serving owner.
namespace launcher_core::selfupdate_handoff {

enum class FinalizeStand : std::uint8_t {
  finalized,  // both steps done: the hand-off is over
  lost,       // the journal moved on, or another process holds the finalization
  pending,    // a step failed and may be tried again
};

class WinnerFinalize {
 public:
  WinnerFinalize(const platform::Services& services, UpgradeChild child, selfupdate_records::GateLockWait wait = {})
      : services_(services), child_(std::move(child)), wait_(wait) {}

  // One attempt at what is not done yet; a settled finalization is
  // answered at once. Attempts from several threads run one at a time.
  FinalizeStand attempt();

 private:
  FinalizeStand journal_step();
  FinalizeStand floor_step();

  platform::Services services_;
  UpgradeChild child_;
  selfupdate_records::GateLockWait wait_;
  std::mutex mutex_;
  bool journal_done_ = false;
  bool floor_done_ = false;
  bool lost_ = false;
};

}  // namespace launcher_core::selfupdate_handoff
