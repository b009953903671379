#include "owner_client/started_owner.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "platform/environment.hpp"

namespace launcher_core::owner_client {

namespace {

// One look reads at most this much, so a flood on the pipe never holds the
// client's waiting for long; what is left stays for the next look.
constexpr std::size_t kReadPerLook = 64 * 1024;

class DetachedOwner final : public StartedOwner {
 public:
  explicit DetachedOwner(platform::Child child)
      : pid_(child.pid()), error_(child.take_stderr()), child_(std::move(child)) {}
  // A watch given up on any road leaves no zombie behind.
  ~DetachedOwner() override { leave_running(); }
  DetachedOwner(const DetachedOwner&) = delete;
  DetachedOwner& operator=(const DetachedOwner&) = delete;

  std::uint32_t pid() const override { return pid_; }

  std::string read_error_output() override {
    std::string text;
    std::array<char, 4096> buffer{};
    while (error_ && text.size() < kReadPerLook) {
      auto read = error_->read_some(buffer, std::chrono::milliseconds{0});
      if (!read || read->status == platform::ChildPipe::Status::end) {
        error_.reset();
        break;
      }
      if (read->status == platform::ChildPipe::Status::timed_out) break;
      text.append(buffer.data(), read->bytes);
    }
    return text;
  }

  std::optional<platform::ChildExit> ended() override {
    if (exit_) return exit_;
    if (!child_) return std::nullopt;
    auto now = child_->wait_exit(std::chrono::milliseconds{0});
    if (!now || !*now) return std::nullopt;
    auto reaped = child_->reap();
    exit_ = reaped ? *reaped : **now;
    child_.reset();
    return exit_;
  }

  void leave_running() override {
    error_.reset();
    if (child_) platform::reap_when_ended(std::move(*child_));
    child_.reset();
  }

 private:
  std::uint32_t pid_;
  std::unique_ptr<platform::ChildPipe> error_;
  std::optional<platform::Child> child_;  // none once reaped or left running
  std::optional<platform::ChildExit> exit_;
};

}  // namespace

platform::IoResult<std::unique_ptr<StartedOwner>> start_owner_detached(const platform::Services& services,
                                                                       const OwnerCommand& owner) {
  platform::ChildSpec spec;
  spec.program = owner.program;
  spec.args = owner.arguments;
  spec.environment = services.environment.variables();
  spec.stderr_stream = platform::ChildStream::pipe();
  spec.new_session = true;
  auto child = services.spawner.spawn(spec);
  if (!child) return std::unexpected(child.error());
  return std::make_unique<DetachedOwner>(std::move(*child));
}

}  // namespace launcher_core::owner_client
