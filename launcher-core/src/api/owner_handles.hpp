#pragma once
#include <memory>

#include "discovery/published_discovery.hpp"
#include "owner_state/authority_state.hpp"
#include "owner_state/owner_lock.hpp"

// What the self-update's `apply_self_update` acts on of the running owner:
// its authority (fenced after the apply's reply, its admissions fenced and
// counted by the hand-off's drain), its lock and its own discovery record.
// Each is an object of a module below the handlers, owned by the owner and
// shared here; owner start-up sets them into the command context, and only
// the apply and its hand-off read them.
namespace launcher_core::api {

struct OwnerHandles {
  std::shared_ptr<owner_state::AuthorityState> authority;
  std::shared_ptr<owner_state::OwnerLockSlot> lock;
  std::shared_ptr<discovery::PublishedDiscovery> discovery;
};

}  // namespace launcher_core::api
