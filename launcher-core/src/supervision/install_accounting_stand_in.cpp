/*
 * Gives the same function table with no install state behind it.
 */
#include "supervision/install_accounting_stand_in.hpp"

namespace launcher_core::supervision {

InstallAccounting install_accounting_over(const install::InstallStore&) {
  InstallAccounting accounting;
  // Every crash comes back as `CrashIgnored`, so no crash is ever counted toward quarantine.
  accounting.record_crash = [](std::string_view, std::string_view, std::string_view, std::uint64_t,
                               std::uint64_t) -> std::expected<CrashOutcome, protocol::CoreError> {
    return CrashIgnored{};
  };
  // The abandon succeeds without touching any record.
  accounting.abandon_attempt_locked = [](std::string_view, std::string_view,
                                         std::string_view) -> std::expected<void, protocol::CoreError> { return {}; };
  return accounting;
}

}  // namespace launcher_core::supervision
