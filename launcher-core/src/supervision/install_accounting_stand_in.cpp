#include "supervision/install_accounting_stand_in.hpp"

#include <type_traits>

#include "install/launch_attempts.hpp"

namespace launcher_core::supervision {
namespace {

CrashOutcome from_install(const install::CrashOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> CrashOutcome {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, install::CrashCounted>) {
          return CrashCounted{o.crashes};
        } else if constexpr (std::is_same_v<O, install::CrashQuarantined>) {
          return CrashQuarantined{o.quarantined_until};
        } else {
          return CrashIgnored{};
        }
      },
      outcome);
}

}  // namespace

InstallAccounting install_accounting_over(const install::InstallStore& store) {
  InstallAccounting accounting;
  accounting.record_crash = [store](std::string_view game, std::string_view channel, std::string_view digest,
                                    std::uint64_t generation,
                                    std::uint64_t now) -> std::expected<CrashOutcome, protocol::CoreError> {
    auto outcome = install::record_crash(store, game, channel, digest, generation, now);
    if (!outcome) return std::unexpected(outcome.error());
    return from_install(*outcome);
  };
  accounting.abandon_attempt_locked = [store](std::string_view game, std::string_view channel,
                                              std::string_view instance_id) {
    return install::install_abandon_attempt_locked(store, game, channel, instance_id);
  };
  return accounting;
}

}  // namespace launcher_core::supervision
