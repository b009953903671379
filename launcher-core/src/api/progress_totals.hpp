#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "install/install_options.hpp"
#include "owner_state/owner_state.hpp"

// The byte accounting behind an install's `DownloadProgress` events: the
// transfer of the artifact in progress, the bytes of transfers already
// over, and the total the whole operation is expected to move, which the
// install pipeline announces, estimates and settles as it learns more.
// Every addition saturates at the u64 maximum, every subtraction at 0.
namespace launcher_core::api {

// What the install pipeline says through `account_overall_bytes`; a mode
// other than the first two settles.
using OverallBytesMode = install::OverallBytesMode;

// One per install run, shared by its two progress callbacks. Thread-safe.
class ProgressTotals {
 public:
  enum class Phase : std::uint8_t { estimated = 0, downloaded = 1, settled = 2 };

  struct Overall {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const Overall&, const Overall&) = default;
  };

  // The fields, for tests and the event.
  struct State {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> current_artifact;  // (done, total)
    std::uint64_t estimated_bytes = 0;
    Phase phase = Phase::settled;
    std::uint64_t expected_total = 0;
    std::uint64_t completed_bytes = 0;
    friend bool operator==(const State&, const State&) = default;
  };

  // A transfer reports `downloaded` of `total` bytes. A report that goes
  // back (fewer bytes than before) or names another total ends the
  // previous transfer: its bytes count as completed and its unfinished
  // remainder leaves the expected total. A report with downloaded >= total
  // completes the transfer. Returns the overall done and total.
  Overall record_download(std::uint64_t downloaded, std::uint64_t total);

  // The install pipeline's announcements; a mode other than the first two
  // settles.
  void account(OverallBytesMode mode, std::uint64_t value);

  [[nodiscard]] State state() const;

 private:
  mutable std::mutex mutex_;
  State s_;
};

// What a download-progress event names besides the bytes.
struct DownloadSubject {
  std::string game;
  std::string channel;
  std::optional<std::string> operation_id;  // the install's, when it has one
};

// The install's download-progress callback: accounts the report, then
// publishes `DownloadProgress` with the transfer's bytes, its percent and
// the overall bytes. The totals' lock and the owner state's lock are never
// held together. Without an owner state nothing is published.
[[nodiscard]] network::ProgressCallback publish_download_progress(DownloadSubject subject,
                                                                  std::shared_ptr<ProgressTotals> totals,
                                                                  std::shared_ptr<owner_state::SharedOwnerState> state);

// The install's overall-bytes callback over the same totals.
[[nodiscard]] install::OverallBytesObserver account_overall_bytes(std::shared_ptr<ProgressTotals> totals);

}  // namespace launcher_core::api
