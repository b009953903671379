/*
 * Implements the pause gates. arm and open change the armed value under the mutex, and pass parks
 * a caller on the condition variable while the gate stays armed for its value, counting it in
 * waiting_.
 */
#include "settings/settings_test_gates.hpp"

namespace launcher_core::settings {

void SettingsTestGate::arm(std::uint32_t value) {
  std::lock_guard lock(mutex_);
  armed_ = value;
}

void SettingsTestGate::open() {
  {
    std::lock_guard lock(mutex_);
    armed_.reset();
  }
  opened_.notify_all();
}

std::size_t SettingsTestGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void SettingsTestGate::pass(std::optional<std::uint32_t> value) {
  std::unique_lock lock(mutex_);
  // A request without the field never stops, even while the gate is armed.
  if (!value || armed_ != value) return;
  ++waiting_;
  // The predicate is rechecked after every wake-up, so only a changed armed_ lets the caller go.
  opened_.wait(lock, [&] { return armed_ != value; });
  --waiting_;
}

SettingsTestGate& settings_gate_before_update() {
  static SettingsTestGate gate;
  return gate;
}

SettingsTestGate& settings_gate_after_update() {
  static SettingsTestGate gate;
  return gate;
}

void settings_test_gate_before_update(const protocol::SetSettingsRequest& request) {
  settings_gate_before_update().pass(request.download_bandwidth_limit_kbps);
}

void settings_test_gate_after_update(const protocol::SetSettingsRequest& request) {
  settings_gate_after_update().pass(request.poll_minutes);
}

}  // namespace launcher_core::settings
