/*
 * Routes log events to one process-wide sink that can be swapped at any time. An atomic flag lets
 * emit return early, without taking the lock, when no sink is set.
 */
#include "log/log.hpp"

#include <atomic>

namespace launcher_core::log {

namespace {
std::mutex g_sink_mutex;
std::shared_ptr<Sink> g_sink;
std::atomic<bool> g_enabled{false};

std::shared_ptr<Sink> current_sink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}
}  // namespace

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_sink_mutex);
  // The flag is set under the same lock as the sink, so it follows the latest set_sink.
  g_enabled.store(sink != nullptr, std::memory_order_release);
  return std::exchange(g_sink, std::move(sink));
}

bool enabled() { return g_enabled.load(std::memory_order_acquire); }

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (!enabled()) return;
  // The sink is held through a copy of the shared pointer, so a concurrent set_sink cannot destroy
  // it mid-write.
  if (auto sink = current_sink()) sink->write(Event{level, target, message, fields});
}

void CaptureSink::write(const Event& event) {
  std::lock_guard lock(mutex_);
  records_.push_back(Record{event.level, std::string(event.target), std::string(event.message), event.fields});
}

std::vector<CaptureSink::Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace launcher_core::log
