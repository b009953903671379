#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "protocol/settings_contract.hpp"

// Two process-wide pause gates around the `set_settings` update, for tests
// that need a request parked before or after it. Each passes at once unless
// a test armed it for the value the request carries; nothing in the program
// arms them.
namespace launcher_core::settings {

class SettingsTestGate {
 public:
  // Closes the gate for requests carrying `value`.
  void arm(std::uint32_t value);
  // Lets waiting and later requests through and disarms the gate.
  void open();
  // How many requests are parked at the gate now.
  [[nodiscard]] std::size_t waiting() const;
  // Returns at once unless the gate is armed for `value`; then waits until
  // it is opened.
  void pass(std::optional<std::uint32_t> value);

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  std::optional<std::uint32_t> armed_;
  std::size_t waiting_ = 0;
};

// Armed by a value of `download_bandwidth_limit_kbps`; passed before the
// update.
SettingsTestGate& settings_gate_before_update();
// Armed by a value of `poll_minutes`; passed after the update.
SettingsTestGate& settings_gate_after_update();

void settings_test_gate_before_update(const protocol::SetSettingsRequest& request);
void settings_test_gate_after_update(const protocol::SetSettingsRequest& request);

}  // namespace launcher_core::settings
