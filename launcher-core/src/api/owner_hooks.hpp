#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "owner_state/owner_lock.hpp"

// What the self-update hand-off of `apply_self_update` may do to the
// running owner: fence its admissions and its authority, count the requests
// still admitted, reach its lock, and remove or rewrite its discovery file. Built by owner
// start-up and read only by that hand-off.
namespace launcher_core::api {

// The running owner's lock; graceful shutdown empties it at its very end,
// and the hand-off may release or drop it through the same mutex.
struct OwnerLockSlot {
  std::mutex mutex;
  std::optional<owner::OwnerLock> lock;
};

struct OwnerHooks {
  std::string root;
  std::string flavor;  // the build's flavor word, as in the discovery record
  std::shared_ptr<OwnerLockSlot> owner_lock;
  // Clears the owner's authority flag, for good.
  std::function<void()> fence_authority;
  // The admitted requests that still hold authority leases.
  std::function<std::uint64_t()> admitted_count;
  // Set by whoever removes "owner-ipc.json" first (the owner's own
  // unpublishing or the hand-off): exchange(true) answers false once.
  std::shared_ptr<std::atomic<bool>> discovery_removed;
  // Rewrites the discovery file with the record captured at start-up; its
  // outcome is ignored.
  std::function<void()> publish_discovery;
  // Removes the discovery file while it still holds this owner's epoch, at
  // most once per owner (through `discovery_removed`).
  std::function<void()> withdraw_discovery;
  // Refuses new requests while those admitted, the hand-off's own included,
  // are served on (empty: a hand-off never drains).
  std::function<void()> fence_admissions;
  // Fences the authority once the reply of `apply_self_update` has been
  // written, so that the answer of an apply that ends this owner reaches
  // its client first.
  std::function<void()> fence_after_apply_reply;
  // As `fence_after_apply_reply`, and once this owner has stopped the owner
  // road starts again in this process, as a fresh start would: for what
  // only an owner that serves nothing yet may settle (empty: never).
  std::function<void()> start_again_after_apply_reply;
};

}  // namespace launcher_core::api
