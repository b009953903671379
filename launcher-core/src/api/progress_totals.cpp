/*
 * Keeps one install's byte tally behind a single mutex. `record_download` folds each transfer
 * report into the completed bytes and the expected total. `account` applies the pipeline's add,
 * estimate and settle announcements to the same tally. The two callbacks at the end share one
 * `ProgressTotals`, so the download hook and the overall-bytes hook update the same numbers.
 */
#include "api/progress_totals.hpp"

#include <algorithm>
#include <limits>

#include "protocol/download_percent.hpp"

namespace launcher_core::api {

namespace {

// Clamps instead of wrapping: with to = max - 5 and value 10, room is 5, so to becomes max.
void add_saturating(std::uint64_t& to, std::uint64_t value) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - to;
  to = value > room ? std::numeric_limits<std::uint64_t>::max() : to + value;
}

void subtract_saturating(std::uint64_t& from, std::uint64_t value) { from = value > from ? 0 : from - value; }

// The unfinished part of a transfer; it is zero once done reaches or passes total.
std::uint64_t remainder_of(std::uint64_t done, std::uint64_t total) { return total > done ? total - done : 0; }

}  // namespace

ProgressTotals::Overall ProgressTotals::record_download(std::uint64_t downloaded, std::uint64_t total) {
  std::lock_guard lock(mutex_);
  if (s_.current_artifact) {
    const auto [done, was_total] = *s_.current_artifact;
    // Example: the open transfer is (40, 100) and the report is (10, 100). Then 40 joins
    // completed_bytes and the missing 60 leaves expected_total. A report with total 200 does the
    // same.
    if (downloaded < done || total != was_total) {
      add_saturating(s_.completed_bytes, done);
      subtract_saturating(s_.expected_total, remainder_of(done, was_total));
    }
  }
  std::uint64_t overall_done = s_.completed_bytes;
  // An unfinished transfer counts only in the returned done; completed_bytes grows only when the
  // transfer finishes.
  if (downloaded < total) {
    s_.current_artifact = std::pair{downloaded, total};
    add_saturating(overall_done, downloaded);
  } else {
    add_saturating(s_.completed_bytes, total);
    s_.current_artifact.reset();
    if (s_.phase != Phase::settled) s_.phase = Phase::downloaded;
    overall_done = s_.completed_bytes;
  }
  // The total is raised to at least done, so the reported done never exceeds the reported total.
  return Overall{overall_done, std::max(s_.expected_total, overall_done)};
}

void ProgressTotals::account(OverallBytesMode mode, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  if (mode == OverallBytesMode::add_expected) {
    add_saturating(s_.expected_total, value);
    return;
  }
  if (mode == OverallBytesMode::set_estimate) {
    s_.estimated_bytes = value;
    s_.phase = Phase::estimated;
    return;
  }
  // Settling: an open transfer's bytes become completed and its remainder leaves the expected
  // total; if there is no open transfer, a pending estimate leaves it instead. Only then is value
  // added.
  const Phase old_phase = s_.phase;
  s_.phase = Phase::settled;
  if (s_.current_artifact) {
    const auto [done, total] = *s_.current_artifact;
    add_saturating(s_.completed_bytes, done);
    s_.current_artifact.reset();
    subtract_saturating(s_.expected_total, remainder_of(done, total));
  } else if (old_phase == Phase::estimated) {
    subtract_saturating(s_.expected_total, s_.estimated_bytes);
  }
  add_saturating(s_.expected_total, value);
}

ProgressTotals::State ProgressTotals::state() const {
  std::lock_guard lock(mutex_);
  return s_;
}

network::ProgressCallback publish_download_progress(DownloadSubject subject, std::shared_ptr<ProgressTotals> totals,
                                                    std::shared_ptr<owner_state::SharedOwnerState> state) {
  return [subject = std::move(subject), totals = std::move(totals), state = std::move(state)](std::uint64_t downloaded,
                                                                                              std::uint64_t total) {
    const ProgressTotals::Overall overall = totals->record_download(downloaded, total);
    if (!state) return;
    protocol::CoreEvent::DownloadProgress event{
        subject.operation_id, subject.game, subject.channel,
        downloaded,           total,        protocol::download_percent(downloaded, total),
        overall.done,         overall.total};
    state->lock()->publish_event(std::move(event));
  };
}

install::OverallBytesObserver account_overall_bytes(std::shared_ptr<ProgressTotals> totals) {
  return [totals = std::move(totals)](OverallBytesMode mode, std::uint64_t value) { totals->account(mode, value); };
}

}  // namespace launcher_core::api
