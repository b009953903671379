#pragma once
#include <string>
#include <string_view>
#include <vector>

// What a launch on one platform does and does not guarantee about the code
// that ends up running: reported once per launch, used for nothing else.
namespace launcher_core::supervision {

struct ExecutionProtection {
  std::vector<std::string> residuals;  // the risks left, in order
  bool sealed_jar_inputs = false;
  bool sealed_runtime = false;
  bool owner_independent_transport = false;
  friend bool operator==(const ExecutionProtection&, const ExecutionProtection&) = default;
};

// The report of "windows", "macos" or "linux"; any other platform has no
// guarantees.
[[nodiscard]] ExecutionProtection execution_protection_report(std::string_view platform);

// "launch <short id> execution protection on <platform>: sealed_jar_inputs=...
// sealed_runtime=... owner_independent_transport=... residuals=[\"...\", ...]".
[[nodiscard]] std::string execution_protection_line(std::string_view instance_id, std::string_view platform,
                                                    const ExecutionProtection& report);

}  // namespace launcher_core::supervision
