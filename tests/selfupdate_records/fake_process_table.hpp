#pragma once
// A made-up /proc for the process probe: which pids exist, in which state
// and since when, on a boot whose id and epoch the test fixes. The test's
// own pid is always listed (running), as a real table lists its reader.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process_identity.hpp"
#include "support/temp_dir.hpp"

namespace selfupdate_test {

class FixedBoot final : public platform::BootSource {
 public:
  std::optional<std::string> boot_id() const override { return id; }
  std::optional<std::int64_t> boot_epoch_seconds() const override { return 1'000'000'000; }
  std::optional<std::string> id = "1b2c3d4e";
};

class FakeProcessTable {
 public:
  FakeProcessTable() { add(platform::ProcessProbe::self_pid(), 'S', 100); }

  // A process in `state` ('S' running, 'Z' zombie) started `ticks` clock
  // ticks after boot.
  void add(std::uint32_t pid, char state, std::uint64_t ticks) {
    const auto dir = std::filesystem::path(dir_.path()) / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "stat") << fmt::format("{} (tamctl) {} 1 {} 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 {} 0 0\n", pid,
                                               state, pid, ticks);
  }
  // A process whose stat cannot be read.
  void add_unreadable(std::uint32_t pid) {
    std::filesystem::create_directories(std::filesystem::path(dir_.path()) / std::to_string(pid) / "stat");
  }
  void remove(std::uint32_t pid) {
    std::filesystem::remove_all(std::filesystem::path(dir_.path()) / std::to_string(pid));
  }
  // Leaves the table without this process: a probe that cannot see itself.
  void forget_self() { remove(platform::ProcessProbe::self_pid()); }

  [[nodiscard]] const std::string& path() const { return dir_.path(); }

 private:
  tamctl_test::TempDir dir_;
};

// The start time the probe derives from `ticks` on FixedBoot.
inline platform::Nanos128 start_nanos(std::uint64_t ticks) {
  const auto hz = static_cast<platform::Nanos128>(::sysconf(_SC_CLK_TCK));
  return static_cast<platform::Nanos128>(1'000'000'000) * platform::kNanosPerSecond +
         static_cast<platform::Nanos128>(ticks) * platform::kNanosPerSecond / hz;
}

}  // namespace selfupdate_test
