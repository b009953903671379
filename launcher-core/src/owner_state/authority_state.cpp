/*
 * Implements the reply fence and the lease count that a graceful shutdown drains.
 * `fence_after_reply` records which command's reply should fence, and `reply_written` fences only
 * when a connection reports that same command. Each lease raises `leases_`, and `~AuthorityLease`
 * lowers it again.
 */
#include "owner_state/authority_state.hpp"

namespace launcher_core::owner_state {

void AuthorityState::fence_after_reply(std::string_view command, AfterReply after) {
  // Stored before the command is recorded, so the request to start again is already visible by the
  // time that reply can fence.
  if (after == AfterReply::start_again) start_again_.store(true, std::memory_order_seq_cst);
  std::lock_guard lock(pending_mutex_);
  fence_pending_for_ = std::string(command);
}

void AuthorityState::reply_written(std::string_view command) {
  {
    std::lock_guard lock(pending_mutex_);
    // A reply to any other command, or one written when no fence is pending, leaves the authority
    // held. The mutex is released before `fence()` is called.
    if (fence_pending_for_ != command) return;
  }
  fence();
}

AuthorityLease::~AuthorityLease() { state_->leases_.fetch_sub(1, std::memory_order_seq_cst); }

SharedLease acquire_authority_lease(const std::shared_ptr<AuthorityState>& state) {
  if (!state->held()) return nullptr;
  state->leases_.fetch_add(1, std::memory_order_seq_cst);
  if (!state->held()) {
    state->leases_.fetch_sub(1, std::memory_order_seq_cst);
    return nullptr;
  }
  auto lock_file = state->lock_file_.lock();
  // The owner has let go of its lock handle, so the count is undone and no lease is given.
  if (!lock_file) {
    state->leases_.fetch_sub(1, std::memory_order_seq_cst);
    return nullptr;
  }
  // The count raised above now belongs to the lease.
  return SharedLease(new AuthorityLease(state, std::move(lock_file)));
}

}  // namespace launcher_core::owner_state
