#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/environment.hpp"
#include "platform/services.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// What a hand-off tells the probe child it starts, through the child's
// environment, and how a process finds out that it is the child a journal
// is bound to: the owner admission serves such a process at once instead of
// recovering the journal that binds it.
namespace launcher_core::selfupdate_handoff {

// The hand-off environment, in the order the hand-off sets it.
inline constexpr const char* kUpgradeVariable = "TAMSEL_UPGRADE";
inline constexpr const char* kUpgradeNonceVariable = "TAMSEL_UPGRADE_NONCE";
inline constexpr const char* kUpgradeExpectedBuildVariable = "TAMSEL_UPGRADE_EXPECTED_BUILD";
inline constexpr const char* kUpgradeJournalIdVariable = "TAMSEL_UPGRADE_JOURNAL_ID";
inline constexpr const char* kUpgradeParentPidVariable = "TAMSEL_UPGRADE_PARENT_PID";
inline constexpr const char* kUpgradeDataRootVariable = "TAMSEL_UPGRADE_DATA_ROOT";
// The generation locator; the relaunch of an owner sets it too.
inline constexpr const char* kLauncherGenerationDirVariable = "TAMSEL_GENERATION_DIR";
// Set only for a restart child of the post-commit supervision.
inline constexpr const char* kUpgradeRestartVariable = "TAMSEL_UPGRADE_RESTART";
// Set by an owner relaunching another generation to the generation it
// started; an owner that finds it set and would relaunch again refuses, so
// two generations never hand the start back and forth. A probe child never
// inherits it.
inline constexpr const char* kRelaunchGuardVariable = "TAMSEL_RELAUNCHED_GENERATION";
// Dev mode, "1" for on. A dev owner sets it for a restart child only, which
// takes no arguments and so no `--dev`.
inline constexpr const char* kDevModeVariable = "TAMSEL_DEV_MODE";

// The hand-off environment as the probe child reads it. The data root and
// the generation locator are not part of it.
struct HandoffEnvironment {
  std::string nonce;           // 64 lowercase hexadecimal digits
  std::string expected_build;  // 64 lowercase hexadecimal digits
  std::string journal_id;      // not empty
  std::uint32_t parent_pid = 0;
  bool restart = false;  // TAMSEL_UPGRADE_RESTART is exactly "1"
  friend bool operator==(const HandoffEnvironment&, const HandoffEnvironment&) = default;
};

// None unless TAMSEL_UPGRADE is exactly "1" and the nonce, the expected
// build, the journal id and the parent pid (decimal, an optional leading
// "+", 1 to 4,294,967,295) are all present, UTF-8 and well formed.
[[nodiscard]] std::optional<HandoffEnvironment> handoff_env_read(const platform::EnvironmentLookup& env);

// True exactly when this process has a hand-off environment (the
// services'), the journal in the data root names its journal id and binds
// a child, and that child is this process: its pid, its nonce (constant
// time) and its identity captured now by the services' probe. Never fails:
// a journal that cannot be read is no binding.
[[nodiscard]] bool is_bound_upgrade_child(const platform::Services& services,
                                          const selfupdate_records::SelfUpdateLayout& layout);

}  // namespace launcher_core::selfupdate_handoff
