#pragma once
// What the owner's connections logged while a test ran: installs a
// capturing sink for the test's life and gives back the messages of the
// connection target, in order.
#include <memory>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace owner_test {

class OwnerLog {
 public:
  OwnerLog() : sink_(std::make_shared<launcher_core::log::CaptureSink>()) {
    previous_ = launcher_core::log::set_sink(sink_);
  }
  ~OwnerLog() { launcher_core::log::set_sink(previous_); }
  OwnerLog(const OwnerLog&) = delete;
  OwnerLog& operator=(const OwnerLog&) = delete;

  // "WARN <message>" for each event of the connection target.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : sink_->records()) {
      if (r.target != "launcher_core::owner::server") continue;
      out.push_back((r.level == launcher_core::log::Level::warn ? "WARN " : "OTHER ") + r.message);
    }
    return out;
  }

  // Everything logged while the test ran, whatever its target: target,
  // message and fields of each event, one text per event.
  [[nodiscard]] std::vector<std::string> everything() const {
    std::vector<std::string> out;
    for (const auto& r : sink_->records()) {
      std::string text = r.target + " " + r.message;
      for (const auto& f : r.fields) text += " " + f.key + "=" + f.value;
      out.push_back(std::move(text));
    }
    return out;
  }

 private:
  std::shared_ptr<launcher_core::log::CaptureSink> sink_;
  std::shared_ptr<launcher_core::log::Sink> previous_;
};

}  // namespace owner_test
