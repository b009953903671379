/*
 * Reads the variables a hand-off passes to its probe child, and decides whether this process is
 * the child the journal binds. `handoff_env_read` validates every variable before it builds a
 * `HandoffEnvironment`. `is_bound_upgrade_child` then matches that environment against the
 * journal's operation id and bound child, and last against this process's identity captured now.
 */
#include "selfupdate_handoff/handoff_environment.hpp"

#include <string_view>

#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/record_validation.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

std::optional<std::string> utf8_variable(const platform::EnvironmentLookup& env, const char* name) {
  auto value = env(name);
  // A variable that is not valid UTF-8 is treated as absent.
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parent_pid_of(std::string_view text) {
  // A single leading '+' is dropped before parsing. A parsed 0 ("0" or "+0") is rejected as no
  // parent.
  if (text.starts_with('+')) text.remove_prefix(1);
  auto pid = text::parse_decimal<std::uint32_t>(text);
  if (!pid || *pid == 0) return std::nullopt;
  return *pid;
}

}  // namespace

std::optional<HandoffEnvironment> handoff_env_read(const platform::EnvironmentLookup& env) {
  if (!env) return std::nullopt;
  // Comparing against an optional holding "1" means that any other value, including an absent or
  // non-UTF-8 one, ends the read.
  if (utf8_variable(env, kUpgradeVariable) != std::optional<std::string>("1")) return std::nullopt;
  auto nonce = utf8_variable(env, kUpgradeNonceVariable);
  auto expected_build = utf8_variable(env, kUpgradeExpectedBuildVariable);
  auto journal_id = utf8_variable(env, kUpgradeJournalIdVariable);
  auto parent = utf8_variable(env, kUpgradeParentPidVariable);
  // All four variables are required. The restart flag below is optional, and only "1" sets it.
  if (!nonce || !expected_build || !journal_id || !parent) return std::nullopt;
  const auto parent_pid = parent_pid_of(*parent);
  if (!parent_pid || !selfupdate_records::is_lower_hex_64(*nonce) ||
      !selfupdate_records::is_lower_hex_64(*expected_build) || journal_id->empty()) {
    return std::nullopt;
  }
  const bool restart = utf8_variable(env, kUpgradeRestartVariable) == std::optional<std::string>("1");
  return HandoffEnvironment{std::move(*nonce), std::move(*expected_build), std::move(*journal_id), *parent_pid,
                            restart};
}

bool is_bound_upgrade_child(const platform::Services& services, const selfupdate_records::SelfUpdateLayout& layout) {
  const auto environment = handoff_env_read(platform::lookup_in(services.environment));
  if (!environment) return false;
  auto journal =
      selfupdate_records::journal_read(services.files, layout, selfupdate_records::unix_seconds_now(services.clock));
  if (!journal || !*journal) return false;
  // The journal must name the operation from the environment, so an environment from another
  // hand-off is no binding.
  if ((*journal)->operation_id != environment->journal_id) return false;
  const auto bound = selfupdate_records::journal_bound_child(**journal);
  if (!bound) return false;
  const std::uint32_t own_pid = platform::ProcessProbe::self_pid();
  // Pid and nonce are not enough on their own. The identity captured now must also equal the one
  // the child was bound with, and a failed capture counts as no binding.
  if (bound->pid != own_pid || !selfupdate_records::bytes_eq_constant_time(bound->nonce, environment->nonce))
    return false;
  const auto own = services.processes.capture(own_pid);
  return own && *own == bound->identity;
}

}  // namespace launcher_core::selfupdate_handoff
