#pragma once
#include <utility>

#include "async/one_shot.hpp"

// The owner's shutdown announcement: announced once (by the serve loop on
// Ctrl-C, or by an accepted cooperative shutdown), awaited by every
// subscribed connection and background task.
namespace launcher_core::async {

class ShutdownSignal {
 public:
  void announce() { (void)announced_.set(true); }
  [[nodiscard]] bool announced() const { return announced_.is_set(); }
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return announced_.async_wait(std::forward<CompletionToken>(token));
  }

 private:
  OneShot<bool> announced_;
};

}  // namespace launcher_core::async
