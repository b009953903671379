// What a hand-off reads from outside, fed arbitrary bytes. The first byte
// chooses, counting modulo 3 from 'a', the reader:
//   'a' handoff_environment  the probe child's environment: the rest holds
//                            the values of TAMSEL_UPGRADE, its nonce,
//                            expected build, journal id, parent pid and
//                            restart flag in that order, separated by NUL
//                            bytes (a value left off is unset)
//   'b' shutdown_reply       an owner's answer line to a cooperative-
//                            shutdown request
//   'c' dev_windows          the value of TAMSEL_DEV_HANDOFF_WINDOWS_PERCENT
// None may crash or hang. An environment that reads holds what the child
// relies on (two lowercase digests, a journal id, a parent pid that is the
// decimal it was written as); a reply answers the same with white space
// after it, and is accepted only as a JSON object; a percentage is read in
// dev mode only, as the decimal it was written as, from 1 to 100, and
// shortens every window without making one zero.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "seed_report.hpp"
#include "selfupdate_handoff/handoff_dev_windows.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"
#include "selfupdate_records/digest_checks.hpp"

namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void handoff_environment(std::string_view bytes) {
  const char* names[] = {
      su::kUpgradeVariable,          su::kUpgradeNonceVariable,     su::kUpgradeExpectedBuildVariable,
      su::kUpgradeJournalIdVariable, su::kUpgradeParentPidVariable, su::kUpgradeRestartVariable};
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  for (const char* name : names) {
    if (at > bytes.size()) break;
    const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
    values[name] = std::string(bytes.substr(at, end - at));
    at = end + 1;
  }
  const auto environment = su::handoff_env_read([&](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
  if (!environment) return;
  fuzz_seed::accepted("handoff_environment");
  require(values[su::kUpgradeVariable] == "1");
  require(sr::is_lower_hex_64(environment->nonce) && sr::is_lower_hex_64(environment->expected_build));
  require(!environment->journal_id.empty() && environment->parent_pid != 0);
  std::string_view pid = values[su::kUpgradeParentPidVariable];
  if (pid.starts_with('+')) pid.remove_prefix(1);
  while (pid.size() > 1 && pid.front() == '0') pid.remove_prefix(1);
  require(pid == std::to_string(environment->parent_pid));
  require(environment->restart ==
          (values.contains(su::kUpgradeRestartVariable) && values[su::kUpgradeRestartVariable] == "1"));
}

void shutdown_reply(std::string_view line) {
  const auto reply = su::read_cooperative_shutdown_reply(line);
  require(su::read_cooperative_shutdown_reply(std::string(line) + " \r\n") == reply);
  if (reply != su::CooperativeShutdownReply::accepted) return;
  fuzz_seed::accepted("shutdown_reply");
  auto value = launcher_core::json::from_text<launcher_core::json::Value>(line);
  require(value && value->kind() == launcher_core::json::Value::Kind::object);
}

void dev_windows(std::string_view bytes) {
  const std::string value(bytes);
  const platform::EnvironmentLookup env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) != su::kDevHandoffWindowsVariable) return std::nullopt;
    return value;
  };
  require(!su::dev_handoff_windows_percent(env, false));
  const auto percent = su::dev_handoff_windows_percent(env, true);
  if (!percent) return;
  fuzz_seed::accepted("dev_windows");
  require(*percent >= 1 && *percent <= 100 && !value.empty() && value.size() <= 3);
  require(value.find_first_not_of("0123456789") == std::string::npos && std::stoul(value) == *percent);
  const su::HandoffPolicy policy;
  const su::HandoffPolicy scaled = su::scaled_policy(policy, *percent);
  require(scaled.probe_window <= policy.probe_window && scaled.probe_window > std::chrono::nanoseconds::zero());
  require(scaled.poll_interval <= policy.poll_interval && scaled.poll_interval > std::chrono::nanoseconds::zero());
  require(scaled.post_commit_window <= policy.post_commit_window);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch ((data[0] - 'a') % 3) {
    case 0:
      handoff_environment(rest);
      break;
    case 1:
      shutdown_reply(rest);
      break;
    default:
      dev_windows(rest);
      break;
  }
  return 0;
}
