#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small logging facade. Nothing is printed unless a sink is installed:
// the console front end installs none (its standard streams carry JSON
// only), so events are discarded; tests install a capturing sink.
namespace launcher_core::log {

enum class Level { trace, debug, info, warn, error };

struct Field {
  std::string key;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;  // e.g. "launcher_core::owner::server"
  std::string_view message;
  const std::vector<Field>& fields;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

// Installs `sink` for the whole process (nullptr restores the discarding
// default) and returns the previous one. Safe to call from any thread.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

// True when an installed sink would see events; lets callers skip building
// expensive fields.
bool enabled();

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::info, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::warn, target, message, std::move(fields));
}
inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::error, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::debug, target, message, std::move(fields));
}

// A sink that keeps every event, for tests.
class CaptureSink final : public Sink {
 public:
  struct Record {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
  };
  void write(const Event& event) override;
  std::vector<Record> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace launcher_core::log
